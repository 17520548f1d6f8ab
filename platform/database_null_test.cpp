// Columns bound with a NULL flag: NULL written and read back through adds,
// edits and both walking directions, a NULL in a column bound without a
// flag reading as 0, and a table made elsewhere whose such columns refuse
// NULL altered when the set opens (SQLite: rebuilt with its rows in order).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"
#include "tests/support/database_fixture.h"

namespace ostrel {
namespace {

using test::Backend;
using test::BackendName;

class CNullableTab : public CRecordset {
public:
    explicit CNullableTab(CDatabase* db) : CRecordset(db) {}
    std::int32_t m_Zahl = 0;
    std::uint8_t m_Klein = 0;
    float m_Wert = 0;
    std::int32_t m_Fest = 0;
    bool m_ZahlNull = false, m_KleinNull = false, m_WertNull = false;

protected:
    std::string GetDefaultSQL() override { return "[Nullable]"; }
    void DoFieldExchange(CFieldExchange* pFX) override {
        RFX_Int(pFX, "[Zahl]", m_Zahl, m_ZahlNull);
        RFX_Byte(pFX, "[Klein]", m_Klein, m_KleinNull);
        RFX_Single(pFX, "[Wert]", m_Wert, m_WertNull);
        RFX_Int(pFX, "[Fest]", m_Fest);
    }
};

// A row as the set holds it; nothing for NULL.
struct Values {
    std::optional<std::int32_t> zahl;
    std::optional<int> klein;
    std::optional<float> wert;
    std::int32_t fest = 0;
    bool operator==(const Values&) const = default;
};

Values Current(const CNullableTab& set) {
    Values v;
    if (!set.m_ZahlNull) v.zahl = set.m_Zahl;
    if (!set.m_KleinNull) v.klein = set.m_Klein;
    if (!set.m_WertNull) v.wert = set.m_Wert;
    v.fest = set.m_Fest;
    return v;
}

void Assign(CNullableTab& set, const Values& v) {
    set.m_ZahlNull = !v.zahl, set.m_Zahl = v.zahl.value_or(77);
    set.m_KleinNull = !v.klein, set.m_Klein = static_cast<std::uint8_t>(v.klein.value_or(77));
    set.m_WertNull = !v.wert, set.m_Wert = v.wert.value_or(77.0f);
    set.m_Fest = v.fest;
}

std::vector<Values> Forward(CNullableTab& set) {
    std::vector<Values> rows;
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) rows.push_back(Current(set));
    return rows;
}

std::vector<Values> Backward(CNullableTab& set) {
    std::vector<Values> rows;
    for (set.MoveLast(); !set.IsBOF(); set.MovePrev()) rows.insert(rows.begin(), Current(set));
    return rows;
}

using DatabaseNullTest = test::DatabaseFixture;

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseNullTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

TEST_P(DatabaseNullTest, NullIsWrittenAndReadBackThroughAddsAndEdits) {
    std::vector<Values> rows = {
        {1, 2, 3.5f, 4},
        {std::nullopt, 2, 3.5f, 5},
        {1, std::nullopt, std::nullopt, 6},
        {std::nullopt, std::nullopt, std::nullopt, 7},
        {0, 0, 0.0f, 0},  // zeros are values, not NULL
    };
    {
        CNullableTab set(&m_db);
        set.Open();
        for (const Values& v : rows) {
            set.AddNew();
            Assign(set, v);
            set.Update();
        }
        // Edits: a value becomes NULL, NULL becomes a value.
        set.MoveFirst();
        set.Edit();
        Assign(set, {std::nullopt, 2, std::nullopt, 4});
        set.Update();
        set.MoveLast();
        set.MovePrev();
        set.Edit();
        Assign(set, {-9, 255, -0.25f, 7});
        set.Update();
    }
    rows[0] = {std::nullopt, 2, std::nullopt, 4};
    rows[3] = {-9, 255, -0.25f, 7};

    CNullableTab set(&m_db);
    set.Open();
    EXPECT_EQ(Forward(set), rows);
    EXPECT_EQ(Backward(set), rows);
    // A NULL in a column bound without a flag reads as 0.
    m_db.ExecuteSQL("UPDATE [Nullable] SET [Fest] = NULL");
    set.Close();
    set.Open();
    for (const Values& v : Forward(set)) EXPECT_EQ(v.fest, 0);
}

TEST_P(DatabaseNullTest, ATableWhoseColumnsRefuseNullIsAlteredWithItsRowsInOrder) {
    const bool sqlite = GetParam() == Backend::Sqlite;
    // No key column of ours: SQLite walks it by its row ids, which the
    // rebuild keeps (a gap shows a renumbering); PostgreSQL adds the key.
    m_db.ExecuteSQL(
        "CREATE TABLE [Nullable] ([Zahl] INTEGER NOT NULL, [Klein] SMALLINT NOT NULL, "
        "[Wert] REAL NOT NULL DEFAULT 1.5, [Fest] INTEGER NOT NULL)");
    for (const int i : {3, 1, 2}) {
        const std::string n = std::to_string(i);
        m_db.ExecuteSQL(std::string("INSERT INTO [Nullable] (") + (sqlite ? "rowid, " : "") +
                        "[Zahl], [Klein], [Wert], [Fest]) VALUES (" + (sqlite ? n + "0, " : "") +
                        n + ", " + n + ", " + n + ", " + n + ")");
    }
    if (sqlite) m_db.ExecuteSQL("DELETE FROM [Nullable] WHERE rowid = 20");

    CNullableTab set(&m_db);
    set.Open();
    set.AddNew();
    Assign(set, {std::nullopt, std::nullopt, std::nullopt, 9});
    set.Update();
    const std::vector<Values> expected =
        sqlite ? std::vector<Values>{{1, 1, 1.0f, 1}, {3, 3, 3.0f, 3}, {}}
               : std::vector<Values>{{3, 3, 3.0f, 3}, {1, 1, 1.0f, 1}, {2, 2, 2.0f, 2}, {}};
    std::vector<Values> withFest = expected;
    withFest.back().fest = 9;
    set.Close();
    set.Open();
    EXPECT_EQ(Forward(set), withFest);
    // What was not bound with a flag still refuses NULL; the default stays.
    EXPECT_THROW(m_db.ExecuteSQL("INSERT INTO [Nullable] ([Zahl]) VALUES (1)"), CDBException);
    m_db.ExecuteSQL("INSERT INTO [Nullable] ([Zahl], [Klein], [Fest]) VALUES (1, 1, 1)");
    set.Close();
    set.Open();
    set.MoveLast();
    EXPECT_EQ(Current(set), (Values{1, 1, 1.5f, 1}));
}

}  // namespace
}  // namespace ostrel
