/*
 * Drives the measured-data manager through cycles with chosen reader values and a settable clock,
 * then compares its answers, the stored rows and the log lines with expected ones. The
 * parameterised tests run on SQLite and PostgreSQL. Rows put into [Daten] beside the manager count
 * once OpenManager has loaded them, while a Cycle adds its row to the window at once. The clock
 * m_now both stamps the rows and places the 24-hour window, so tests move it between cycles. The
 * last group builds its own managers: one not opened, one whose database cannot be opened, and one
 * per interface setting.
 */
#include "server/measurement/measured_data_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "server/measurement/measured_test_support.h"
#include "tests/support/pg_database.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::Backend;
using test::Current;
using test::Lines;
using test::Row;
using test::Values;
using RecordingContext = test::MeasuredContext;

// What one GetCurrentData with data logs. Each warning rule logs the same block when it runs, so
// counting the blocks in a cycle's lines shows how many rules were checked.
const Lines kCurrentDataLines = {{"GetCurrentData gestartet...", 4},
                                 {"Begin Min/Max-Berechnung...", 4},
                                 {"Ende Min/Max-Berechnung...", 4}};

// Joins blocks of lines in the order given, so that an expected log reads like the steps of a
// cycle.
Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

using MeasuredDataManagerTest = test::MeasuredFixture;

