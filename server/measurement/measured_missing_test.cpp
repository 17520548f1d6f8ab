// Missing values through the measured-data manager, with a value source the
// test scripts: NULL in [Daten] (SQLite and PostgreSQL) and missing again
// after a restart, the sources of the last cycle, minima and maxima that
// leave missing values out, the warning rules that need a missing value, the
// history's entries, the reader's sources without a value source, and an
// old table whose value columns refuse NULL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/database_bulk_reader.h"
#include "server/measurement/cycle_values.h"
#include "server/measurement/measured_data_manager.h"
#include "server/measurement/cycle_values_test_support.h"
#include "server/measurement/measured_test_support.h"

namespace ostrel {
namespace {

using test::Backend;
using test::Row;

// What the scripted source hands to the next cycle, and when it was asked.
struct Script {
    CycleValues next;
    std::vector<std::int64_t> takenAt;
};

class ScriptedSource : public ICycleValueSource {
public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    CycleValues Take(std::int64_t now) override {
        m_script->takenAt.push_back(now);
        return m_script->next;
    }

private:
    std::shared_ptr<Script> m_script;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CycleValues Complete() {
    return test::Uploaded(4.5, 1012.25, 71.0, 3, 18.5, 225.0, 6);
}

CycleValues Without(CycleValues v, Quantity q) {
    v.Set(q, kNaN, ValueSource::None);
    return v;
}

// Which column of [Daten] holds each quantity.
const char* ColumnOf(Quantity q) {
    switch (q) {
        case Quantity::Temperature:
            return "[Temperatur]";
        case Quantity::AirPressure:
            return "[Luftdruck]";
        case Quantity::Humidity:
            return "[Luftfeuchtigkeit]";
        case Quantity::Precipitation:
            return "[Niederschlag]";
        case Quantity::WindSpeed:
            return "[Windsgeschwindigkeit]";
        case Quantity::WindDirection:
            return "[Windrichtung]";
        case Quantity::WindFluctuation:
            return "[Windschwankung]";
    }
    return "";
}

FieldKind KindOf(Quantity q) {
    if (q == Quantity::Precipitation) return FieldKind::Int;
    if (q == Quantity::WindFluctuation) return FieldKind::Byte;
    return FieldKind::Single;
}

// Whether the quantity's value in a row is missing.
bool MissingIn(const MeasuredRow& row, Quantity q) {
    switch (q) {
        case Quantity::Temperature:
            return std::isnan(row.temperature);
        case Quantity::AirPressure:
            return std::isnan(row.airPressure);
        case Quantity::Humidity:
            return std::isnan(row.humidity);
        case Quantity::Precipitation:
            return row.precipitation == kMissingPrecipitation;
        case Quantity::WindSpeed:
            return std::isnan(row.windSpeed);
        case Quantity::WindDirection:
            return std::isnan(row.windDirection);
        case Quantity::WindFluctuation:
            return !row.windFluctuation.has_value();
    }
    return false;
}

class MeasuredMissingTest : public test::MeasuredFixture {
protected:
    void SetUp() override {
        m_configure = [this](CMeasuredDataManager& manager) {
            manager.SetValueSource(std::make_unique<ScriptedSource>(m_script));
        };
        test::MeasuredFixture::SetUp();
    }

    // One cycle with the given values.
    int Take(const CycleValues& values) {
        m_script->next = values;
        m_context.lines.clear();
        const int result = m_manager->AutoProcessData();
        EXPECT_TRUE(m_manager->WaitIdle());
        return result;
    }

    // For each row of [Daten] (oldest first), which of the seven value
    // columns are NULL, read by a reader of its own.
    std::vector<std::vector<bool>> NullColumns() {
        std::vector<CBulkReader::Column> columns;
        for (const Quantity q : kAllQuantities) columns.push_back({KindOf(q), ColumnOf(q)});
        CDatabase db;
        db.OpenEx(m_context.wertDB, CDatabase::openReadOnly);
        CBulkReader reader(db, "[Daten]", columns);
        reader.Open();
        std::vector<std::vector<bool>> rows;
        while (reader.Next()) {
            for (std::size_t r = 0; r < reader.Rows(); ++r) {
                auto& nulls = rows.emplace_back();
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    nulls.push_back(reader.IsNull(c, r));
                }
            }
        }
        return rows;
    }

