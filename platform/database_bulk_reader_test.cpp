// CBulkReader against SQLite and PostgreSQL: the same rows and values as a
// record set over the same table and range, over many blocks and
// statements, NULLs included; and it creates nothing.
#include "platform/database_bulk_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/database.h"
#include "tests/support/database_fixture.h"
#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

using odbc::LocalFields;
using test::Backend;
using test::CSampleTab;

constexpr int kRows = 300;

// Zahl, Klein, Wert, Zeit (seconds since 1970; 0 for NULL) of one row.
using Values = std::tuple<std::int32_t, std::int32_t, float, std::int64_t>;

class BulkReaderTest : public test::DatabaseFixture {
protected:
    void SetUp() override {
        test::DatabaseFixture::SetUp();
        if (IsSkipped()) return;
        // Rows 1..300 by SQL, one a minute of the wall clock from
        // 2026-10-25 01:01 to 06:00, with NULL in [Klein] and [Wert]; then
        // rows through the set with every value in both passes of the
        // repeated hour, and a row with no date.
        CSampleTab set(&m_db);
        set.Open();
        const std::string minutes =
            GetParam() == Backend::Sqlite
                ? "datetime('2026-10-25 01:00:00', '+' || i || ' minutes')"
                : "TIMESTAMP '2026-10-25 01:00:00' + i * INTERVAL '1 minute'";
        m_db.ExecuteSQL(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows) + ") INSERT INTO [Sample] ([Zahl], [Zeit]) SELECT i, " + minutes +
            " FROM n");
        // 2026-10-25 00:00 UTC, 02:00 CEST: rows 20 minutes apart from
        // 02:20 CEST to 02:40 CET.
        constexpr std::int64_t kAutumn = 1'792'886'400;
        for (int i = 1; i <= 5; ++i) {
            set.AddNew();
            set.m_Zahl = -i * 1000;
            set.m_Klein = static_cast<std::uint8_t>(250 + i);
            set.m_Wert = -1.5f * static_cast<float>(i);
            set.m_Zeit = kAutumn + i * 20 * 60;
            set.Update();
        }
        m_db.ExecuteSQL("INSERT INTO [Sample] ([Zahl], [Klein], [Wert]) VALUES (7, 1, 2.5)");
    }

    // What the record set shows, row by row, with the range.
    std::vector<Values> FromSet(std::optional<LocalFields> from, std::optional<LocalFields> to,
                                long& count) {
        CSampleTab set(&m_db);
        set.SetLocalDateRange("[Zeit]", from, to);
        set.Open();
        count = set.GetRecordCount();
        std::vector<Values> rows;
        for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) {
            rows.emplace_back(set.m_Zahl, set.m_Klein, set.m_Wert, set.m_Zeit);
        }
        return rows;
    }

    // What the reader reads, block by block.
    std::vector<Values> FromReader(std::optional<LocalFields> from, std::optional<LocalFields> to,
                                   std::size_t block, std::size_t page, long& count,
                                   std::size_t& nulls) {
        CBulkReader reader(m_db, "[Sample]",
                           {{FieldKind::Int, "[Zahl]"},
                            {FieldKind::Byte, "[Klein]"},
                            {FieldKind::Single, "[Wert]"},
                            {FieldKind::Date, "[Zeit]"}},
                           block, page);
        reader.SetLocalDateRange("[Zeit]", from, to);
        reader.Open();
        count = reader.Count();
        std::vector<Values> rows;
        nulls = 0;
        odbc::LocalTimeCache toUtc;
        while (reader.Next()) {
            EXPECT_LE(reader.Rows(), block);
            for (std::size_t r = 0; r < reader.Rows(); ++r) {
                for (std::size_t c = 0; c < 4; ++c) nulls += reader.IsNull(c, r);
                rows.emplace_back(reader.Int(0, r), reader.Int(1, r), reader.Single(2, r),
                                  reader.IsNull(3, r) ? 0 : toUtc.ToUtc(reader.Date(3, r)));
            }
        }
        EXPECT_FALSE(reader.Next());  // stays at the end
        return rows;
    }

    test::ScopedTimeZone m_zone{"Europe/Berlin"};
};

