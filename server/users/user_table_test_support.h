// Test helpers over the user table: writes rows straight into it and reads
// them back in insertion order, through the real CUserTab and the driver of
// the connect string. Each call opens and closes its own connection; a
// CDBException from the database passes to the caller.
#pragma once

#include <string>
#include <vector>

#include "platform/database.h"
#include "server/users/user_tab.h"

namespace ostrel::test {

struct UserRow {
    std::string name;
    std::string password;  // as stored
    int rights = 0;
    bool operator==(const UserRow&) const = default;
};

inline void AppendRows(const std::string& connect, const std::vector<UserRow>& rows) {
    CDatabase db;
    db.OpenEx(connect);
    CUserTab tab(&db);
    tab.Open();
    for (const UserRow& row : rows) {
        tab.AddNew();
        tab.m_UserName = row.name;
        tab.m_Password = row.password;
        tab.m_AccessRights = row.rights;
        tab.Update();
    }
    tab.Close();
    db.Close();
}

inline std::vector<UserRow> ReadRows(const std::string& connect) {
    CDatabase db;
    db.OpenEx(connect);
    CUserTab tab(&db);
    tab.Open();
    std::vector<UserRow> rows;
    for (tab.MoveFirst(); !tab.IsEOF(); tab.MoveNext()) {
        rows.push_back({tab.m_UserName, tab.m_Password, tab.m_AccessRights});
    }
    tab.Close();
    db.Close();
    return rows;
}

}  // namespace ostrel::test