// Every TEST_P below runs once per backend, so its SQL has to be understood by both.
INSTANTIATE_TEST_SUITE_P(Backends, MeasuredDataManagerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

// Minimum and maximum of wind speed, temperature, air pressure, humidity and
// precipitation.
struct Extremes {
    // In each pair index 0 is the minimum and index 1 the maximum.
    float windSpeed[2];
    float temperature[2];
    float airPressure[2];
    float humidity[2];
    std::int32_t precipitation[2];
};

struct ProcessingCase {
    const char* name;
    std::vector<Row> rows;  // timestamps relative to now, in insertion order
    Extremes expected;
};

// The reader's current values must not enter the extremes while the window has rows: the current
// wind speed is 12.5, yet the first case expects a maximum of 6.0.
TEST_P(MeasuredDataManagerTest, MinimaAndMaximaAreThoseOfTheRowsInTheWindow) {
    const Current current{12.5f, -1.0f, 1013.0f, 66.0f, 7, 270.0f, 3.9f};
    // With no row in the window, minimum and maximum both fall back to the current value of each
    // quantity.
    const Extremes currentOnly{
        {12.5f, 12.5f}, {-1.0f, -1.0f}, {1013.0f, 1013.0f}, {66.0f, 66.0f}, {7, 7}};
    // The last case pins the order of the walk: it goes back in stored order from the row at 0
    // over -3600 and -86400 and stops at -86401. The row at -10 was inserted before that one, so
    // its 99.0 is not met although its time lies inside the day. The three rows reached give
    // temperatures 4.0, -2.0 and 1.0, hence -2.0 to 4.0.
    const std::vector<ProcessingCase> cases = {
        {"every temperature -5.0",
         {{-7200, 4.0f, -5.0f, 1002.0f, 91.0f, 0},
          {-3600, 6.0f, -5.0f, 1001.0f, 93.0f, 1},
          {-60, 5.0f, -5.0f, 1003.0f, 92.0f, 0}},
         {{4.0f, 6.0f}, {-5.0f, -5.0f}, {1001.0f, 1003.0f}, {91.0f, 93.0f}, {0, 1}}},
        {"all temperatures below zero",
         {{-5000, 3.0f, -8.5f, 990.0f, 70.0f, 2}, {-100, 9.0f, -0.5f, 995.0f, 75.0f, 4}},
         {{3.0f, 9.0f}, {-8.5f, -0.5f}, {990.0f, 995.0f}, {70.0f, 75.0f}, {2, 4}}},
        {"mixed signs",
         {{-80000, 2.0f, -3.0f, 1010.0f, 40.0f, -2},
          {-40000, 8.0f, 4.5f, 1020.0f, 60.0f, 5},
          {-10, 5.0f, 0.5f, 1015.0f, 50.0f, 0}},
         {{2.0f, 8.0f}, {-3.0f, 4.5f}, {1010.0f, 1020.0f}, {40.0f, 60.0f}, {-2, 5}}},
        {"one row",
         {{-30, 7.0f, 2.5f, 1005.0f, 55.0f, 3}},
         {{7.0f, 7.0f}, {2.5f, 2.5f}, {1005.0f, 1005.0f}, {55.0f, 55.0f}, {3, 3}}},
        {"no row", {}, currentOnly},
        {"rows older than 24 hours only",
         {{-200000, 5.0f, 1.0f, 1000.0f, 40.0f, 3}, {-86401, 6.0f, 2.0f, 1001.0f, 41.0f, 4}},
         currentOnly},
        {"a row exactly at the window start counts, the first older row ends the walk",
         {{-10, 99.0f, 99.0f, 9999.0f, 99.0f, 999},  // before the older row: not reached
          {-86401, 200.0f, -30.0f, 2000.0f, 1.0f, 900},
          {-86400, 5.0f, 1.0f, 1000.0f, 40.0f, 3},
          {-3600, 7.0f, -2.0f, 1020.0f, 80.0f, 9},
          {0, 6.0f, 4.0f, 990.0f, 60.0f, 5}},
         {{5.0f, 7.0f}, {-2.0f, 4.0f}, {990.0f, 1020.0f}, {40.0f, 80.0f}, {3, 9}}},
    };
    for (const ProcessingCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_own.ExecuteSQL("DELETE FROM [Daten]");
        // A copy of the row, since the table of cases is const and holds offsets; adding m_now
        // makes the offset an instant.
        for (Row row : c.rows) {
            row.timestamp += m_now;
            Insert(row);
        }
        // The window is filled from the table when the manager opens, so the rows must be inserted
        // before this call.
        OpenManager();
        SetCurrent(current);

        const auto data = m_manager->GetCurrentData();

        ASSERT_NE(data, nullptr);
        const Extremes& e = c.expected;
        // The order is direction, fluctuation, the five current values, the five minima, then the
        // five maxima. The fluctuation 3.9 arrives as 3 because it is cut to a whole byte.
        const CMeasuredData expected(270.0f, 3, 12.5f, -1.0f, 1013.0f, 66.0f, 7, e.windSpeed[0],
                                     e.temperature[0], e.airPressure[0], e.humidity[0],
                                     e.precipitation[0], e.windSpeed[1], e.temperature[1],
                                     e.airPressure[1], e.humidity[1], e.precipitation[1]);
        EXPECT_EQ(Values(*data), Values(expected));
        EXPECT_EQ(m_context.lines, kCurrentDataLines);
    }
}

// A value that is not finite (the station sent NaN or an infinity) enters
// neither minimum nor maximum, whether it sits in the newest row or in one
// before it; the other quantities of that row still count.
TEST_P(MeasuredDataManagerTest, NonFiniteValuesEnterNeitherMinimumNorMaximum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float value;
        bool newest;  // in the newest row, or in a row with a finite one after it
    };
    const Case cases[] = {
        {"NaN in the newest row", nan, true},       {"+inf in the newest row", inf, true},
        {"-inf in the newest row", -inf, true},     {"NaN before the newest row", nan, false},
        {"+inf before the newest row", inf, false},
    };
    // Each case moves the clock forward, so the start is kept and every case begins at the same
    // instant.
    const std::int64_t start = m_now;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_now = start;
        m_own.ExecuteSQL("DELETE FROM [Daten]");
        Insert({m_now - 7200, 4.0f, -5.0f, 1002.0f, 91.0f, 0});
        Insert({m_now - 3600, 6.0f, 2.0f, 1001.0f, 93.0f, 1});
        OpenManager();
        // The reader's values become the rows of the cycles.
        m_now += 60;
        // Precipitation is an integer and cannot be NaN or infinite. Its 3 is the largest of the
        // case and so shows that the rest of a row with non-finite values still counts.
        Cycle({c.value, c.value, c.value, c.value, 3, c.value, 0.0f});
        if (!c.newest) {
            m_now += 60;
            // Each value here lies within the range the other rows already span (temperature 0.0
            // between -5.0 and 2.0, precipitation 2 between 0 and 3), so one expected list serves
            // both kinds of case.
            Cycle({5.0f, 0.0f, 1001.5f, 92.0f, 2, 0.0f, 0.0f});
        }
        const auto data = m_manager->GetCurrentData();
        ASSERT_NE(data, nullptr);
        // A NaN that slipped into a minimum or maximum fails this comparison too, as NaN equals
        // nothing, not even itself.
        EXPECT_EQ(std::vector<double>(
                      {data->GetWindSpeedMin(), data->GetWindSpeedMax(), data->GetTemperatureMin(),
                       data->GetTemperatureMax(), data->GetAirPressureMin(),
                       data->GetAirPressureMax(), data->GetHumidityMin(), data->GetHumidityMax(),
                       double(data->GetPrecipitationMin()), double(data->GetPrecipitationMax())}),
                  std::vector<double>({4.0, 6.0, -5.0, 2.0, 1001.0, 1002.0, 91.0, 93.0, 0.0, 3.0}));
    }
}

