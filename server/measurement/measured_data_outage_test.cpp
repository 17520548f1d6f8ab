// The measured-value database goes away while cycles run: a SQLite file held
// by another connection, or the PostgreSQL test server paused. Pausing the
// server touches every PostgreSQL test, so this file runs alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/measurement/measured_data_manager.h"
#include "server/measurement/measured_test_support.h"
#include "tests/support/database_outage.h"
#include "tests/support/event_loop_wait.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::Backend;
using test::Current;
using test::Lines;
using test::Row;

const Lines::value_type kStored{"Neuer Messwert-Datensatz eingefügt", 4};

class MeasuredDataOutageTest : public test::MeasuredFixture {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres && std::getenv("OSTREL_TEST_PG_DATADIR") == nullptr) {
            GTEST_SKIP() << "no PostgreSQL test server";
        }
        MeasuredFixture::SetUp();
        if (IsSkipped()) return;
        m_outage = std::make_unique<test::DatabaseOutage>(
            GetParam() == Backend::Sqlite ? SqliteFile() : std::string());
        m_manager->SetRetryInterval(50ms);
    }

    void TearDown() override {
        m_outage.reset();
        MeasuredFixture::TearDown();
    }

    // Gives the database back; the test's own connection, which the outage
    // may have cut, connects anew.
    void EndOutage() {
        m_outage->End();
        m_set.reset();
        m_own.Close();
        m_own.OpenEx(m_context.wertDB);
        m_set = std::make_unique<CMesuredDataTab>(&m_own);
        m_set->Open();
    }

    // Lets the worker write what waits, and collects what it logs.
    void WaitUntilStored() {
        m_context.lines.clear();
        ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
        ASSERT_TRUE(m_manager->WaitIdle());
    }

    // One cycle a minute after the last; returns the row it stores.
    Row NextCycle(const Current& c, int expectedResult = 0) {
        m_now += 60;
        EXPECT_EQ(Cycle(c), expectedResult);
        return {m_now,           c.windSpeed,
                c.temperature,   c.airPressure,
                c.humidity,      c.precipitation,
                c.windDirection, static_cast<std::uint8_t>(c.windFluctuation)};
    }

    bool Logged(const Lines::value_type& line) const {
        return std::find(m_context.lines.begin(), m_context.lines.end(), line) !=
               m_context.lines.end();
    }

    std::size_t FailureLines() const {
        return static_cast<std::size_t>(
            std::count_if(m_context.lines.begin(), m_context.lines.end(), [](const auto& line) {
                return line.second == 2 && line.first.rfind("DB-Exception: \"", 0) == 0;
            }));
    }

    std::unique_ptr<test::DatabaseOutage> m_outage;
};

