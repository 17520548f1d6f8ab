#include "server/measurement/measured_data_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "tests/support/pg_database.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::pair<std::string, int>>;

// A server context with the test's connect string and settings that records
// every log line.
class RecordingContext : public IServerContext {
public:
    void Log(const std::string& message, int priority) override {
        lines.emplace_back(message, priority);
    }
    std::string GetLoginUserName() const override { return {}; }
    DBConnectStrings GetDBConnectStrings() const override {
        DBConnectStrings strings;
        strings.wertDB = wertDB;
        return strings;
    }
    MeasurementSettings GetMeasurementSettings() const override { return settings; }

    std::string wertDB;
    MeasurementSettings settings;
    Lines lines;
};

// One row of [Daten] as the tests write and read it.
struct Row {
    std::int64_t timestamp = 0;
    float windSpeed = 0;
    float temperature = 0;
    float airPressure = 0;
    float humidity = 0;
    std::int32_t precipitation = 0;
    float windDirection = 0;
    std::uint8_t windFluctuation = 0;
};

// The values the reader holds; the reader is never started in these tests.
struct Current {
    float windSpeed = 0;
    float temperature = 10.0f;
    float airPressure = 1000.0f;
    float humidity = 50.0f;
    std::int32_t precipitation = 0;
    float windDirection = 0;
    float windFluctuation = 0;
};

const Lines kCurrentDataLines = {{"GetCurrentData gestartet...", 4},
                                 {"Begin Min/Max-Berechnung...", 4},
                                 {"Ende Min/Max-Berechnung...", 4}};

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

enum class Backend { Sqlite, Postgres };

class MeasuredDataManagerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            m_context.wertDB = test::FreshPostgresDatabase();
            if (m_context.wertDB.empty()) GTEST_SKIP() << "no PostgreSQL in this run";
        } else {
            m_context.wertDB = test::SqliteConnect(m_env.Path("data/WertDB.db"));
        }
        m_context.settings.m_Interface = 1;  // "Maske": the reader stays idle
        m_manager = std::make_unique<CMeasuredDataManager>(m_context);
        m_manager->SetClock([this] { return m_now; });
        m_manager->Open();
        ASSERT_EQ(m_boxes.Boxes(),
                  (std::vector<MessageBoxRequest>{
                      {"Option not supported!!", ApplicationName(), MbIcon::Warning}}));
        m_boxes.Clear();
        m_own.OpenEx(m_context.wertDB);
        m_set = std::make_unique<CMesuredDataTab>(&m_own);
        m_set->Open();
    }

    void Insert(const Row& row) {
        m_set->AddNew();
        m_set->m_Timestamp = row.timestamp;
        m_set->m_Windsgeschwindigkeit = row.windSpeed;
        m_set->m_Temperatur = row.temperature;
        m_set->m_Luftdruck = row.airPressure;
        m_set->m_Luftfeuchtigkeit = row.humidity;
        m_set->m_Niederschlag = row.precipitation;
        m_set->m_Windrichtung = row.windDirection;
        m_set->m_Windschwankung = row.windFluctuation;
        m_set->Update();
    }

    Row Newest() {
        m_set->Close();
        m_set->Open();
        m_set->MoveLast();
        EXPECT_FALSE(m_set->IsBOF());
        return {m_set->m_Timestamp,    m_set->m_Windsgeschwindigkeit, m_set->m_Temperatur,
                m_set->m_Luftdruck,    m_set->m_Luftfeuchtigkeit,     m_set->m_Niederschlag,
                m_set->m_Windrichtung, m_set->m_Windschwankung};
    }

    void SetCurrent(const Current& c) {
        CSerialReader& reader = m_manager->GetReader();
        reader.SetWindSpeed(c.windSpeed);
        reader.SetTemperature(c.temperature);
        reader.SetAirPressure(c.airPressure);
        reader.SetHumidity(c.humidity);
        reader.SetPrecipitation(c.precipitation);
        reader.SetWindDirection(c.windDirection);
        reader.SetWindFluctuation(c.windFluctuation);
    }

    int Cycle(const Current& c) {
        SetCurrent(c);
        m_context.lines.clear();
        return m_manager->AutoProcessData();
    }

    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    RecordingContext m_context;
    std::int64_t m_now = static_cast<std::int64_t>(std::time(nullptr));
    std::unique_ptr<CMeasuredDataManager> m_manager;
    CDatabase m_own;  // the test's own connection to the same database
    std::unique_ptr<CMesuredDataTab> m_set;
};

