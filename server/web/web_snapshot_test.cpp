#include "server/web/web_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/web/web_publisher.h"
#include "server/web/web_warning_state.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/web_sample.h"

namespace ostrel {
namespace {

const CMeasuredData kValues(90, 2, 12.5f, -3, 1013.25f, 80, 4, 1.5f, -4.25f, 990.5f, 30, 0, 30.5f,
                            31, 1030.75f, 99.5f, 12);

CHistoryEntry Row(std::uint32_t time, float temperature) {
    CHistoryEntry row;
    row.m_Time = time;
    row.m_Temperature = temperature;
    return row;
}

// The warnings line as Perolin's window shows it for the state the snapshot
// holds (the warning's own time, in Perolin's format with one blank).
TEST(WebSnapshotTest, WarningsLineAsPerolinShowsIt) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        bool values;
        std::optional<WebWarning> warning;
        const char* line;
    };
    const Case cases[] = {
        {true, std::nullopt, "No Warnings"},
        {false, std::nullopt, "No Data Available"},
        {true, WebWarning{2, 1111068309}, "ACHTUNG!! Sturm-Warnung  (17.03.2005 15:05:09)"},
        {true, WebWarning{1, 1782900000}, "ACHTUNG!! Glatteis-Warnung  (01.07.2026 12:00:00)"},
        {false, WebWarning{2, 1111068309}, "ACHTUNG!! Sturm-Warnung  (17.03.2005 15:05:09)"},
        {true, WebWarning{7, 1111068309}, "Unknown Warning  (17.03.2005 15:05:09)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto snapshot =
            MakeWebSnapshot(c.values ? &kValues : nullptr, 1111068309, c.warning, {}, {});
        EXPECT_EQ(snapshot->WarningsLine(), c.line);
        EXPECT_EQ(snapshot->Warning(), c.warning);
        EXPECT_EQ(snapshot->Values().has_value(), c.values);
    }
}

TEST(WebSnapshotTest, KeepsWhatItWasGiven) {
    const WebCounters counters = test::SampleCounters(8);
    const std::vector<CHistoryEntry> rows = {Row(10, 1), Row(20, 2), Row(30, 3)};
    const auto snapshot = MakeWebSnapshot(&kValues, 1700000060, std::nullopt, rows, counters);
    ASSERT_TRUE(snapshot->Values());
    EXPECT_EQ(snapshot->Values()->GetAirPressureMax(), 1030.75f);
    EXPECT_EQ(snapshot->Values()->GetPrecipitationMax(), 12);
    EXPECT_EQ(snapshot->ValuesTime(), 1700000060);
    EXPECT_EQ(snapshot->History(), rows);  // strictly increasing: kept exactly
    EXPECT_EQ(snapshot->Counters(), counters);
}

// Rows that are not strictly increasing (a clock set back) end up in time
// order, one per instant: the one stored last.
TEST(WebSnapshotTest, HistoryBecomesStrictlyIncreasing) {
    const std::vector<CHistoryEntry> stored = {Row(30, 1), Row(40, 2), Row(10, 3),
                                               Row(30, 4), Row(20, 5), Row(20, 6)};
    const auto snapshot = MakeWebSnapshot(&kValues, 50, std::nullopt, stored, {});
    EXPECT_EQ(snapshot->History(),
              (std::vector<CHistoryEntry>{Row(10, 3), Row(20, 6), Row(30, 4), Row(40, 2)}));
}

// A warning shows until a cycle finds none; a later warning replaces it.
TEST(WebWarningStateTest, AWarningShowsUntilACycleWithoutOne) {
    CWebWarningState state;
    EXPECT_EQ(state.Current(), std::nullopt);
    state.OnWarning(1, 100);
    EXPECT_EQ(state.Current(), (WebWarning{1, 100}));
    state.OnWarning(2, 130);  // raised by a client before the next cycle
    EXPECT_EQ(state.Current(), (WebWarning{2, 130}));
    state.OnCycleWithoutWarning();
    EXPECT_EQ(state.Current(), std::nullopt);
}

TEST(WebPublisherTest, ReadersKeepTheSnapshotTheyTook) {
    CWebPublisher publisher;
    EXPECT_EQ(publisher.Current(), nullptr);
    auto first = MakeWebSnapshot(&kValues, 1, std::nullopt, {}, {});
    const WebSnapshot* firstAddress = first.get();
    publisher.Publish(std::move(first));
    const std::shared_ptr<const WebSnapshot> taken = publisher.Current();
    EXPECT_EQ(taken.get(), firstAddress);
    publisher.Publish(MakeWebSnapshot(nullptr, 2, std::nullopt, {}, {}));
    EXPECT_EQ(publisher.Current()->ValuesTime(), 2);
    EXPECT_EQ(taken->ValuesTime(), 1);  // still whole
    EXPECT_EQ(taken.use_count(), 1);    // the publisher let go of it
}

// One thread publishes while others read: every reader sees whole snapshots
// whose times never go back.
TEST(WebPublisherTest, PublishingWhileOthersRead) {
    CWebPublisher publisher;
    publisher.Publish(MakeWebSnapshot(&kValues, 0, std::nullopt, {Row(0, 0)}, {}));
    constexpr int kSnapshots = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::int64_t last = 0;
            while (!done) {
                const auto snapshot = publisher.Current();
                const std::int64_t time = snapshot->ValuesTime();
                if (time < last || snapshot->History().size() != 1 ||
                    snapshot->History()[0].m_Time != time) {
                    ++broken;
                }
                last = time;
            }
        });
    }
    for (int i = 1; i <= kSnapshots; ++i) {
        publisher.Publish(MakeWebSnapshot(&kValues, i, std::nullopt,
                                          {Row(static_cast<std::uint32_t>(i), 0)}, {}));
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(publisher.Current()->ValuesTime(), kSnapshots);
}

}  // namespace
}  // namespace ostrel
