// The pruning rule by itself: which leading rows go, from their times.
#include "server/storage/log_prune_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

using Times = std::vector<std::optional<std::int64_t>>;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kYear = 365 * kDay;
// A fixed current time keeps the results independent of the real clock. With kKeep at 30 days,
// kOld at 100 days back is past the limit and kRecent at 10 days is not.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kKeep = 30 * kDay;
constexpr std::int64_t kOld = kNow - 100 * kDay;
constexpr std::int64_t kRecent = kNow - 10 * kDay;
// Default construction leaves the optional empty, which the rule takes as a time that cannot be
// read.
constexpr std::optional<std::int64_t> kUnreadable;

Times Repeat(std::size_t n, std::optional<std::int64_t> time) {
    return Times(n, time);
}

// Concatenates in the order given, which matters because the rule works on the leading rows.
Times Join(std::initializer_list<Times> parts) {
    Times all;
    for (const Times& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LogPruneRule, LeadingOldRowsGo) {
    struct Case {
        const char* name;
        Times times;
        std::optional<std::int64_t> newest;
        std::size_t maxRows;
        std::size_t expected;
    };
    // The expected count is a prefix length, not the number of old rows in the list: the first
    // case holds three old rows, but kRecent ends the run after two, so the last stays.
    const Case cases[] = {
        {"old rows go, a recent one ends the run", {kOld, kOld, kRecent, kOld}, kRecent, 100, 2},
        {"a row exactly at the limit stays", {kOld, kNow - kKeep}, kNow, 100, 1},
        {"at most maxRows", Repeat(5, kOld), kNow, 2, 2},
        {"no rows", {}, std::nullopt, 100, 0},
        {"maxRows zero", {kOld}, kOld, 0, 0},
        {"unreadable rows go with a later old row",
         {kOld, kUnreadable, kUnreadable, kOld, kRecent},
         kRecent,
         100,
         4},
        {"an unreadable row before a recent one stays",
         {kOld, kUnreadable, kRecent},
         kRecent,
         100,
         1},
        {"unreadable rows at the end stay", {kOld, kUnreadable}, std::nullopt, 100, 1},
        {"only unreadable rows stay", {kUnreadable, kUnreadable}, std::nullopt, 1, 0},
        {"the batch ends inside a run of unreadable rows",
         {kOld, kUnreadable, kUnreadable, kOld},
         kNow,
         2,
         2},
        // The clock is years ahead: age counts from the newest stored row.
        {"a clock years ahead deletes nothing recent",
         {kOld, kRecent, kNow - 3600},
         kNow - 3600,
         100,
         1},
        // Rows written while the clock was years ahead.
        {"a future-stamped row does not stop the older rows behind it",
         {kOld, kNow + 10 * kYear, kOld, kRecent},
         kRecent,
         100,
         3},
        {"a future-stamped row before a recent one stays",
         {kOld, kNow + 10 * kYear, kRecent},
         kRecent,
         100,
         1},
        {"a newest row that cannot be read: the current time counts",
         {kOld, kRecent, kUnreadable},
         std::nullopt,
         100,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name chooses the clock: one containing "years ahead" runs five years after
        // kNow, so renaming a case can change its result. Measured from that clock, all three rows
        // of the case would be past 30 days; measured from newest, at kNow - 3600, only kOld is.
        const std::int64_t now =
            std::string(c.name).find("years ahead") != std::string::npos ? kNow + 5 * kYear : kNow;
        EXPECT_EQ(LogRowsToPrune(c.times, now, c.newest, kKeep, c.maxRows), c.expected);
    }
}

// Unreadable rows count as old as the next readable row, however many there
// are and wherever the batch ends.
TEST(LogPruneRule, UnreadableRunsWhateverTheBatchSize) {
    // With an old row behind them, the sizes give 500, 501 and 1002 removable rows, so a batch of
    // 500 is met exactly once and exceeded twice, while 5000 lets the whole run go.
    for (std::size_t unreadable : {499u, 500u, 1001u}) {
        SCOPED_TRACE(unreadable);
        const Times beforeRecent = Join({Repeat(unreadable, kUnreadable), {kRecent}});
        EXPECT_EQ(LogRowsToPrune(beforeRecent, kNow, kRecent, kKeep, 500), 0u);
        const Times beforeOld = Join({Repeat(unreadable, kUnreadable), {kOld, kRecent}});
        EXPECT_EQ(LogRowsToPrune(beforeOld, kNow, kRecent, kKeep, 500), 500u);
        EXPECT_EQ(LogRowsToPrune(beforeOld, kNow, kRecent, kKeep, 5000), unreadable + 1);
    }
}

TEST(LogPruneRule, TheReferenceIsTheEarlierOfNowAndTheNewestRow) {
    EXPECT_EQ(CLogPruneRule(kNow, kNow - kDay, kKeep, 1).Reference(), kNow - kDay);
    EXPECT_EQ(CLogPruneRule(kNow, kNow + kDay, kKeep, 1).Reference(), kNow);
    // Without a newest row there is nothing to compare, and the current time stands.
    EXPECT_EQ(CLogPruneRule(kNow, std::nullopt, kKeep, 1).Reference(), kNow);
}

TEST(LogPruneRule, AddSaysWhenTheCountIsDecided) {
    CLogPruneRule rule(kNow, kNow, kKeep, 2);
    EXPECT_TRUE(rule.Add(kUnreadable));  // undecided until a usable time comes
    EXPECT_TRUE(rule.Add(kUnreadable));
    EXPECT_FALSE(rule.Add(kOld));  // two go: the batch is full
    // Calls after the decision are refused and leave the count at 2.
    EXPECT_FALSE(rule.Add(kOld));
    EXPECT_EQ(rule.Count(), 2u);

    // Here the batch is far from full, and it is the recent row that ends the run.
    CLogPruneRule stops(kNow, kNow, kKeep, 100);
    EXPECT_TRUE(stops.Add(kOld));
    EXPECT_FALSE(stops.Add(kRecent));
    EXPECT_EQ(stops.Count(), 1u);
}

}  // namespace
}  // namespace ostrel
