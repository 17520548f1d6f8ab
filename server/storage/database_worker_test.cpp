// The worker thread of a database and the queue that hands its results back
// to the UI thread: order, waking, stopping within a bound, answers that
// come too late or for an asker that is gone. Real threads, the real Qt
// event loop.
#include "server/storage/database_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/storage/main_thread_queue.h"
#include "tests/support/event_loop_wait.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A gate a job waits at until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

TEST(DatabaseWorker, JobsRunInOrderOnTheWorkersOwnThread) {
    CDatabaseWorker worker("test worker");
    worker.Start({});
    std::vector<int> order;
    std::thread::id seen;
    for (int i = 0; i < 100; ++i) {
        worker.Post([&order, &seen, i] {
            order.push_back(i);
            seen = std::this_thread::get_id();
        });
    }
    // Call waits for what was posted before it.
    EXPECT_EQ(worker.Call([&] { return order.size(); }), 100u);
    EXPECT_NE(seen, std::this_thread::get_id());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(worker.IsWorkerThread());
    EXPECT_TRUE(worker.Call([&] { return worker.IsWorkerThread(); }));
    EXPECT_THROW(worker.Call([]() -> int { throw std::runtime_error("kaputt"); }),
                 std::runtime_error);
    EXPECT_TRUE(worker.Stop(1s));
}

TEST(DatabaseWorker, PendingWorkRunsWhenWokenAndWhenItsTimeHasCome) {
    CDatabaseWorker worker("test worker");
    std::atomic<int> runs{0};
    std::atomic<bool> again{false};
    worker.Start([&]() -> std::optional<Clock::time_point> {
        ++runs;
        if (again.exchange(false)) return Clock::now() + 20ms;
        return std::nullopt;
    });
    ASSERT_TRUE(worker.WaitIdle(5s));
    EXPECT_EQ(runs, 1);  // a first turn at the start
    again = true;
    worker.Wake();
    // Woken once, then once more when the time it asked for came.
    ASSERT_TRUE(test::WaitUntil([&] { return runs == 3; }));
    ASSERT_TRUE(worker.WaitIdle(5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(worker.Stop(1s));
}

TEST(DatabaseWorker, StopRunsWhatWasPostedThenTheFinalWork) {
    CDatabaseWorker worker("test worker");
    worker.Start({});
    std::vector<std::string> done;
    Gate gate;
    worker.Post([&] {
        gate.Wait();
        done.push_back("job");
    });
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.Open();
    });
    EXPECT_TRUE(worker.Stop(5s, [&] { done.push_back("final"); }));
    opener.join();
    EXPECT_EQ(done, (std::vector<std::string>{"job", "final"}));
    EXPECT_FALSE(worker.LeftBehind());
    // Stopped: what is posted now is dropped.
    worker.Post([&] { done.push_back("late"); });
    EXPECT_EQ(done.size(), 2u);
}

// A job that never returns in time (a database call to a stopped server)
// does not hold the owner beyond the bound.
TEST(DatabaseWorker, AWorkerStuckPastTheBoundIsLeftBehind) {
    Gate gate;
    std::atomic<bool> finalRan{false};
    {
        CDatabaseWorker worker("test worker");
        worker.Start({});
        worker.Post([&] { gate.Wait(); });
        EXPECT_FALSE(worker.Stop(100ms, [&] { finalRan = true; }));
        EXPECT_TRUE(worker.LeftBehind());
        // Once its call returns it finishes (the destructor waits for that).
        gate.Open();
    }
    EXPECT_TRUE(finalRan);
}

