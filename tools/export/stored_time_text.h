// StoredTimeText: the ISO 8601 text ("2026-12-01T06:30:00") of a local
// date-time as [Daten] stores it, exactly as the export has always written
// it: the instant that std::mktime gives the fields (tm_isdst = -1), shown
// as local time. For nearly every stored time that is the fields
// themselves; so once per local hour it checks that the round trip gives
// every time of the hour back (a whole hour of existing times, one offset)
// and then writes such times from the fields directly, without asking the
// C library (the check uses localtime_r only). A time in a skipped hour, fields out of their ranges
// and years before 1000 take the round trip.
//
// The zone is read as the object goes: make a fresh one when TZ may have
// changed. Not thread-safe; one object per export.
#pragma once

#include <cstdint>
#include <string>

#include "platform/odbc_local_time.h"

namespace ostrel {

class StoredTimeText {
public:
    // Appends the text of the stored fields.
    void Append(const odbc::LocalFields& stored, std::string& out);
    // Appends the text of a NULL date, which reads as the instant 0.
    static void AppendNull(std::string& out);

private:
    // Whether every time of the local hour of f comes back unchanged.
    bool WholeHour(const odbc::LocalFields& f);

    odbc::LocalTimeCache m_toUtc;
    odbc::LocalFields m_hour{0, 0, 0, -1, 0, 0};  // of the last answer (minute, second 0)
    bool m_whole = false;
};

}  // namespace ostrel