INSTANTIATE_TEST_SUITE_P(Backends, MeasuredDataOutageTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

TEST_P(MeasuredDataOutageTest, TheRowsOfEveryCycleReachTheTableAfterwardsInOrderOnce) {
    std::vector<Row> expected = {NextCycle({10.0f, 2.0f, 1000.0f, 50.0f, 1, 90.0f, 1.0f})};

    m_outage->Begin();
    Lines outageLines;
    // The rules run on the rows in memory: the queued row is the one before
    // the newest when the temperature falls below zero.
    expected.push_back(NextCycle({11.0f, 1.0f, 1001.0f, 95.0f, 2, 91.0f, 2.0f}));
    outageLines.insert(outageLines.end(), m_context.lines.begin(), m_context.lines.end());
    expected.push_back(NextCycle({12.0f, -0.5f, 1002.0f, 95.0f, 3, 92.0f, 3.0f}, kBlackIce));
    outageLines.insert(outageLines.end(), m_context.lines.begin(), m_context.lines.end());
    expected.push_back(NextCycle({13.0f, -0.5f, 1003.0f, 95.0f, -4, 93.0f, 4.0f}));
    outageLines.insert(outageLines.end(), m_context.lines.begin(), m_context.lines.end());
    EXPECT_EQ(m_manager->PendingCount(), 3u);
    m_context.lines = outageLines;
    EXPECT_EQ(FailureLines(), 1u);  // once per outage
    EXPECT_TRUE(Logged({"Neuer Messwert-Datensatz zwischengespeichert, wartend: 3", 4}));
    EXPECT_FALSE(Logged(kStored));
    EndOutage();

    WaitUntilStored();
    EXPECT_EQ(m_context.lines, Lines({{"Messwert-Datensätze nachträglich gespeichert: 3", 0}}));
    expected.push_back(NextCycle({14.0f, 3.0f, 1004.0f, 60.0f, 5, 94.0f, 5.0f}));
    EXPECT_EQ(m_context.lines.back(), kStored);
    EXPECT_EQ(m_manager->PendingCount(), 0u);
    EXPECT_EQ(StoredRows(), expected);

    // A later outage is reported again.
    m_outage->Begin();
    expected.push_back(NextCycle({15.0f, 3.0f, 1004.0f, 60.0f, 5, 94.0f, 5.0f}));
    EXPECT_EQ(FailureLines(), 1u);
    EndOutage();
    WaitUntilStored();
    EXPECT_EQ(m_context.lines, Lines({{"Messwert-Datensätze nachträglich gespeichert: 1", 0}}));
    EXPECT_EQ(StoredRows(), expected);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(MeasuredDataOutageTest, AfterAFailureTheNextAttemptWaitsForTheRetryInterval) {
    m_manager->SetRetryInterval(std::chrono::hours(1));
    m_outage->Begin();
    const Row first = NextCycle({1.0f});
    EndOutage();

    // The database answers again, but the interval has not passed: the new
    // row goes behind the queued one, and nothing is written.
    const Row second = NextCycle({2.0f});
    EXPECT_EQ(m_manager->PendingCount(), 2u);
    EXPECT_TRUE(StoredRows().empty());

    m_manager->SetRetryInterval(0ms);
    WaitUntilStored();
    EXPECT_EQ(StoredRows(), (std::vector<Row>{first, second}));
}

TEST_P(MeasuredDataOutageTest, AFullQueueDropsItsOldestRowsAndSaySo) {
    m_manager->SetPendingCapacity(2);
    const Row before = NextCycle({1.0f});
    // After the first failure nothing is tried until the test says so.
    m_manager->SetRetryInterval(std::chrono::hours(1));
    m_outage->Begin();
    Lines outageLines;
    std::vector<Row> queued;
    for (int i = 2; i <= 5; ++i) {
        queued.push_back(NextCycle({float(i)}));
        outageLines.insert(outageLines.end(), m_context.lines.begin(), m_context.lines.end());
    }
    m_context.lines = outageLines;
    EXPECT_EQ(
        std::count(outageLines.begin(), outageLines.end(),
                   Lines::value_type(
                       "Warteschlange der Messwerte voll: älteste Datensätze werden verworfen", 2)),
        1);
    EXPECT_EQ(m_manager->PendingCount(), 2u);
    EndOutage();

    m_manager->SetRetryInterval(0ms);
    WaitUntilStored();
    EXPECT_EQ(m_context.lines,
              Lines({{"Messwert-Datensätze nachträglich gespeichert: 2", 0},
                     {"Messwert-Datensätze verworfen (Warteschlange voll): 2", 2}}));
    EXPECT_EQ(StoredRows(), (std::vector<Row>{before, queued[2], queued[3]}));
}

TEST_P(MeasuredDataOutageTest, RowsStillQueuedAtTheEndAreReported) {
    const Row before = NextCycle({1.0f});
    m_outage->Begin();
    NextCycle({2.0f});
    NextCycle({3.0f});
    m_context.lines.clear();

    ::testing::internal::CaptureStderr();
    m_manager.reset();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(m_context.lines, Lines({{"Messwert-Datensätze nicht gespeichert: 2", 2}}));
    EXPECT_NE(stderrText.find("<3>Halvane: Messwert-Datensätze nicht gespeichert: 2\n"),
              std::string::npos)
        << stderrText;
    EndOutage();
    EXPECT_EQ(StoredRows(), std::vector<Row>{before});
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(MeasuredDataOutageTest, TheEndMakesOneLastAttemptWhateverTheInterval) {
    m_manager->SetRetryInterval(std::chrono::hours(1));
    m_outage->Begin();
    const Row first = NextCycle({1.0f});
    const Row second = NextCycle({2.0f});
    EndOutage();
    m_context.lines.clear();

    m_manager.reset();

    EXPECT_EQ(m_context.lines, Lines({{"Messwert-Datensätze nachträglich gespeichert: 2", 0}}));
    EXPECT_EQ(StoredRows(), (std::vector<Row>{first, second}));
}

}  // namespace
}  // namespace ostrel
