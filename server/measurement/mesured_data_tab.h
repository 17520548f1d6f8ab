// CMesuredDataTab (spelled so): the record set over [Daten], the measured
// values, one row per acquisition cycle, in insertion order (the last row is
// the newest). Columns in binding order: [Timestamp] (date-time, seconds since
// 1970 stored as local time), [Windrichtung], [Windschwankung] (byte),
// [Windsgeschwindigkeit], [Temperatur], [Luftdruck], [Luftfeuchtigkeit]
// (single floats) and [Niederschlag] (32-bit integer). Every column but
// [Timestamp] takes NULL, a missing value (see MeasuredRow); an existing
// table whose value columns refuse NULL is altered when the set opens.
//
// Borrows its CDatabase (see platform/database.h); one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/database.h"
#include "server/measurement/measured_row.h"

namespace ostrel {

class CMesuredDataTab : public CRecordset {
public:
    explicit CMesuredDataTab(CDatabase* database);

    std::int64_t m_Timestamp = 0;
    float m_Windrichtung = 0;
    std::uint8_t m_Windschwankung = 0;
    float m_Windsgeschwindigkeit = 0;
    float m_Temperatur = 0;
    float m_Luftdruck = 0;
    float m_Luftfeuchtigkeit = 0;
    std::int32_t m_Niederschlag = 0;
    // Whether the current row's column is NULL.
    bool m_WindrichtungNull = false;
    bool m_WindschwankungNull = false;
    bool m_WindsgeschwindigkeitNull = false;
    bool m_TemperaturNull = false;
    bool m_LuftdruckNull = false;
    bool m_LuftfeuchtigkeitNull = false;
    bool m_NiederschlagNull = false;

    // The members as one row, and the row into the members.
    MeasuredRow GetRow() const;
    void SetRow(const MeasuredRow& row);

    // Adds an index on [Timestamp] unless the table has one, so that a range
    // of times (halvane-export) is found without reading the rows before
    // it. False when the database refuses (a role that may not create it):
    // everything works without it, more slowly. Never throws.
    static bool EnsureTimeIndex(CDatabase& database);

    std::string GetDefaultSQL() override;
    // The measured-value database's default; the set always opens on the
    // manager's connection instead.
    std::string GetDefaultConnect() override;

protected:
    void DoFieldExchange(CFieldExchange* pFX) override;
};

}  // namespace ostrel