INSTANTIATE_TEST_SUITE_P(Backends, MeasuredDataManagerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST_P(MeasuredDataManagerTest, AnEmptyTableGivesTheCurrentValuesAndTheStartValues) {
    SetCurrent({12.5f, -3.25f, 1013.0f, 66.0f, 7, 270.0f, 3.9f});
    m_context.lines.clear();
    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetWindSpeed(), 12.5f);
    EXPECT_EQ(data->GetTemperature(), -3.25f);
    EXPECT_EQ(data->GetAirPressure(), 1013.0f);
    EXPECT_EQ(data->GetHumidity(), 66.0f);
    EXPECT_EQ(data->GetPrecipitation(), 7);
    EXPECT_EQ(data->GetWindDirection(), 270.0f);
    EXPECT_EQ(data->GetWindFluctuation(), 3);
    for (float min : {data->GetWindSpeedMin(), data->GetTemperatureMin(), data->GetAirPressureMin(),
                      data->GetHumidityMin()}) {
        EXPECT_EQ(min, 500000.0f);
    }
    EXPECT_EQ(data->GetPrecipitationMin(), 500000);
    for (float max : {data->GetWindSpeedMax(), data->GetTemperatureMax(), data->GetAirPressureMax(),
                      data->GetHumidityMax()}) {
        EXPECT_EQ(max, 0.0f);
    }
    EXPECT_EQ(data->GetPrecipitationMax(), 0);
    EXPECT_EQ(m_context.lines, kCurrentDataLines);
}

TEST_P(MeasuredDataManagerTest, WalksTheLastDayUpToARowExactlyAtTheWindowStart) {
    Insert({m_now - 10, 99.0f, 99.0f, 9999.0f, 99.0f, 999});      // inserted before the old row
    Insert({m_now - 86401, 200.0f, -30.0f, 2000.0f, 1.0f, 900});  // one second too old
    Insert({m_now - 86400, 5.0f, 1.0f, 1000.0f, 40.0f, 3});       // exactly at the start
    Insert({m_now - 3600, 7.0f, -2.0f, 1020.0f, 80.0f, 9});
    Insert({m_now, 6.0f, 4.0f, 990.0f, 60.0f, 5});
    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetWindSpeedMin(), 5.0f);
    EXPECT_EQ(data->GetWindSpeedMax(), 7.0f);
    EXPECT_EQ(data->GetTemperatureMin(), -2.0f);
    EXPECT_EQ(data->GetTemperatureMax(), 4.0f);
    EXPECT_EQ(data->GetAirPressureMin(), 990.0f);
    EXPECT_EQ(data->GetAirPressureMax(), 1020.0f);
    EXPECT_EQ(data->GetHumidityMin(), 40.0f);
    EXPECT_EQ(data->GetHumidityMax(), 80.0f);
    EXPECT_EQ(data->GetPrecipitationMin(), 3);
    EXPECT_EQ(data->GetPrecipitationMax(), 9);
}

TEST_P(MeasuredDataManagerTest, RowsOlderThanADayGiveTheStartValues) {
    Insert({m_now - 200000, 5.0f, 1.0f, 1000.0f, 40.0f, 3});
    Insert({m_now - 86401, 6.0f, 2.0f, 1001.0f, 41.0f, 4});
    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetWindSpeedMin(), 500000.0f);
    EXPECT_EQ(data->GetHumidityMin(), 500000.0f);
    EXPECT_EQ(data->GetPrecipitationMin(), 500000);
    EXPECT_EQ(data->GetAirPressureMax(), 0.0f);
    EXPECT_EQ(data->GetPrecipitationMax(), 0);
}

TEST_P(MeasuredDataManagerTest, AMaximumNeverFallsBelowZero) {
    Insert({m_now - 60, 0.0f, -5.0f, 0.0f, 0.0f, -2});
    Insert({m_now, 0.0f, -7.5f, 0.0f, 0.0f, -1});
    const auto data = m_manager->GetCurrentData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetTemperatureMin(), -7.5f);
    EXPECT_EQ(data->GetTemperatureMax(), 0.0f);
    EXPECT_EQ(data->GetPrecipitationMin(), -2);
    EXPECT_EQ(data->GetPrecipitationMax(), 0);
}

