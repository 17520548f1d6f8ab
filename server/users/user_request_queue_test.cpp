// CUserRequestQueue on its own: the bounds per address and in all, the
// turn by address, and which requests can still be dropped.
#include "server/users/user_request_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using RequestPtr = CUserRequestQueue::RequestPtr;

RequestPtr Make(const std::string& address, const void* asker = nullptr) {
    return std::make_shared<CUserRequestQueue::Request>(address, asker);
}

bool Add(CUserRequestQueue& queue, const RequestPtr& request) {
    RequestPtr pushedOut;
    const bool added = queue.Add(request, pushedOut);
    EXPECT_EQ(pushedOut, nullptr);
    return added;
}

// The addresses of the requests in the order the worker takes them.
std::vector<std::string> TakeAll(CUserRequestQueue& queue) {
    std::vector<std::string> order;
    while (RequestPtr next = queue.Take()) {
        order.push_back(next->address);
        EXPECT_TRUE(queue.Finish(*next));
    }
    return order;
}

TEST(UserRequestQueueTest, OneAddressHoldsAFewPlacesAndTheOthersTakeTheirTurns) {
    CUserRequestQueue queue;
    for (std::size_t i = 0; i < CUserRequestQueue::kMaxPerAddress; ++i) {
        EXPECT_TRUE(Add(queue, Make("10.0.0.1")));
    }
    // Beyond its places the flooding address is refused; others are not.
    EXPECT_FALSE(Add(queue, Make("10.0.0.1")));
    EXPECT_TRUE(Add(queue, Make("10.0.0.2")));
    EXPECT_TRUE(Add(queue, Make("10.0.0.3")));
    // The first request of each address before the second of any.
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3",
                                                        "10.0.0.1", "10.0.0.1"}));
}

TEST(UserRequestQueueTest, AFullQueueMakesRoomForAnAddressThatHoldsLess) {
    CUserRequestQueue queue;
    // Addresses each holding the most they may, until every place is taken.
    std::vector<RequestPtr> held;
    for (int a = 0; queue.WaitingCount() < CUserRequestQueue::kMaxWaiting; ++a) {
        for (std::size_t i = 0; i < CUserRequestQueue::kMaxPerAddress &&
                                queue.WaitingCount() < CUserRequestQueue::kMaxWaiting;
             ++i) {
            held.push_back(Make("10.0.1." + std::to_string(a)));
            ASSERT_TRUE(Add(queue, held.back()));
        }
    }
    // A newcomer takes the newest place of an address holding the most.
    RequestPtr pushedOut;
    const RequestPtr newcomer = Make("10.0.2.1");
    ASSERT_TRUE(queue.Add(newcomer, pushedOut));
    ASSERT_NE(pushedOut, nullptr);
    EXPECT_EQ(queue.WaitingCount(), CUserRequestQueue::kMaxWaiting);
    // The pushed-out request is dropped: it never runs.
    EXPECT_FALSE(queue.Drop(*pushedOut));
    for (RequestPtr next = queue.Take(); next != nullptr; next = queue.Take()) {
        EXPECT_NE(next, pushedOut);
        queue.Finish(*next);
    }
}

TEST(UserRequestQueueTest, ARequestCanBeDroppedUntilItCommitsOrFinishes) {
    struct Case {
        const char* state;
        bool take;
        bool commit;
        bool finish;
        bool droppable;
    };
    const Case cases[] = {
        {"waiting", false, false, false, true},
        {"running", true, false, false, true},
        {"committing", true, true, false, false},
        {"finished", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        CUserRequestQueue queue;
        const RequestPtr request = Make("10.0.0.1");
        ASSERT_TRUE(Add(queue, request));
        if (c.take) {
            ASSERT_EQ(queue.Take(), request);
        }
        if (c.commit) {
            ASSERT_TRUE(queue.BeginCommit(*request));
        }
        if (c.finish) {
            ASSERT_TRUE(queue.Finish(*request));
        }
        EXPECT_EQ(queue.Drop(*request), c.droppable);
        if (c.droppable) {
            // A dropped request is never taken, never commits, never delivers.
            EXPECT_EQ(queue.Take(), nullptr);
            EXPECT_FALSE(queue.BeginCommit(*request));
            EXPECT_FALSE(queue.Finish(*request));
        }
    }
}

TEST(UserRequestQueueTest, DroppingAnAskersRequestsLeavesTheOthers) {
    CUserRequestQueue queue;
    int gone = 0;
    int stays = 0;
    const RequestPtr running = Make("10.0.0.1", &gone);
    ASSERT_TRUE(Add(queue, running));
    ASSERT_EQ(queue.Take(), running);
    ASSERT_TRUE(Add(queue, Make("10.0.0.1", &gone)));
    ASSERT_TRUE(Add(queue, Make("10.0.0.1", &stays)));
    // The running one and the waiting one of that asker.
    EXPECT_EQ(queue.DropFor(&gone).size(), 2u);
    EXPECT_FALSE(queue.Finish(*running));
    const RequestPtr next = queue.Take();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->asker, &stays);
    EXPECT_EQ(queue.Take(), nullptr);
    // Closing drops what is left.
    EXPECT_EQ(queue.DropAll().size(), 1u);
}

}  // namespace
}  // namespace ostrel
