// The history's instants on the nights the clocks change: rows stored as
// wall-clock times come back with instants that increase strictly, the
// second pass of the repeated autumn hour with the later ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/measurement/history_instants.h"
#include "server/measurement/measured_test_support.h"
#include "server/web/web_snapshot.h"
#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

using test::Backend;

constexpr std::int64_t kHour = 3600;

std::int64_t Utc(int year, int month, int day, int hour, int minute = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return static_cast<std::int64_t>(timegm(&tm));
}

// "YYYY-MM-DD HH:MM:SS" of an instant shifted by offset seconds.
std::string WallText(std::int64_t instant, std::int64_t offset) {
    const std::time_t shifted = static_cast<std::time_t>(instant + offset);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// A night in Berlin: rows every five minutes from `first` to `last` (UTC);
// Berlin's offset is `offsetBefore` before `change` and `offsetAfter` from it.
struct Night {
    const char* name;
    std::int64_t first;
    std::int64_t last;
    std::int64_t change;
    std::int64_t offsetBefore;
    std::int64_t offsetAfter;

    std::vector<std::int64_t> Instants() const {
        std::vector<std::int64_t> instants;
        for (std::int64_t t = first; t <= last; t += 300) instants.push_back(t);
        return instants;
    }
    std::int64_t OffsetAt(std::int64_t t) const { return t < change ? offsetBefore : offsetAfter; }
};

// 2026: the clocks go forward on 29 March and back on 25 October at 01:00 UTC.
const Night kNights[] = {
    // 01:30 CEST to 03:30 CET: 02:00 to 02:55 twice.
    {"autumn", Utc(2026, 10, 24, 23, 30), Utc(2026, 10, 25, 2, 30), Utc(2026, 10, 25, 1), 2 * kHour,
     kHour},
    // 01:30 CET to 03:30 CEST: 02:00 to 02:55 never.
    {"spring", Utc(2026, 3, 29, 0, 30), Utc(2026, 3, 29, 1, 30), Utc(2026, 3, 29, 1), kHour,
     2 * kHour},
    {"summer day", Utc(2026, 7, 14, 23, 30), Utc(2026, 7, 15, 1, 30), 0, 2 * kHour, 2 * kHour},
};

std::vector<std::int64_t> TimesOf(const std::vector<CHistoryEntry>& history) {
    std::vector<std::int64_t> times;
    for (const CHistoryEntry& entry : history) times.push_back(entry.m_Time);
    return times;
}

bool StrictlyIncreasing(const std::vector<std::int64_t>& times) {
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] <= times[i - 1]) return false;
    }
    return true;
}

class HistoryNightTest : public test::MeasuredFixture {
protected:
    test::ScopedTimeZone m_zone{"Europe/Berlin"};
};