TEST_P(MeasuredDataManagerTest, StoresOneRowOfTheReadersValuesPerCycle) {
    EXPECT_EQ(Cycle({12.5f, -3.25f, 1013.0f, 66.0f, 7, 270.0f, 300.7f}), 0);
    const Row row = Newest();
    EXPECT_EQ(row.timestamp, m_now);
    EXPECT_EQ(row.windSpeed, 12.5f);
    EXPECT_EQ(row.temperature, -3.25f);
    EXPECT_EQ(row.airPressure, 1013.0f);
    EXPECT_EQ(row.humidity, 66.0f);
    EXPECT_EQ(row.precipitation, 7);
    EXPECT_EQ(row.windDirection, 270.0f);
    EXPECT_EQ(row.windFluctuation, 44);  // 300 truncated, low 8 bits
    EXPECT_EQ(m_set->GetRecordCount(), 1);
}

TEST_P(MeasuredDataManagerTest, TruncatesTheFluctuationToItsLowByte) {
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
    EXPECT_EQ(Cycle({}), 0);
    EXPECT_EQ(
        m_context.lines,
        Concat({{{"AutoProcessData gestartet...", 4}, {"Neuer Messwert-Datensatz eingefügt", 4}},
                kCurrentDataLines,
                kCurrentDataLines,
                {{"Keine Warnungen festgestellt", 4}}}));
}

struct BlackIceCase {
    float previous;
    float temperature;
    float humidity;
    int expected;
};

TEST_P(MeasuredDataManagerTest, BlackIceNeedsHumidityFrostAndAFallingTemperature) {
    const std::vector<BlackIceCase> cases = {
        {-1.0f, -1.5f, 95.0f, 1}, {-1.5f, -1.5f, 95.0f, 0}, {-1.0f, -1.5f, 89.9f, 0},
        {-1.0f, -1.5f, 90.0f, 1}, {1.0f, 0.0f, 95.0f, 0},   {0.5f, -0.5f, 100.0f, 1},
        {-3.0f, -2.0f, 95.0f, 0},
    };
    for (const BlackIceCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.previous << " -> " << c.temperature << " at " << c.humidity);
        ASSERT_EQ(Cycle({0, c.previous, 1000.0f, 50.0f}), 0);
        m_now += 60;
        EXPECT_EQ(Cycle({0, c.temperature, 1000.0f, c.humidity}), c.expected);
        m_now += 60;
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(MeasuredDataManagerTest, BlackIceWithOnlyOneStoredRowAnswersNo) {
    EXPECT_EQ(Cycle({0, -1.5f, 1000.0f, 95.0f}), 0);
    EXPECT_FALSE(m_manager->CheckBlackIce());
}

TEST_P(MeasuredDataManagerTest, BlackIceIsLoggedAndStormIsThenNotChecked) {
    Cycle({0, -1.0f, 1015.0f, 50.0f});
    m_now += 60;
    EXPECT_EQ(Cycle({70.0f, -1.5f, 1000.0f, 95.0f}), 1);  // a storm too
    EXPECT_EQ(
        m_context.lines,
        Concat({{{"AutoProcessData gestartet...", 4}, {"Neuer Messwert-Datensatz eingefügt", 4}},
                kCurrentDataLines,
                {{"Glatteiswarnung festgestellt", 4}}}));
}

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
    Insert({m_now - 86400, 0.0f, 10.0f, 1015.0f, 50.0f, 0});
    EXPECT_EQ(Cycle({70.0f, 10.0f, 1000.0f, 50.0f}), 2);
    EXPECT_EQ(
        m_context.lines,
        Concat({{{"AutoProcessData gestartet...", 4}, {"Neuer Messwert-Datensatz eingefügt", 4}},
                kCurrentDataLines,
                kCurrentDataLines,
                {{"Sturmwarnung festgestellt", 4}}}));
}

TEST_P(MeasuredDataManagerTest, SimulatedValuesNeverRaiseAWarning) {
    CSerialReader& reader = m_manager->GetReader();
    reader.SetSimulationPeriod(1ms);
    reader.Start(4, 19200, 2, 0, 8);
    for (int i = 0; i < 20; ++i) {
        m_now += 60;
        EXPECT_EQ(m_manager->AutoProcessData(), 0);
    }
    reader.Stop();
}

