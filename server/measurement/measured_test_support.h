// Test helpers of the measured-data manager's tests: a recording server
// context, the rows and reader values the tests write, and a fixture that
// runs a manager against a fresh [Daten] on SQLite or PostgreSQL with a
// connection of its own beside it. Header-only; used by the *_test.cpp files
// of this folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/database.h"
#include "platform/message_box.h"
#include "server/context/server_context.h"
#include "server/measurement/measured_data_manager.h"
#include "server/measurement/mesured_data_tab.h"
#include "tests/support/pg_database.h"
#include "tests/support/temp_env.h"

namespace ostrel::test {

using Lines = std::vector<std::pair<std::string, int>>;

// A server context with the test's connect string and settings that records
// every log line.
class MeasuredContext : public IServerContext {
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
using Row = MeasuredRow;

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

// All seventeen values of a CMeasuredData, in wire order.
inline std::vector<double> Values(const CMeasuredData& d) {
    const auto all = [](auto... v) { return std::vector<double>{static_cast<double>(v)...}; };
    return all(d.GetWindDirection(), d.GetWindFluctuation(), d.GetWindSpeed(), d.GetTemperature(),
               d.GetAirPressure(), d.GetHumidity(), d.GetPrecipitation(), d.GetWindSpeedMin(),
               d.GetTemperatureMin(), d.GetAirPressureMin(), d.GetHumidityMin(),
               d.GetPrecipitationMin(), d.GetWindSpeedMax(), d.GetTemperatureMax(),
               d.GetAirPressureMax(), d.GetHumidityMax(), d.GetPrecipitationMax());
}

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// A manager on a fresh measured-value database, with the interface "Maske"
// (the reader stays idle and the tests set its values) and a clock the test
// sets; m_set is the test's own set on the same table.
class MeasuredFixture : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            m_context.wertDB = test::FreshPostgresDatabase();
            if (m_context.wertDB.empty()) GTEST_SKIP() << "no PostgreSQL in this run";
        } else {
            // A lock held elsewhere fails a write after 100 ms.
            m_context.wertDB = test::SqliteConnect(SqliteFile()) + "Timeout=100;";
        }
        m_context.settings.m_Interface = 1;
        m_own.OpenEx(m_context.wertDB);
        m_set = std::make_unique<CMesuredDataTab>(&m_own);
        m_set->Open();
        OpenManager();
    }

    void TearDown() override {
        m_manager.reset();
        m_set.reset();
    }

    std::string SqliteFile() const { return m_env.Path("WertDB.db"); }

    // A new manager on the table as it is now (what a restart sees).
    void OpenManager() {
        m_manager.reset();
        m_manager = std::make_unique<CMeasuredDataManager>(m_context);
        m_manager->SetClock([this] { return m_now; });
        if (m_configure) m_configure(*m_manager);
        m_manager->Open();
        // Its worker has opened the table and loaded the last 24 hours.
        ASSERT_TRUE(m_manager->WaitIdle());
        ASSERT_TRUE(m_manager->IsLoaded());
        ASSERT_EQ(m_boxes.Boxes(),
                  (std::vector<MessageBoxRequest>{
                      {"Option not supported!!", ApplicationName(), MbIcon::Warning}}));
        m_boxes.Clear();
        m_context.lines.clear();
    }

    void Insert(const Row& row) {
        m_set->AddNew();
        m_set->SetRow(row);
        m_set->Update();
    }

    // Many rows through the test's own connection, without waiting for the
    // disk after each.
    void InsertMany(const std::vector<Row>& rows) {
        if (GetParam() == Backend::Sqlite) m_own.ExecuteSQL("PRAGMA synchronous = OFF");
        for (const Row& row : rows) Insert(row);
    }

    // Every row of [Daten], oldest first, read anew.
    std::vector<Row> StoredRows() {
        m_set->Close();
        m_set->Open();
        std::vector<Row> rows;
        for (; !m_set->IsEOF(); m_set->MoveNext()) rows.push_back(m_set->GetRow());
        return rows;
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

    // One cycle; then its row has been handed to the worker and the worker
    // has logged what became of it (after the cycle's own lines).
    int Cycle(const Current& c) {
        SetCurrent(c);
        m_context.lines.clear();
        const int result = m_manager->AutoProcessData();
        EXPECT_TRUE(m_manager->WaitIdle());
        return result;
    }

    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    MeasuredContext m_context;
    std::int64_t m_now = static_cast<std::int64_t>(std::time(nullptr));
    CDatabase m_own;  // the test's own connection to the same database
    std::unique_ptr<CMesuredDataTab> m_set;
    std::unique_ptr<CMeasuredDataManager> m_manager;
    // Runs on each new manager before it opens (e.g. to give it a value source).
    std::function<void(CMeasuredDataManager&)> m_configure;
};

}  // namespace ostrel::test