// Opening adds the index on [Timestamp] that finds a range of times (the
// set-up opened the manager already): creating it again fails.
TEST_P(MeasuredDataManagerTest, OpenAddsAnIndexOnTheTime) {
    EXPECT_THROW(m_own.ExecuteSQL("CREATE INDEX [Daten_Timestamp] ON [Daten] ([Timestamp])"),
                 CDBException);
    OpenManager();  // a second start changes nothing and shows nothing
    EXPECT_EQ(m_manager->AutoProcessData(), kNoWarning);
}

// A role that may only read and change rows opens without the index.
TEST(MeasuredDataManagerPrivilegeTest, ARoleThatMayNotCreateTheIndexGoesOnWithoutIt) {
    const std::string owner = test::FreshPostgresDatabase();
    if (owner.empty()) GTEST_SKIP() << "no PostgreSQL in this run";
    CDatabase own;
    own.OpenEx(owner);
    {
        // The owner opens the set once so that [Daten] exists before the limited role connects.
        // This does not make the index, or the last check of the test would fail.
        CMesuredDataTab create(&own);
        create.Open();
    }
    MessageBoxRecorder boxes;
    RecordingContext context;
    context.wertDB = test::PostgresRoleWithoutCreate(owner);
    // An interface setting the reader does not support. It shows exactly one box of its own, which
    // is why the list of boxes below has one entry and a box about the index would be noticed.
    context.settings.m_Interface = 1;
    CMeasuredDataManager manager(context);
    manager.Open();
    EXPECT_EQ(manager.AutoProcessData(), kNoWarning);  // stores its row
    EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                 {"Option not supported!!", ApplicationName(), MbIcon::Warning}}));
    // Not there: its owner can still create it.
    EXPECT_NO_THROW(own.ExecuteSQL("CREATE INDEX [Daten_Timestamp] ON [Daten] ([Timestamp])"));
}

TEST_P(MeasuredDataManagerTest, StoresOneRowOfTheReadersValuesPerCycle) {
    EXPECT_EQ(Cycle({12.5f, -3.25f, 1013.0f, 66.0f, 7, 270.0f, 300.7f}), 0);
    const std::vector<Row> rows = StoredRows();
    ASSERT_EQ(rows.size(), 1u);
    const Row& row = rows[0];
    // The row carries the manager's clock, which the fixture sets, so the instant can be compared
    // exactly.
    EXPECT_EQ(row.timestamp, m_now);
    EXPECT_EQ(row.windSpeed, 12.5f);
    EXPECT_EQ(row.temperature, -3.25f);
    EXPECT_EQ(row.airPressure, 1013.0f);
    EXPECT_EQ(row.humidity, 66.0f);
    EXPECT_EQ(row.precipitation, 7);
    EXPECT_EQ(row.windDirection, 270.0f);
    EXPECT_EQ(row.windFluctuation, 44);  // 300 truncated, low 8 bits
}

TEST_P(MeasuredDataManagerTest, TruncatesTheFluctuationToItsLowByte) {
    // The fraction is dropped towards zero first, then the low 8 bits are kept: 256.0 gives 0,
    // 300.2 gives 300 - 256 = 44, and -1.5 becomes -1, whose low byte is 255.
    const std::vector<std::pair<float, int>> cases = {{3.9f, 3},   {0.99f, 0},   {255.7f, 255},
                                                      {256.0f, 0}, {300.2f, 44}, {-1.5f, 255}};
    for (const auto& [fluctuation, expected] : cases) {
        SetCurrent({0, 10.0f, 1000.0f, 50.0f, 0, 0, fluctuation});
        const auto data = m_manager->GetCurrentData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetWindFluctuation(), expected) << fluctuation;
    }
}

TEST_P(MeasuredDataManagerTest, ACycleWithoutWarningLogsEachStepAndBothRules) {
    // All values are zero, so humidity and wind stay below their limits and both rules run without
    // firing. The line about the stored row comes last because the worker hands it over after the
    // cycle's own lines.
    EXPECT_EQ(Cycle({}), 0);
    EXPECT_EQ(
        m_context.lines,
        Concat({{{"AutoProcessData gestartet...", 4}},
                kCurrentDataLines,
                kCurrentDataLines,
                {{"Keine Warnungen festgestellt", 4}, {"Neuer Messwert-Datensatz eingefügt", 4}}}));
}

// The temperature of the cycle before, then temperature and humidity of the cycle under test and
// the result it must return.
struct BlackIceCase {
    float previous;
    float temperature;
    float humidity;
    int expected;
};