INSTANTIATE_TEST_SUITE_P(Backends, BulkReaderTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

TEST_P(BulkReaderTest, ReadsWhatTheRecordSetShows) {
    struct Case {
        const char* what;
        std::optional<LocalFields> from, to;
        std::size_t rows;  // that the range holds
    };
    const Case cases[] = {
        {"every row", std::nullopt, std::nullopt, kRows + 6},
        {"the repeated hour's rows", LocalFields{2026, 10, 25, 2, 0, 0},
         LocalFields{2026, 10, 25, 2, 59, 59}, 60 + 5},
        {"from only", LocalFields{2026, 10, 25, 5, 0, 0}, std::nullopt, 61},
        {"to only", std::nullopt, LocalFields{2026, 10, 25, 1, 10, 0}, 10},
        {"no row", LocalFields{2030, 1, 1, 0, 0, 0}, std::nullopt, 0},
    };
    // Blocks within a statement, statements that end within a block, one
    // row at a time, and the sizes of the program.
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {7, 20}, {16, 16}, {1, 1}, {CBulkReader::kBlockRows, CBulkReader::kPageRows}};
    for (const Case& c : cases) {
        long setCount = 0;
        const std::vector<Values> expected = FromSet(c.from, c.to, setCount);
        ASSERT_EQ(expected.size(), c.rows) << c.what;
        for (const auto& [block, page] : sizes) {
            SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block) + ", page " +
                         std::to_string(page));
            long count = 0;
            std::size_t nulls = 0;
            EXPECT_EQ(FromReader(c.from, c.to, block, page, count, nulls), expected);
            EXPECT_EQ(count, setCount);
            // The rows written by SQL have NULL in two columns, the last
            // row in its date.
            if (c.from == std::nullopt && c.to == std::nullopt) {
                EXPECT_EQ(nulls, 2u * kRows + 1);
            }
        }
    }
}

TEST_P(BulkReaderTest, CreatesNothingAndTakesOnlyADateColumnForTheRange) {
    CBulkReader missing(m_db, "[Missing]", {{FieldKind::Int, "[Zahl]"}});
    EXPECT_THROW(missing.Open(), CDBException);
    EXPECT_THROW(m_db.ExecuteSQL("SELECT 1 FROM [Missing]"), CDBException);

    CBulkReader wrong(m_db, "[Sample]", {{FieldKind::Int, "[Zahl]"}, {FieldKind::Date, "[Zeit]"}});
    wrong.SetLocalDateRange("[Zahl]", LocalFields{2026, 1, 1, 0, 0, 0}, std::nullopt);
    EXPECT_THROW(wrong.Open(), std::invalid_argument);
    EXPECT_FALSE(wrong.Next());
}

}  // namespace
}  // namespace ostrel

// Float texts as the two drivers give them (SQLite's "%.16g" of a double,
// PostgreSQL's float4 text, their words for the non-finite values) read as
// strtod and a cast to float read them.
TEST(ParseFloatText, ReadsAsStrtodAndACastToFloat) {
    const char* const texts[] = {
        "0",
        "-0",
        "12.5",
        "12.300000190734863",
        "1013.25",
        "-3.4028234663852886e+38",
        "3.40282e+38",
        "1e39",
        "1e400",
        "-1e400",
        "1e-400",
        "1.401298464324817e-45",
        "Inf",
        "-Inf",
        "inf",
        "Infinity",
        "-Infinity",
        "NaN",
        " 12.5",
        "+7",
        "",
        "x",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const float expected = static_cast<float>(std::strtod(text, nullptr));
        const float parsed = ostrel::ParseFloatText(text);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(parsed));
        } else {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(parsed), std::bit_cast<std::uint32_t>(expected));
        }
    }
}