TEST_P(MeasuredDataManagerTest, ADatabaseFailureIsLoggedWithStateThenError) {
    m_set->Close();
    m_own.ExecuteSQL("ALTER TABLE [Daten] RENAME TO [Weg]");
    const auto check = [&](const std::string& text) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.rfind("DB-Exception: \"State:", 0), 0u);
        EXPECT_NE(text.find(",Native:"), std::string::npos);
        EXPECT_NE(text.find("\" \""), std::string::npos);
        EXPECT_EQ(text.back(), '"');
    };

    m_context.lines.clear();
    EXPECT_EQ(m_manager->GetCurrentData(), nullptr);
    ASSERT_EQ(m_context.lines.size(), 3u);
    EXPECT_EQ(m_context.lines[1], Lines::value_type("Begin Min/Max-Berechnung...", 4));
    EXPECT_EQ(m_context.lines[2].second, 2);
    check(m_context.lines[2].first);

    const int result = Cycle({});
    EXPECT_TRUE(result != 0 && result != 1 && result != 2) << result;
    ASSERT_EQ(m_context.lines.size(), 2u);
    EXPECT_EQ(m_context.lines[1].second, 2);
    check(m_context.lines[1].first);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// ------------------------------------------------ without an open measured-value set

class MeasuredDataManagerClosedTest : public ::testing::Test {
protected:
    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    RecordingContext m_context;
};

TEST_F(MeasuredDataManagerClosedTest, WithoutOpenNothingIsReadOrStored) {
    CMeasuredDataManager manager(m_context);
    EXPECT_EQ(manager.GetCurrentData(), nullptr);
    const int result = manager.AutoProcessData();
    EXPECT_TRUE(result != 0 && result != 1 && result != 2) << result;
    EXPECT_FALSE(manager.CheckBlackIce());
    EXPECT_FALSE(manager.CheckStorm());
    const Lines notOpen = {{"GetCurrentData gestartet...", 4},
                           {"Messwert-Tabelle nicht geöffnet!", 2}};
    EXPECT_EQ(
        m_context.lines,
        Concat({notOpen,
                {{"AutoProcessData gestartet...", 4}, {"Messwert-Tabelle nicht geöffnet!", 2}},
                notOpen,
                notOpen}));
}

TEST_F(MeasuredDataManagerClosedTest, AFailedOpenShowsTheDatabaseErrorAndStartsNoReader) {
    m_context.wertDB = "DRIVER=NoSuchOstrelDriver;Database=x;";
    m_context.settings.m_Interface = 0;
    CMeasuredDataManager manager(m_context);
    manager.Open();
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, MbIcon::Warning);
    EXPECT_EQ(boxes[0].caption, ApplicationName());
    EXPECT_EQ(boxes[0].text.rfind("DB-Exception: ", 0), 0u) << boxes[0].text;
    const std::size_t split = boxes[0].text.find(" \n State:");
    EXPECT_NE(split, std::string::npos) << boxes[0].text;
    EXPECT_GT(split, std::string("DB-Exception: ").size());  // the driver's message first

    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(manager.GetReader().GetInterface(), -1);
    EXPECT_EQ(manager.GetReader().GetPrecipitation(), 0);
    EXPECT_EQ(manager.GetCurrentData(), nullptr);
    EXPECT_EQ(m_context.lines.back(), Lines::value_type("Messwert-Tabelle nicht geöffnet!", 2));
}

struct InterfaceCase {
    std::int32_t setting;
    int readerIndex;
    bool supported;
};

TEST_F(MeasuredDataManagerClosedTest, MapsTheInterfaceSettingToTheReader) {
    // COM1 and COM2 lead to a device that is not there.
    const std::filesystem::path dir = m_env.Path("config/Ostrel/dosdevices");
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(m_env.Path("none"), dir / "com1");
    std::filesystem::create_symlink(m_env.Path("none"), dir / "com2");
    const std::vector<InterfaceCase> cases = {{0, 4, true},   {1, -1, false}, {2, 0, true},
                                              {3, 1, true},   {4, -1, false}, {-1, -1, false},
                                              {99, -1, false}};
    for (const InterfaceCase& c : cases) {
        SCOPED_TRACE(c.setting);
        m_boxes.Clear();
        m_context.wertDB = test::SqliteConnect(m_env.Path("data/WertDB.db"));
        m_context.settings.m_Interface = c.setting;
        CMeasuredDataManager manager(m_context);
        manager.Open();
        EXPECT_EQ(manager.GetReader().GetInterface(), c.readerIndex);
        const auto texts = m_boxes.Texts();
        const bool warned =
            std::find(texts.begin(), texts.end(), "Option not supported!!") != texts.end();
        EXPECT_EQ(warned, !c.supported);
        if (c.setting == 0) {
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
            EXPECT_EQ(manager.GetReader().GetPrecipitation(), 0);
        }
    }
}

}  // namespace
}  // namespace ostrel