// The cases sit on the limits: humidity 90.0 fires and 89.9 does not, a temperature of 0.0 is not
// yet frost, and an unchanged -1.5 is not falling. From 0.5 to -0.5 fires, so the earlier
// temperature need not be below zero.
TEST_P(MeasuredDataManagerTest, BlackIceNeedsHumidityFrostAndAFallingTemperature) {
    const std::vector<BlackIceCase> cases = {
        {-1.0f, -1.5f, 95.0f, 1}, {-1.5f, -1.5f, 95.0f, 0}, {-1.0f, -1.5f, 89.9f, 0},
        {-1.0f, -1.5f, 90.0f, 1}, {1.0f, 0.0f, 95.0f, 0},   {0.5f, -0.5f, 100.0f, 1},
        {-3.0f, -2.0f, 95.0f, 0},
    };
    for (const BlackIceCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.previous << " -> " << c.temperature << " at " << c.humidity);
        // Humidity 50 keeps this preparing cycle from raising black ice itself, whatever the case
        // before left as the last temperature.
        ASSERT_EQ(Cycle({0, c.previous, 1000.0f, 50.0f}), 0);
        m_now += 60;
        EXPECT_EQ(Cycle({0, c.temperature, 1000.0f, c.humidity}), c.expected);
        m_now += 60;
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// Frost and humidity are met, but there is no earlier row whose temperature could be higher, so
// the rule answers no both inside the cycle and when asked directly.
TEST_P(MeasuredDataManagerTest, BlackIceWithOnlyOneStoredRowAnswersNo) {
    EXPECT_EQ(Cycle({0, -1.5f, 1000.0f, 95.0f}), 0);
    EXPECT_FALSE(m_manager->CheckBlackIce());
}

TEST_P(MeasuredDataManagerTest, BlackIceIsLoggedAndStormIsThenNotChecked) {
    Cycle({0, -1.0f, 1015.0f, 50.0f});
    m_now += 60;
    // Wind 70 with a drop from 1015 to 1000 would meet the storm rule as well; result 1 shows that
    // black ice goes first. The log then holds a single block of current-data lines, because the
    // second rule did not run.
    EXPECT_EQ(Cycle({70.0f, -1.5f, 1000.0f, 95.0f}), 1);  // a storm too
    EXPECT_EQ(
        m_context.lines,
        Concat({{{"AutoProcessData gestartet...", 4}},
                kCurrentDataLines,
                {{"Glatteiswarnung festgestellt", 4}, {"Neuer Messwert-Datensatz eingefügt", 4}}}));
}

// The highest pressure of the day, set by a first cycle, then wind speed and pressure of the cycle
// under test and its expected result.
struct StormCase {
    float highest;
    float windSpeed;
    float airPressure;
    int expected;
};

TEST_P(MeasuredDataManagerTest, StormNeedsWindAndAPressureDropFromTheDaysHighest) {
    const std::vector<StormCase> cases = {
        {1015.0f, 70.0f, 1000.0f, 2},  {1014.9f, 70.0f, 1000.0f, 0}, {1015.0f, 69.9f, 1000.0f, 0},
        {1030.0f, 120.0f, 1000.0f, 2}, {1000.0f, 70.0f, 985.5f, 0},  {1000.5f, 70.0f, 985.5f, 2},
    };
    for (const StormCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.highest << " " << c.windSpeed << " " << c.airPressure);
        // A fresh day for every case: the older rows drop out of the window.
        m_now += 2 * 86400;
        ASSERT_EQ(Cycle({0, 10.0f, c.highest, 50.0f}), 0);
        m_now += 60;
        EXPECT_EQ(Cycle({c.windSpeed, 10.0f, c.airPressure, 50.0f}), c.expected);
    }
}

TEST_P(MeasuredDataManagerTest, AStormIsLoggedAfterBothRules) {
    // The high pressure lies exactly at the start of the window, which still counts, so the drop
    // of 15 is measured against a row loaded from the table and not one of this run.
    Insert({m_now - 86400, 0.0f, 10.0f, 1015.0f, 50.0f, 0});
    OpenManager();
    EXPECT_EQ(Cycle({70.0f, 10.0f, 1000.0f, 50.0f}), 2);
    EXPECT_EQ(
        m_context.lines,
        Concat({{{"AutoProcessData gestartet...", 4}},
                kCurrentDataLines,
                kCurrentDataLines,
                {{"Sturmwarnung festgestellt", 4}, {"Neuer Messwert-Datensatz eingefügt", 4}}}));
}