INSTANTIATE_TEST_SUITE_P(Backends, HistoryNightTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

// Rows written by another program as wall-clock texts, in the order they
// were measured; the server reads them at its start.
TEST_P(HistoryNightTest, RowsStoredAsWallClockTextsGetTheirInstants) {
    for (const Night& night : kNights) {
        SCOPED_TRACE(night.name);
        m_own.ExecuteSQL("DELETE FROM [Daten]");
        const std::vector<std::int64_t> instants = night.Instants();
        for (std::size_t i = 0; i < instants.size(); ++i) {
            // Every value there (a NULL would be a missing value, NaN).
            m_own.ExecuteSQL(
                "INSERT INTO [Daten] ([Timestamp], [Temperatur], [Windrichtung], "
                "[Windschwankung], [Windsgeschwindigkeit], [Luftdruck], [Luftfeuchtigkeit], "
                "[Niederschlag]) VALUES ('" +
                WallText(instants[i], night.OffsetAt(instants[i])) + "', " + std::to_string(i) +
                ", 0, 0, 0, 0, 0, 0)");
        }
        m_now = night.last + 60;
        OpenManager();

        const std::vector<CHistoryEntry> history = m_manager->GetHistory();

        EXPECT_EQ(TimesOf(history), instants);
        EXPECT_TRUE(StrictlyIncreasing(TimesOf(history)));
        // Each row keeps its values: the stored order is the time order.
        for (std::size_t i = 0; i < history.size(); ++i) {
            EXPECT_EQ(history[i].m_Temperature, static_cast<float>(i)) << i;
        }
        // The web page's rows are the same.
        EXPECT_EQ(MakeWebSnapshot(nullptr, 0, std::nullopt, history, {})->History(), history);
    }
}

// The fixture is what it claims: the autumn night's texts repeat an hour.
TEST(HistoryNightFixture, TheAutumnTextsRepeatTheHourFromTwoToThree) {
    const Night& autumn = kNights[0];
    std::vector<std::string> texts;
    for (const std::int64_t t : autumn.Instants()) texts.push_back(WallText(t, autumn.OffsetAt(t)));
    EXPECT_EQ(texts.front(), "2026-10-25 01:30:00");
    EXPECT_EQ(texts[6], "2026-10-25 02:00:00");
    EXPECT_EQ(texts[18], "2026-10-25 02:00:00");
    EXPECT_EQ(texts.back(), "2026-10-25 03:30:00");
}

// A server that runs through the night stores each cycle's row and keeps it
// in memory; a restart reads the same rows back from the table. Both answer
// with the instants of the cycles.
TEST_P(HistoryNightTest, ARunningServerAndARestartAnswerWithTheCyclesInstants) {
    for (const Night& night : kNights) {
        SCOPED_TRACE(night.name);
        m_own.ExecuteSQL("DELETE FROM [Daten]");
        OpenManager();
        const std::vector<std::int64_t> instants = night.Instants();
        for (const std::int64_t t : instants) {
            m_now = t;
            Cycle({});
        }
        EXPECT_EQ(TimesOf(m_manager->GetHistory()), instants);

        OpenManager();
        EXPECT_EQ(TimesOf(m_manager->GetHistory()), instants);
    }
}

// One wall-clock time of the repeated hour, whichever of its two instants the
// table read gave, resolved against the row before it.
TEST(HistoryInstantTest, ARepeatedTimeTakesTheEarlierInstantUnlessItIsNotAfterThePrevious) {
    test::ScopedTimeZone zone("Europe/Berlin");
    const std::int64_t firstPass = Utc(2026, 10, 25, 0, 30);   // 02:30 CEST
    const std::int64_t secondPass = Utc(2026, 10, 25, 1, 30);  // 02:30 CET
    struct Case {
        const char* name;
        std::optional<std::int64_t> previous;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"first row", std::nullopt, firstPass},
        {"after 02:25 CEST", firstPass - 300, firstPass},
        {"after 02:55 CEST", Utc(2026, 10, 25, 0, 55), secondPass},
        {"after 02:25 CET", secondPass - 300, secondPass},
        {"after the earlier instant itself", firstPass, secondPass},
        {"after 01:30 CEST", Utc(2026, 10, 24, 23, 30), firstPass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryInstant(firstPass, c.previous), c.expected);
        EXPECT_EQ(HistoryInstant(secondPass, c.previous), c.expected);
    }
    // Times that exist once keep their instant, whatever came before.
    for (const std::int64_t once :
         {Utc(2026, 10, 24, 23, 55), Utc(2026, 10, 25, 2, 0), Utc(2026, 3, 29, 0, 55),
          Utc(2026, 3, 29, 1, 0), Utc(2026, 7, 15, 0, 30)}) {
        EXPECT_EQ(HistoryInstant(once, std::nullopt), once);
        EXPECT_EQ(HistoryInstant(once, once + kHour), once);
    }
}

// A clock set back by hand: the rows are put in time order, and of two rows
// with one instant the one stored last stays; the newest kHistoryRows of
// what is left are sent.
TEST_P(HistoryNightTest, TimesSetBackByHandEndInTimeOrder) {
    const std::int64_t noon = Utc(2026, 7, 15, 10);
    const std::vector<test::Row> rows = {
        {noon, 1.0f, 1.0f}, {noon + 600, 2.0f, 2.0f}, {noon, 3.0f, 3.0f}, {noon + 300, 4.0f, 4.0f}};
    for (const test::Row& row : rows) Insert(row);
    m_now = noon + 900;
    OpenManager();
    EXPECT_EQ(m_manager->GetHistory(),
              (std::vector<CHistoryEntry>{ToHistoryEntry(rows[2]), ToHistoryEntry(rows[3]),
                                          ToHistoryEntry(rows[1])}));
}

}  // namespace
}  // namespace ostrel