    std::shared_ptr<Script> m_script = std::make_shared<Script>();
};

INSTANTIATE_TEST_SUITE_P(Backends, MeasuredMissingTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

// Each quantity missing on its own: NULL in exactly its column, the other
// values stored; after a restart the row reads back with that value missing.
TEST_P(MeasuredMissingTest, AMissingValueIsNullInItsColumnAndMissingAfterARestart) {
    for (const Quantity q : kAllQuantities) {
        SCOPED_TRACE(QuantityKey(q));
        m_own.ExecuteSQL("DELETE FROM [Daten]");
        OpenManager();
        m_now += 60;
        ASSERT_EQ(Take(Without(Complete(), q)), kNoWarning);
        EXPECT_EQ(m_script->takenAt.back(), m_now);

        std::vector<bool> expected(kQuantityCount, false);
        expected[static_cast<std::size_t>(q)] = true;
        EXPECT_EQ(NullColumns(), (std::vector<std::vector<bool>>{expected}));

        OpenManager();  // a restart loads the row from the table
        const std::vector<CHistoryEntry> history = m_manager->GetHistory();
        ASSERT_EQ(history.size(), 1u);
        const std::vector<Row> stored = StoredRows();
        ASSERT_EQ(stored.size(), 1u);
        for (const Quantity other : kAllQuantities) {
            EXPECT_EQ(MissingIn(stored[0], other), other == q) << QuantityKey(other);
        }
        // The history carries the markers; the fluctuation, a byte, goes as 0.
        const CHistoryEntry& e = history[0];
        EXPECT_EQ(std::isnan(e.m_Temperature), q == Quantity::Temperature);
        EXPECT_EQ(std::isnan(e.m_AirPressure), q == Quantity::AirPressure);
        EXPECT_EQ(std::isnan(e.m_Humidity), q == Quantity::Humidity);
        EXPECT_EQ(e.m_Precipitation, q == Quantity::Precipitation ? kMissingPrecipitation : 3);
        EXPECT_EQ(std::isnan(e.m_WindSpeed), q == Quantity::WindSpeed);
        EXPECT_EQ(std::isnan(e.m_WindDirection), q == Quantity::WindDirection);
        EXPECT_EQ(e.m_WindFluctuation, q == Quantity::WindFluctuation ? 0 : 6);
    }
}

// Everything missing: the current values are NaN and the marker, and so are
// the minima and maxima with no value in the window; the sources say None.
TEST_P(MeasuredMissingTest, WithNothingMeasuredEveryValueAndExtremeIsMissing) {
    ASSERT_EQ(Take(CycleValues{}), kNoWarning);
    EXPECT_EQ(NullColumns(), (std::vector<std::vector<bool>>{std::vector<bool>(7, true)}));
    QuantitySources none{};
    EXPECT_EQ(m_manager->CurrentSources(), none);

    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    // Every float of the seventeen (the fluctuation and the three
    // precipitations aside) is NaN.
    const std::vector<double> values = test::Values(*data);
    for (const std::size_t i : {0, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14, 15}) {
        EXPECT_TRUE(std::isnan(values[i])) << i;
    }
    EXPECT_EQ(data->GetWindFluctuation(), 0);
    EXPECT_EQ(data->GetPrecipitation(), kMissingPrecipitation);
    EXPECT_EQ(data->GetPrecipitationMin(), kMissingPrecipitation);
    EXPECT_EQ(data->GetPrecipitationMax(), kMissingPrecipitation);
    EXPECT_TRUE(std::isnan(data->GetTemperatureMin()));
    EXPECT_TRUE(std::isnan(data->GetAirPressureMax()));
}

// The sources are the last cycle's; a value the source hands over as NaN
// is missing whatever source it names.
TEST_P(MeasuredMissingTest, TheSourcesAreThoseOfTheLastCycle) {
    CycleValues values = Complete();
    values.Set(Quantity::WindSpeed, 12.0, ValueSource::Station);
    values.Set(Quantity::Temperature, 2.0, ValueSource::Radio);
    values.Set(Quantity::Humidity, kNaN, ValueSource::Upload);
    Take(values);
    QuantitySources expected;
    expected.fill(ValueSource::Upload);
    expected[static_cast<std::size_t>(Quantity::WindSpeed)] = ValueSource::Station;
    expected[static_cast<std::size_t>(Quantity::Temperature)] = ValueSource::Radio;
    expected[static_cast<std::size_t>(Quantity::Humidity)] = ValueSource::None;
    EXPECT_EQ(m_manager->CurrentSources(), expected);

    m_now += 60;
    Take(Without(Complete(), Quantity::AirPressure));
    expected.fill(ValueSource::Upload);
    expected[static_cast<std::size_t>(Quantity::AirPressure)] = ValueSource::None;
    EXPECT_EQ(m_manager->CurrentSources(), expected);
}

// A precipitation becomes whole millimetres; one that no 32-bit integer
// other than the marker holds is missing.
TEST_P(MeasuredMissingTest, APrecipitationIsRoundedOrMissing) {
    const struct {
        double value;
        std::int32_t stored;
    } cases[] = {
        {2.6, 3},
        {-0.4, 0},
        {2147483647.0, 2147483647},
        {-2147483647.0, -2147483647},
        {-2147483648.0, kMissingPrecipitation},
        {1e12, kMissingPrecipitation},
        {std::numeric_limits<double>::infinity(), kMissingPrecipitation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        m_now += 60;
        CycleValues values = Complete();
        values.Set(Quantity::Precipitation, c.value, ValueSource::Upload);
        Take(values);
        EXPECT_EQ(StoredRows().back().precipitation, c.stored);
        EXPECT_EQ(m_manager->CurrentSources()[static_cast<std::size_t>(Quantity::Precipitation)],
                  c.stored == kMissingPrecipitation ? ValueSource::None : ValueSource::Upload);
    }
}

// Minima and maxima over the rows of the window leave missing values out;
// a current value that is missing stays missing beside them.
TEST_P(MeasuredMissingTest, MinimaAndMaximaLeaveMissingValuesOut) {
    Insert({m_now - 7200, 10.0f, 1.0f, 1005.0f, 60.0f, 2, 90.0f, 1});
    Insert(MissingRow(m_now - 3600));
    Insert({m_now - 1800, 14.0f, -2.0f, 1009.0f, 80.0f, 5, 180.0f, 2});
    OpenManager();
    Take(test::Uploaded(kNaN, kNaN, 70.0, kNaN, kNaN, 200.0, kNaN));

    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(std::isnan(data->GetTemperature()));
    EXPECT_TRUE(std::isnan(data->GetWindSpeed()));
    EXPECT_EQ(data->GetPrecipitation(), kMissingPrecipitation);
    EXPECT_EQ(data->GetWindDirection(), 200.0f);
    EXPECT_EQ(std::vector<double>(
                  {data->GetWindSpeedMin(), data->GetWindSpeedMax(), data->GetTemperatureMin(),
                   data->GetTemperatureMax(), data->GetAirPressureMin(), data->GetAirPressureMax(),
                   data->GetHumidityMin(), data->GetHumidityMax(),
                   double(data->GetPrecipitationMin()), double(data->GetPrecipitationMax())}),
              std::vector<double>({10.0, 14.0, -2.0, 1.0, 1005.0, 1009.0, 60.0, 80.0, 2.0, 5.0}));
}

// The history's entries, oldest first, with the markers of the rows that
// had missing values (a row measured here and rows loaded from the table).
TEST_P(MeasuredMissingTest, TheHistoryCarriesTheMarkers) {
    Insert(MissingRow(m_now - 600));
    Insert({m_now - 300, 10.0f, 1.0f, 1005.0f, 60.0f, 2, 90.0f, 1});
    OpenManager();
    Take(test::Uploaded(3.0, kNaN, 50.0, kNaN, 7.0, kNaN, 4));

    const std::vector<CHistoryEntry> history = m_manager->GetHistory();
    ASSERT_EQ(history.size(), 3u);
    const auto marks = [](const CHistoryEntry& e) {
        return std::vector<bool>{
            std::isnan(e.m_Temperature), std::isnan(e.m_AirPressure),
            std::isnan(e.m_Humidity),    e.m_Precipitation == kMissingPrecipitation,
            std::isnan(e.m_WindSpeed),   std::isnan(e.m_WindDirection)};
    };
    EXPECT_EQ(marks(history[0]), std::vector<bool>(6, true));
    EXPECT_EQ(history[0].m_WindFluctuation, 0);
    EXPECT_EQ(marks(history[1]), std::vector<bool>(6, false));
    EXPECT_EQ(marks(history[2]), (std::vector<bool>{false, true, false, true, false, true}));
    EXPECT_EQ(history[2].m_Temperature, 3.0f);
    EXPECT_EQ(history[2].m_WindFluctuation, 4);
}

// A warning rule that needs a missing value does not fire; each case
// starts from values that fire it.
TEST_P(MeasuredMissingTest, AWarningRuleThatNeedsAMissingValueDoesNotFire) {
    struct Case {
        const char* name;
        int expected;
        CycleValues before, now;
    };
    const CycleValues iceBefore = test::Uploaded(-1.0, 1000.0, 95.0, 0, 5.0, 0.0, 0);
    const CycleValues iceNow = test::Uploaded(-1.5, 1000.0, 95.0, 0, 5.0, 0.0, 0);
    const CycleValues stormBefore = test::Uploaded(5.0, 1016.0, 50.0, 0, 20.0, 0.0, 0);
    const CycleValues stormNow = test::Uploaded(5.0, 1000.0, 50.0, 0, 75.0, 0.0, 0);
    const Case cases[] = {
        {"black ice with every value", kBlackIce, iceBefore, iceNow},
        {"black ice, previous temperature missing", kNoWarning,
         Without(iceBefore, Quantity::Temperature), iceNow},
        {"black ice, temperature missing", kNoWarning, iceBefore,
         Without(iceNow, Quantity::Temperature)},
        {"black ice, humidity missing", kNoWarning, iceBefore, Without(iceNow, Quantity::Humidity)},
        {"storm with every value", kStorm, stormBefore, stormNow},
        {"storm, wind speed missing", kNoWarning, stormBefore,
         Without(stormNow, Quantity::WindSpeed)},
        {"storm, air pressure missing", kNoWarning, stormBefore,
         Without(stormNow, Quantity::AirPressure)},
        {"storm, no air pressure in the window", kNoWarning,
         Without(stormBefore, Quantity::AirPressure), Without(stormNow, Quantity::AirPressure)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_own.ExecuteSQL("DELETE FROM [Daten]");
        OpenManager();
        m_now += 60;
        ASSERT_EQ(Take(c.before), kNoWarning);
        m_now += 60;
        EXPECT_EQ(Take(c.now), c.expected);
    }
}

// The same rules with no value source, where the previous temperature
// comes from a stored row whose temperature is NULL.
TEST_P(MeasuredMissingTest, ANullTemperatureInTheTableFiresNoBlackIce) {
    m_configure = nullptr;
    Row previous = MissingRow(m_now - 60);
    previous.humidity = 95.0f;
    Insert(previous);
    OpenManager();
    EXPECT_EQ(Cycle({0, -1.5f, 1000.0f, 95.0f}), kNoWarning);
    EXPECT_FALSE(m_manager->CheckBlackIce());
}

// Without a value source the reader's values count: the row is today's,
// and the sources say where the reader's values come from.
TEST_P(MeasuredMissingTest, TheReadersSourcesFollowTheInterface) {
    struct Case {
        const char* name;
        std::int32_t interfaceSetting;
        ValueSource wind, rest;
    };
    const Case cases[] = {
        {"RANDOM", 0, ValueSource::Simulation, ValueSource::Simulation},
        {"COM1", 2, ValueSource::Station, ValueSource::Simulation},
    };
    m_configure = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_context.settings.m_Interface = c.interfaceSetting;
        m_manager.reset();
        m_manager = std::make_unique<CMeasuredDataManager>(m_context);
        m_manager->SetClock([this] { return m_now; });
        m_manager->Open();
        ASSERT_TRUE(m_manager->WaitIdle());
        m_manager->AutoProcessData();
        ASSERT_TRUE(m_manager->WaitIdle());
        QuantitySources expected;
        expected.fill(c.rest);
        for (const Quantity q :
             {Quantity::WindSpeed, Quantity::WindDirection, Quantity::WindFluctuation}) {
            expected[static_cast<std::size_t>(q)] = c.wind;
        }
        EXPECT_EQ(m_manager->CurrentSources(), expected);
        m_manager.reset();
    }
}

// A [Daten] made elsewhere whose value columns refuse NULL: opening alters
// it, the rows and their order stay, a missing value is then stored as
// NULL, and (SQLite) its index is there again.
TEST_P(MeasuredMissingTest, AnOldTableWhoseColumnsRefuseNullIsAltered) {
    const bool sqlite = GetParam() == Backend::Sqlite;
    m_manager.reset();
    m_set.reset();
    m_own.ExecuteSQL("DROP TABLE [Daten]");
    m_own.ExecuteSQL(
        std::string("CREATE TABLE [Daten] ([ID] ") +
        (sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY") +
        ", [Timestamp] TIMESTAMP NOT NULL, [Windrichtung] REAL NOT NULL, "
        "[Windschwankung] SMALLINT NOT NULL, [Windsgeschwindigkeit] REAL NOT NULL, "
        "[Temperatur] REAL NOT NULL, [Luftdruck] REAL NOT NULL, "
        "[Luftfeuchtigkeit] REAL NOT NULL, [Niederschlag] INTEGER NOT NULL DEFAULT 0)");
    m_own.ExecuteSQL("CREATE INDEX [Daten_Alt] ON [Daten] ([Luftdruck])");
    // Keys with a gap, so that a renumbering would show.
    m_own.ExecuteSQL(
        "INSERT INTO [Daten] ([ID], [Timestamp], [Windrichtung], [Windschwankung], "
        "[Windsgeschwindigkeit], [Temperatur], [Luftdruck], [Luftfeuchtigkeit], [Niederschlag]) "
        "VALUES (5, '2026-01-02 03:04:05', 90, 3, 12.5, -1.5, 1001, 80, 4)");
    m_own.ExecuteSQL(
        "INSERT INTO [Daten] ([ID], [Timestamp], [Windrichtung], [Windschwankung], "
        "[Windsgeschwindigkeit], [Temperatur], [Luftdruck], [Luftfeuchtigkeit], [Niederschlag]) "
        "VALUES (9, '2026-01-02 03:05:05', 180, 4, 13.5, -2.5, 1002, 81, 5)");
    // PostgreSQL's identity does not move for keys given by hand.
    if (!sqlite) m_own.ExecuteSQL("ALTER TABLE [Daten] ALTER COLUMN [ID] RESTART WITH 10");
    EXPECT_THROW(m_own.ExecuteSQL("INSERT INTO [Daten] ([Timestamp], [Windrichtung], "
                                  "[Windschwankung], [Windsgeschwindigkeit], [Temperatur], "
                                  "[Luftdruck], [Luftfeuchtigkeit]) VALUES ('2026-01-02 "
                                  "03:06:05', NULL, 1, 1, 1, 1, 1)"),
                 CDBException);

    // The test's own set opens first and alters the table; the manager then
    // finds nothing to alter.
    m_set = std::make_unique<CMesuredDataTab>(&m_own);
    m_set->Open();
    m_own.ExecuteSQL(
        "INSERT INTO [Daten] ([Timestamp], [Windrichtung], [Windschwankung], "
        "[Windsgeschwindigkeit], [Temperatur], [Luftdruck], [Luftfeuchtigkeit], "
        "[Niederschlag]) VALUES ('2026-01-02 03:06:05', NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL)");
    OpenManager();
    m_now += 60;
    ASSERT_EQ(Take(test::Uploaded(2.0, kNaN, 60.0, kNaN, 3.0, 4.0, kNaN)), kNoWarning);

    const std::vector<bool> none(7, false);
    EXPECT_EQ(NullColumns(),
              (std::vector<std::vector<bool>>{none,
                                              none,
                                              std::vector<bool>(7, true),
                                              {false, true, false, true, false, false, true}}));
    const std::vector<Row> rows = StoredRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].temperature, -1.5f);
    EXPECT_EQ(rows[1].temperature, -2.5f);
    EXPECT_EQ(rows[3].timestamp, m_now);
    // The keys stayed.
    m_own.ExecuteSQL("DELETE FROM [Daten] WHERE [ID] IN (5, 9)");
    EXPECT_EQ(StoredRows().size(), 2u);
    // The timestamp still refuses NULL; the index is there (a second one of
    // that name cannot be made).
    EXPECT_THROW(m_own.ExecuteSQL("INSERT INTO [Daten] ([Timestamp]) VALUES (NULL)"), CDBException);
    EXPECT_THROW(m_own.ExecuteSQL("CREATE INDEX [Daten_Alt] ON [Daten] ([Luftdruck])"),
                 CDBException);
    OpenManager();  // a second start finds nothing to alter
    EXPECT_EQ(m_manager->GetHistory().size(), 1u);
}

}  // namespace
}  // namespace ostrel