TEST_P(MeasuredDataManagerTest, SimulatedValuesNeverRaiseAWarning) {
    CSerialReader& reader = m_manager->GetReader();
    // A short period lets the simulated values change between the cycles, so the loop sees more
    // than one set of them.
    reader.SetSimulationPeriod(1ms);
    // 4 is the reader's index for interface setting 0, which makes up its values and needs no
    // device.
    reader.Start(4, 19200, 2, 0, 8);
    for (int i = 0; i < 20; ++i) {
        m_now += 60;
        EXPECT_EQ(m_manager->AutoProcessData(), 0);
    }
    reader.Stop();
}

// A database failure line: "DB-Exception: " with the state first, then the driver's message.
void ExpectDatabaseFailureLine(const Lines::value_type& line) {
    SCOPED_TRACE(line.first);
    EXPECT_EQ(line.second, 2);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the line.
    EXPECT_EQ(line.first.rfind("DB-Exception: \"State:", 0), 0u);
    EXPECT_NE(line.first.find(",Native:"), std::string::npos);
    EXPECT_NE(line.first.find("\" \""), std::string::npos);
    EXPECT_EQ(line.first.back(), '"');
}

TEST_P(MeasuredDataManagerTest, ARowThatCannotBeStoredIsQueuedAndTheCycleGoesOn) {
    // This row reaches the table; its 5.0 is the minimum expected at the end, beside two rows that
    // are held in memory only.
    ASSERT_EQ(Cycle({0, 5.0f}), 0);
    // After the first failure nothing is tried again during the test.
    m_manager->SetRetryInterval(std::chrono::hours(1));
    // The fixture's own set is closed before its table is renamed away under it.
    m_set->Close();
    m_own.ExecuteSQL("ALTER TABLE [Daten] RENAME TO [Weg]");

    // The first failure of the outage is logged; the row joins the window.
    EXPECT_EQ(Cycle({0, 7.0f}), 0);
    // One start line and two blocks of three make seven, so index 7 is the result of the rules, 8
    // the failure and 9 the waiting row. The worker's lines follow the cycle's.
    ASSERT_EQ(m_context.lines.size(), 10u);
    EXPECT_EQ(m_context.lines[0], Lines::value_type("AutoProcessData gestartet...", 4));
    EXPECT_EQ(m_context.lines[7], Lines::value_type("Keine Warnungen festgestellt", 4));
    ExpectDatabaseFailureLine(m_context.lines[8]);
    EXPECT_EQ(m_context.lines[9],
              Lines::value_type("Neuer Messwert-Datensatz zwischengespeichert, wartend: 1", 4));

    // Later failures of the same outage are silent.
    EXPECT_EQ(Cycle({0, 9.0f}), 0);
    EXPECT_EQ(m_context.lines,
              Concat({{{"AutoProcessData gestartet...", 4}},
                      kCurrentDataLines,
                      kCurrentDataLines,
                      {{"Keine Warnungen festgestellt", 4},
                       {"Neuer Messwert-Datensatz zwischengespeichert, wartend: 2", 4}}}));
    // Neither row could be written, yet both count in the window: the maximum 9.0 comes from a row
    // that is still queued.
    EXPECT_EQ(m_manager->PendingCount(), 2u);
    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetTemperatureMin(), 5.0f);
    EXPECT_EQ(data->GetTemperatureMax(), 9.0f);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(MeasuredDataManagerTest, AFailedReloadIsLoggedWhileTheAnswersComeFromMemory) {
    // Two rows older than a day: the window holds them and ends there.
    Insert({m_now - 3 * 86400, 1.0f, 1.0f, 1000.0f, 40.0f, 1});
    Insert({m_now - 2 * 86400, 2.0f, 2.0f, 1000.0f, 40.0f, 2});
    OpenManager();
    m_set->Close();
    m_own.ExecuteSQL("ALTER TABLE [Daten] RENAME TO [Weg]");
    // The clock goes back to a minute before the newer row (still in the
    // window, within the tolerance for rows ahead of the clock): the walk
    // now reaches past the rows held in memory; they answer, and the table
    // is read again in the background.
    m_now -= 2 * 86400 + 60;

    // At the new time the newer row is 60 seconds ahead, within the tolerance of 300, and the
    // older one is 86,340 seconds old, just inside the day. Both therefore count.
    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetTemperatureMin(), 1.0f);
    EXPECT_EQ(data->GetTemperatureMax(), 2.0f);
    // The failed reload is not in the log yet: its line is handed over from the worker and appears
    // once WaitIdle has run what came back.
    EXPECT_EQ(m_context.lines, kCurrentDataLines);
    ASSERT_TRUE(m_manager->WaitIdle());
    ASSERT_EQ(m_context.lines.size(), 4u);
    ExpectDatabaseFailureLine(m_context.lines[3]);

    m_context.lines.clear();
    // The failed load has not emptied the window, so both rows are still there to answer.
    EXPECT_EQ(m_manager->GetHistory().size(), 2u);
    EXPECT_TRUE(m_context.lines.empty());
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(MeasuredDataManagerTest, HistoryHoldsTheRowsOfTheWalkOldestFirst) {
    const std::vector<Row> rows = {
        {m_now - 10, 99.0f, 99.0f, 9999.0f, 99.0f, 999},  // before the older row: not reached
        {m_now - 100000, 1.0f, 1.0f, 1001.0f, 41.0f, 1},
        {m_now - 86401, 2.0f, 2.0f, 1002.0f, 42.0f, 2},
        {m_now - 86400, 3.0f, -3.5f, 1003.0f, 43.0f, -3, 90.0f, 4},
        {m_now - 3600, 4.0f, 4.0f, 1004.0f, 44.0f, 4, 180.0f, 5},
        {m_now, 5.0f, 5.0f, 1005.0f, 45.0f, 5, 270.0f, 255},
    };
    for (const Row& row : rows) Insert(row);
    OpenManager();

    const std::vector<CHistoryEntry> history = m_manager->GetHistory();
    EXPECT_EQ(history, (std::vector<CHistoryEntry>{ToHistoryEntry(rows[3]), ToHistoryEntry(rows[4]),
                                                   ToHistoryEntry(rows[5])}));
    ASSERT_FALSE(history.empty());
    // One entry is written out by hand, so that a mistake in ToHistoryEntry, which makes the other
    // expected entries, cannot hide.
    const CHistoryEntry expected{
        static_cast<std::uint32_t>(m_now - 86400), 90.0f, 4, 3.0f, -3.5f, 1003.0f, 43.0f, -3};
    EXPECT_EQ(history[0], expected);
    EXPECT_TRUE(m_context.lines.empty());

    // A stored row joins at once; the day moves on and drops the oldest.
    m_now += 60;
    // The window now starts 60 seconds later, so the row that stood exactly at its start drops
    // out. The fluctuation 7.5 is kept as 7.
    ASSERT_EQ(Cycle({6.0f, 6.0f, 1006.0f, 46.0f, 6, 45.0f, 7.5f}), 0);
    const Row stored{m_now, 6.0f, 6.0f, 1006.0f, 46.0f, 6, 45.0f, 7};
    EXPECT_EQ(m_manager->GetHistory(),
              (std::vector<CHistoryEntry>{ToHistoryEntry(rows[4]), ToHistoryEntry(rows[5]),
                                          ToHistoryEntry(stored)}));
}

