// CLogWarningTab: the record set over [Warnings], the warnings log
// ([Timestamp] text, [Typ] int: 1 black ice, 2 storm, [User] text). Rows are
// only appended and read back in insertion order. Borrows its CDatabase (see
// platform/database.h); one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/database.h"

namespace ostrel {

class CLogWarningTab : public CRecordset {
public:
    explicit CLogWarningTab(CDatabase* database);

    std::string m_Timestamp;
    std::int32_t m_Typ = 0;
    std::string m_User;

protected:
    std::string GetDefaultSQL() override;
    std::string GetDefaultConnect() override;
    void DoFieldExchange(CFieldExchange* pFX) override;
};

}  // namespace ostrel