// A call never waits for a worker that Stop has ended or left behind (its
// thread still waits for its database): once the thread has ended the call
// runs on the caller (nothing else uses the database then); while a thread
// left behind still runs, it fails at once. Asked through AskWorker, the
// answer is that value or that failure.
TEST(DatabaseWorker, ACallToAStoppedOrLeftBehindWorkerNeverWaits) {
    for (const bool leftBehind : {false, true}) {
        SCOPED_TRACE(leftBehind ? "left behind" : "ended");
        Gate gate;
        CDatabaseWorker worker("test worker");
        worker.Start({});
        if (leftBehind) worker.Post([&] { gate.Wait(); });
        EXPECT_EQ(worker.Stop(leftBehind ? 100ms : 5s), !leftBehind);
        EXPECT_EQ(worker.LeftBehind(), leftBehind);
        const auto call = [&worker] {
            return worker.Call([] { return std::this_thread::get_id(); });
        };
        if (leftBehind) {
            try {
                call();
                ADD_FAILURE() << "the call ran";
            } catch (const CDBException& e) {
                EXPECT_EQ(e.m_strStateNativeOrigin,
                          CDatabaseWorker::Stopped().m_strStateNativeOrigin);
            }
        } else {
            EXPECT_EQ(call(), std::this_thread::get_id());
        }

        CMainThreadQueue queue;
        QObject asker;
        std::optional<Answer<std::thread::id>> answer;
        AskWorker<std::thread::id>(worker, queue, &asker, 0ms, call,
                                   [&](Answer<std::thread::id> a) { answer = std::move(a); });
        queue.Drain();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->Ok(), !leftBehind);
        gate.Open();
    }
}

// ---------------------------------------------------------------- the queue

TEST(MainThreadQueue, CallsFromAWorkerRunOnTheOwnersThreadInOrder) {
    CMainThreadQueue queue;
    CDatabaseWorker worker("test worker");
    worker.Start({});
    std::vector<int> order;
    std::vector<QThread*> threads;
    for (int i = 0; i < 50; ++i) {
        worker.Post([&queue, &order, &threads, i] {
            queue.Post([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            });
        });
    }
    ASSERT_TRUE(test::WaitUntil([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(threads[static_cast<std::size_t>(i)], QThread::currentThread());
    }
    worker.Stop(1s);
}

TEST(MainThreadQueue, AnAnswerReachesItsAskerAtMostOnce) {
    CMainThreadQueue queue;
    CDatabaseWorker worker("test worker");
    worker.Start({});
    Gate slow;

    // Answered in time.
    auto asker = std::make_unique<QObject>();
    std::vector<int> answers;
    AskWorker<int>(
        worker, queue, asker.get(), 5s, [] { return 7; },
        [&](Answer<int> a) { answers.push_back(a.Get()); });
    ASSERT_TRUE(test::WaitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], 7);

    // Not in time: a time-out error, and the late answer is dropped.
    std::vector<std::string> errors;
    AskWorker<int>(
        worker, queue, asker.get(), 50ms,
        [&] {
            slow.Wait();
            return 8;
        },
        [&](Answer<int> a) {
            try {
                answers.push_back(a.Get());
            } catch (const CDBException& e) {
                EXPECT_TRUE(IsWorkerTimeout(e));
                errors.push_back(e.m_strStateNativeOrigin + " " + e.m_strError);
            }
        });
    ASSERT_TRUE(test::WaitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "State:HYT00,Native:0,Origin: Timeout expired");
    slow.Open();
    ASSERT_TRUE(worker.WaitIdle(5s));
    queue.Drain();

    // For an asker that is gone: dropped.
    AskWorker<int>(
        worker, queue, asker.get(), 5s, [] { return 9; },
        [&](Answer<int> a) { answers.push_back(a.Get()); });
    asker.reset();
    ASSERT_TRUE(worker.WaitIdle(5s));
    queue.Drain();
    QCoreApplication::processEvents();

    // A database error reaches the asker as such.
    QObject other;
    AskWorker<int>(
        worker, queue, &other, 5s,
        []() -> int { throw CDBException("locked", "State:HY000,Native:5,Origin:"); },
        [&](Answer<int> a) {
            EXPECT_FALSE(a.Ok());
            EXPECT_THROW(a.Get(), CDBException);
            errors.push_back("db");
        });
    ASSERT_TRUE(test::WaitUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(answers, std::vector<int>{7});
    worker.Stop(1s);
}

TEST(MainThreadQueue, AfterCloseNothingRuns) {
    CMainThreadQueue queue;
    bool ran = false;
    queue.Post([&] { ran = true; });
    queue.Close();
    queue.Post([&] { ran = true; });
    queue.Drain();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ostrel