TEST_P(MeasuredDataManagerTest, HistoryKeepsTheNewest2000Rows) {
    // 2,005 rows half a minute apart behind an older one.
    std::vector<Row> rows = {{m_now - 90000, 1.0f, 1.0f, 1000.0f, 50.0f, 1}};
    // The oldest of these is 30 * 2004 = 60,120 seconds old, so all 2,005 lie inside the day and
    // it is the bound of 2,000 that cuts the answer, not the window.
    for (int i = 0; i < 2005; ++i) {
        rows.push_back({m_now - 30 * (2004 - i), float(i % 100), float(i % 40) - 20.0f,
                        1000.0f + float(i % 7), 50.0f, i, float(i % 360),
                        static_cast<std::uint8_t>(i)});
    }
    InsertMany(rows);
    OpenManager();

    const std::vector<CHistoryEntry> history = m_manager->GetHistory();

    ASSERT_EQ(history.size(), 2000u);
    // rows[0] is the row outside the day and the next five exceed the bound (2,005 - 2,000), so
    // the history begins at index 6.
    EXPECT_EQ(history.front(), ToHistoryEntry(rows[6]));
    EXPECT_EQ(history.back(), ToHistoryEntry(rows.back()));
    EXPECT_TRUE(std::is_sorted(history.begin(), history.end(),
                               [](const auto& a, const auto& b) { return a.m_Time < b.m_Time; }));
    EXPECT_TRUE(m_context.lines.empty());
}

// The values the running manager answers with, and those of a manager that
// walks the table anew at the same time with the same reader values.
struct Answers {
    std::vector<double> current;
    std::vector<CHistoryEntry> history;
    bool operator==(const Answers&) const = default;
};

