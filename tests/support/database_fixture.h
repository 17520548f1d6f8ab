// CSampleTab, a record set with one column of every kind, and
// DatabaseFixture, which runs a test on a fresh database of each backend:
// an SQLite file through the SQLite3 ODBC driver, and a fresh PostgreSQL
// database when the run has a test server (skipped when it has none; a
// failure when the test command said it started one). One thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/database.h"
#include "tests/support/pg_database.h"
#include "tests/support/temp_env.h"

namespace ostrel::test {

class CSampleTab : public CRecordset {
public:
    explicit CSampleTab(CDatabase* db, std::string table = "[Sample]")
        : CRecordset(db), m_table(std::move(table)) {}

    std::string m_Name;
    std::int32_t m_Zahl = 0;
    std::uint8_t m_Klein = 0;
    float m_Wert = 0;
    std::int64_t m_Zeit = 0;

protected:
    std::string GetDefaultSQL() override { return m_table; }
    void DoFieldExchange(CFieldExchange* pFX) override {
        RFX_Text(pFX, "[Name]", m_Name);
        RFX_Int(pFX, "[Zahl]", m_Zahl);
        RFX_Byte(pFX, "[Klein]", m_Klein);
        RFX_Single(pFX, "[Wert]", m_Wert);
        RFX_Date(pFX, "[Zeit]", m_Zeit);
    }

private:
    std::string m_table;
};

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

class DatabaseFixture : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            m_connect = SqliteConnect(m_env.Path("data/test.sqlite"));
        } else {
            m_connect = FreshPostgresDatabase();
            if (m_connect.empty()) GTEST_SKIP() << "no PostgreSQL test server";
        }
        m_db.OpenEx(m_connect);
    }

    // Appends rows whose [Zahl] runs from 1 to count in one statement.
    void Fill(int count, const std::string& table = "[Sample]") {
        CSampleTab create(&m_db, table);
        create.Open();
        create.Close();
        m_db.ExecuteSQL(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count) + ") INSERT INTO " + table +
            " ([Name], [Zahl]) SELECT 'row', i FROM n");
    }

    static void Append(CSampleTab& set, const std::string& name, std::int32_t zahl) {
        set.AddNew();
        set.m_Name = name;
        set.m_Zahl = zahl;
        set.Update();
    }

    TempEnv m_env;
    std::string m_connect;
    CDatabase m_db;
};

}  // namespace ostrel::test
