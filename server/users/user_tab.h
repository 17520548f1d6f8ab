// CUserTab: the record set over [User], one record per user, in table order:
// [UserName] (text, up to 255), [Password] (text, up to 255: an Argon2id
// hash, or a plain password in a table brought over from elsewhere) and
// [AccessRights] (32-bit; 0 ordinary user, anything else administrator).
// The table has no key of its own and allows a name to appear twice.
//
// Used by CUserManager (server) and by the user tool. Borrows its
// CDatabase, which must outlive it. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/database.h"

namespace ostrel {

class CUserTab : public CRecordset {
public:
    explicit CUserTab(CDatabase* database);

    std::string m_UserName;
    std::string m_Password;
    std::int32_t m_AccessRights = 0;

protected:
    std::string GetDefaultConnect() override;
    std::string GetDefaultSQL() override;
    void DoFieldExchange(CFieldExchange* pFX) override;
};

}  // namespace ostrel