TEST_P(MeasuredDataManagerTest, TheWindowInMemoryAnswersAsAWalkOfTheTable) {
    std::uint32_t seed = 7;
    // A small generator with a fixed seed makes every run use the same values. The upper bits are
    // taken because the low bits of such a generator repeat after a short period; the unsigned
    // overflow is well defined.
    const auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    const auto answers = [this](CMeasuredDataManager& manager) {
        const auto data = manager.GetCurrentData();
        EXPECT_NE(data, nullptr);
        return Answers{data ? Values(*data) : std::vector<double>{}, manager.GetHistory()};
    };
    const auto compareWithAFreshWalk = [&](const char* when) {
        SCOPED_TRACE(when);
        // A clock that went back has the table loaded again first.
        answers(*m_manager);
        ASSERT_TRUE(m_manager->WaitIdle());
        const Answers running = answers(*m_manager);
        CMeasuredDataManager fresh(m_context);
        // The clock is set before Open, since the load takes the rows of the day that ends at this
        // time.
        fresh.SetClock([this] { return m_now; });
        fresh.Open();
        ASSERT_TRUE(fresh.WaitIdle());
        CSerialReader& reader = fresh.GetReader();
        CSerialReader& current = m_manager->GetReader();
        // The current values come from the reader, not from the table, so they are copied over. A
        // difference in the answers can then stem only from the window.
        reader.SetWindSpeed(current.GetWindSpeed());
        reader.SetTemperature(current.GetTemperature());
        reader.SetAirPressure(current.GetAirPressure());
        reader.SetHumidity(current.GetHumidity());
        reader.SetPrecipitation(current.GetPrecipitation());
        reader.SetWindDirection(current.GetWindDirection());
        reader.SetWindFluctuation(current.GetWindFluctuation());
        EXPECT_EQ(running, answers(fresh));
        // Without this, two empty histories would count as agreement.
        EXPECT_FALSE(running.history.empty());
    };

    // Two days of cycles twelve minutes apart (a few at the same second),
    // with negative temperatures and precipitation among them.
    for (int i = 0; i < 240; ++i) {
        // Every 17th cycle, 15 of the 240, keeps the clock where it is and so shares its second
        // with the row before. The other 225 steps of 720 seconds span 45 hours, enough for old
        // rows to leave the window.
        if (i % 17 != 0) m_now += 720;
        // Inside braces the calls of next run from left to right by the rules of the language, so
        // each quantity gets the same number with every compiler.
        Cycle({float(next(1000)) / 10.0f, float(next(400)) / 10.0f - 20.0f,
               950.0f + float(next(100)), float(next(100)), int(next(50)) - 10, float(next(360)),
               float(next(20))});
        // Compares after 60, 120, 180 and 240 cycles; at the first two the rows span less than a
        // day, at the later ones the window has dropped some.
        if (i % 60 == 59) compareWithAFreshWalk("after a cycle");
    }
    // The clock goes back past the rows memory still holds, then forward.
    m_now -= 30 * 3600;
    compareWithAFreshWalk("clock back 30 hours");
    // This puts the clock 10 hours past the newest row, so the day still holds the last 14 hours
    // of rows and the history is not empty.
    m_now += 40 * 3600;
    compareWithAFreshWalk("clock forward 40 hours");
}

// ------------------------------------------------ without an open measured-value set

class MeasuredDataManagerClosedTest : public ::testing::Test {
protected:
    // Each test's manager is a local of the test body and is destroyed before these members, so
    // its threads end while the context, the box recorder and the directory still exist.
    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    RecordingContext m_context;
};

TEST_F(MeasuredDataManagerClosedTest, WithoutOpenNothingIsReadOrStored) {
    CMeasuredDataManager manager(m_context);
    EXPECT_EQ(manager.GetCurrentData(), nullptr);
    const int result = manager.AutoProcessData();
    // Any value other than the three results counts as a failed cycle, so the test does not tie
    // itself to one number.
    EXPECT_TRUE(result != 0 && result != 1 && result != 2) << result;
    EXPECT_FALSE(manager.CheckBlackIce());
    EXPECT_FALSE(manager.CheckStorm());
    EXPECT_TRUE(manager.GetHistory().empty());
    EXPECT_EQ(manager.PendingCount(), 0u);
    // CheckBlackIce and CheckStorm each log this same pair, as they start from the current data.
    // AutoProcessData stops before its rules with a start line of its own, and GetHistory logs the
    // failure alone.
    const Lines notOpen = {{"GetCurrentData gestartet...", 4},
                           {"Messwert-Tabelle nicht geöffnet!", 2}};
    EXPECT_EQ(
        m_context.lines,
        Concat({notOpen,
                {{"AutoProcessData gestartet...", 4}, {"Messwert-Tabelle nicht geöffnet!", 2}},
                notOpen,
                notOpen,
                {{"Messwert-Tabelle nicht geöffnet!", 2}}}));
}

