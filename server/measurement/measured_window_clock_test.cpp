// The 24-hour window when the clock and the rows' times disagree: a clock
// that stands before the rows, one years ahead of them, rows stamped in the
// future among recent ones, and more rows within a day than the window
// holds. Memory never holds more than CMeasuredWindow::kMaxRows rows,
// however large the table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/measurement/measured_data_manager.h"
#include "server/measurement/measured_test_support.h"
#include "server/measurement/measured_window.h"

namespace ostrel {
namespace {

using test::Backend;
using test::Current;
using test::Row;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kYear = 365 * kDay;
constexpr std::size_t kCap = CMeasuredWindow::kMaxRows;

using MeasuredWindowClockTest = test::MeasuredFixture;

INSTANTIATE_TEST_SUITE_P(Backends, MeasuredWindowClockTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

// A row of the given time whose temperature marks it.
Row Marked(std::int64_t timestamp, float temperature) {
    return {timestamp, 1.0f, temperature, 1000.0f, 50.0f, 0};
}

// count rows from first on, one every spacing seconds, temperatures 1, 2, ...
std::vector<Row> Series(std::int64_t first, std::size_t count, std::int64_t spacing) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(Marked(first + static_cast<std::int64_t>(i) * spacing, float(i + 1)));
    return rows;
}

struct WindowCase {
    const char* name;
    std::vector<Row> rows;  // in insertion order
    // The answer: the temperatures of the history's rows (the newest
    // kHistoryRows of the window), oldest first, as a count and both ends;
    // the window's extremes; the rows read from the table and those memory
    // holds.
    std::size_t historyRows;
    float firstTemperature;
    float lastTemperature;
    float minTemperature;
    float maxTemperature;
    std::size_t loaded;
    std::size_t held;
};

TEST_P(MeasuredWindowClockTest, TheWindowTakesNoFutureRowsAndNoMoreThanTwoDaysOfCycles) {
    const std::int64_t now = m_now;
    const Current current{3.0f, 5.5f, 1000.0f, 50.0f, 0, 0.0f, 0.0f};

    // Within the last day, 3,000 rows 11, 29 and 41 s apart in turn; the
    // oldest 120, beyond the newest 2,880, hold the extreme temperatures.
    std::vector<Row> dense;
    std::int64_t t = now - 3000 / 3 * (11 + 29 + 41);
    for (int i = 0; i < 3000; ++i) {
        const float temperature = i < 120 ? (i % 2 == 0 ? -40.0f : 40.0f) : float(i % 21) - 10.0f;
        dense.push_back(Marked(t, temperature));
        t += i % 3 == 0 ? 11 : i % 3 == 1 ? 29 : 41;
    }
    const float newestDense = dense.back().temperature;

    const std::vector<WindowCase> cases = {
        {"the clock a year before the first of 3,000 rows", Series(now + kYear, 3000, 60), 0, 0, 0,
         5.5f, 5.5f, kCap, kCap},
        {"the clock ten years after the last of 3,000 rows",
         Series(now - 10 * kYear - 3000 * 60, 3000, 60), 0, 0, 0, 5.5f, 5.5f, 2, 2},
        {"rows in the future beside recent ones",
         {Marked(now - 2 * kDay, -50.0f), Marked(now - 3600, 1.0f), Marked(now + 10 * kYear, 99.0f),
          Marked(now - 60, 2.0f), Marked(now, 3.0f), Marked(now + 301, 98.0f),
          Marked(now + 300, 4.0f)},
         4,
         1.0f,
         4.0f,
         1.0f,
         4.0f,
         7,
         7},
        {"3,000 rows within a day at odd spacing", dense, CMeasuredDataManager::kHistoryRows,
         dense[1000].temperature, newestDense, -10.0f, 10.0f, kCap, kCap},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_manager.reset();
        m_set->Close();
        m_own.ExecuteSQL("DELETE FROM [Daten]");
        m_set->Open();
        InsertMany(c.rows);
        OpenManager();
        SetCurrent(current);

        const auto data = m_manager->GetCurrentData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetTemperatureMin(), c.minTemperature);
        EXPECT_EQ(data->GetTemperatureMax(), c.maxTemperature);
        const std::vector<CHistoryEntry> history = m_manager->GetHistory();
        ASSERT_EQ(history.size(), c.historyRows);
        if (!history.empty()) {
            EXPECT_EQ(history.front().m_Temperature, c.firstTemperature);
            EXPECT_EQ(history.back().m_Temperature, c.lastTemperature);
        }
        EXPECT_EQ(m_manager->LastLoadRows(), c.loaded);
        EXPECT_EQ(m_manager->HeldRows(), c.held);
        // Nothing is loaded again: what memory holds is the walk's end.
        ASSERT_TRUE(m_manager->WaitIdle());
        EXPECT_EQ(m_manager->HeldRows(), c.held);
        for (const auto& line : m_context.lines) EXPECT_EQ(line.second, 4) << line.first;
    }
}

TEST_P(MeasuredWindowClockTest, AClockSetYearsBackLoadsNoMoreThanTheWindowHolds) {
    // 3,000 rows a minute apart up to now: the last day of them is loaded.
    InsertMany(Series(m_now - 2999 * 60, 3000, 60));
    OpenManager();
    EXPECT_EQ(m_manager->LastLoadRows(), 1442u);  // the day and the row that ends it
    EXPECT_EQ(m_manager->HeldRows(), 1442u);
    EXPECT_EQ(m_manager->GetHistory().size(), 1441u);

    // The clock goes back five years (a PC without a battery-backed clock):
    // the walk goes past what memory holds and the tail is loaded again,
    // no more of it than the window holds. No row of it is in the window.
    m_now -= 5 * kYear;
    m_manager->GetHistory();
    ASSERT_TRUE(m_manager->WaitIdle());
    EXPECT_EQ(m_manager->LastLoadRows(), kCap);
    EXPECT_EQ(m_manager->HeldRows(), kCap);
    EXPECT_TRUE(m_manager->GetHistory().empty());

    // A cycle at the wrong time: its row is the window, and it is stored.
    EXPECT_EQ(Cycle({3.0f, -7.0f, 1000.0f, 50.0f, 0, 0.0f, 0.0f}), 0);
    const std::vector<CHistoryEntry> history = m_manager->GetHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].m_Temperature, -7.0f);
    EXPECT_EQ(history[0].m_Time, static_cast<std::uint32_t>(m_now));
    EXPECT_EQ(m_manager->HeldRows(), kCap);
    EXPECT_EQ(StoredRows().size(), 3001u);

    // A restart at the wrong time answers the same from a capped load.
    OpenManager();
    EXPECT_EQ(m_manager->GetHistory(), history);
    EXPECT_EQ(m_manager->LastLoadRows(), kCap);
    EXPECT_EQ(m_manager->HeldRows(), kCap);
}

}  // namespace
}  // namespace ostrel