TEST_F(MeasuredDataManagerClosedTest, AFailedOpenShowsTheDatabaseErrorOnceAndTheReaderRuns) {
    // A driver name that does not exist makes the open fail at once, without any server.
    m_context.wertDB = "DRIVER=NoSuchOstrelDriver;Database=x;";
    m_context.settings.m_Interface = 0;
    CMeasuredDataManager manager(m_context);
    // Set before Open, so that the first failure already uses the short wait and further attempts
    // fall within the test.
    manager.SetRetryInterval(10ms);
    manager.Open();
    ASSERT_TRUE(manager.WaitIdle());
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, MbIcon::Warning);
    EXPECT_EQ(boxes[0].caption, ApplicationName());
    EXPECT_EQ(boxes[0].text.rfind("DB-Exception: ", 0), 0u) << boxes[0].text;
    // The box puts the driver's message before the state, the reverse of the log line.
    const std::size_t split = boxes[0].text.find(" \n State:");
    EXPECT_NE(split, std::string::npos) << boxes[0].text;
    EXPECT_GT(split, std::string("DB-Exception: ").size());  // the driver's message first

    // The reader runs; with nothing measured yet there are no values.
    EXPECT_EQ(manager.GetReader().GetInterface(), 4);
    EXPECT_EQ(manager.GetCurrentData(), nullptr);
    EXPECT_EQ(m_context.lines.back(), Lines::value_type("Messwert-Tabelle nicht geöffnet!", 2));
    // A cycle's row waits for the database; the values come from memory.
    // Opening is tried again meanwhile, without another box.
    EXPECT_EQ(manager.AutoProcessData(), 0);
    EXPECT_EQ(manager.PendingCount(), 1u);
    EXPECT_NE(manager.GetCurrentData(), nullptr);
    // Leaves time for further attempts to open, whose waits begin at 10 ms and double; a second
    // box would show up in the count.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(manager.WaitIdle());
    EXPECT_EQ(m_boxes.Boxes().size(), 1u);
}

// A setting, the index the reader must report after Open (-1 when the setting is not supported),
// and whether it is accepted without the warning box.
struct InterfaceCase {
    std::int32_t setting;
    int readerIndex;
    bool supported;
};

TEST_F(MeasuredDataManagerClosedTest, MapsTheInterfaceSettingToTheReader) {
    // COM1 and COM2 lead to a device that is not there.
    const std::filesystem::path dir = m_env.Path("config/Ostrel/dosdevices");
    std::filesystem::create_directories(dir);
    // The link targets do not exist, so settings 2 and 3 can be tried without touching a real port
    // of the machine.
    std::filesystem::create_symlink(m_env.Path("none"), dir / "com1");
    std::filesystem::create_symlink(m_env.Path("none"), dir / "com2");
    const std::vector<InterfaceCase> cases = {{0, 4, true},   {1, -1, false}, {2, 0, true},
                                              {3, 1, true},   {4, -1, false}, {-1, -1, false},
                                              {99, -1, false}};
    for (const InterfaceCase& c : cases) {
        SCOPED_TRACE(c.setting);
        // Boxes of the case before would otherwise be found by the search below.
        m_boxes.Clear();
        m_context.wertDB = test::SqliteConnect(m_env.Path("data/WertDB.db"));
        m_context.settings.m_Interface = c.setting;
        CMeasuredDataManager manager(m_context);
        manager.Open();
        EXPECT_EQ(manager.GetReader().GetInterface(), c.readerIndex);
        const auto texts = m_boxes.Texts();
        // The warning is searched for among the texts instead of comparing the whole list, so
        // other boxes of the same open do not disturb the result.
        const bool warned =
            std::find(texts.begin(), texts.end(), "Option not supported!!") != texts.end();
        EXPECT_EQ(warned, !c.supported);
        if (c.setting == 0) {
            // Polls for up to 30 seconds (3000 times 10 ms) until the simulation delivers a
            // precipitation other than 0, the value an idle reader keeps. The lambda lets the loop
            // end as soon as it appears.
            EXPECT_TRUE([&] {
                for (int i = 0; i < 3000; ++i) {
                    if (manager.GetReader().GetPrecipitation() != 0) return true;
                    std::this_thread::sleep_for(10ms);
                }
                return false;
            }());
        }
        if (!c.supported) {
            EXPECT_EQ(
                m_boxes.Boxes().back(),
                (MessageBoxRequest{"Option not supported!!", ApplicationName(), MbIcon::Warning}));
            // With an unsupported setting nothing produces values, so the precipitation stays at
            // 0.
            EXPECT_EQ(manager.GetReader().GetPrecipitation(), 0);
        }
    }
}

}  // namespace
}  // namespace ostrel
