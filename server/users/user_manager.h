// CUserManager: the server's users in [User] of the user database. It owns
// the connection and one CUserTab over the table from OpenUserDB until
// CloseUserDB, and answers every question about users: the credential check
// (CheckUser with the CHECK_ flags), a user's rights, adding, changing,
// deleting and listing users.
//
// Every lookup acts on the first record, in table order, whose [UserName]
// equals the given name byte for byte (case-sensitive, no trimming). New
// passwords are stored as Argon2id hashes (password_hash.h); a plain
// password left in an older table is still accepted and is hashed when the
// record is next changed. A check with CHECK_PASSWORD costs one password
// verification whether the name exists or not (password_hash.h), so its
// time does not tell which names exist. Before OpenUserDB, after
// CloseUserDB, or while the record set is not open, every operation does
// nothing and answers false/0 (FillUserList re-opens a record set that is
// not open). Database errors escape as CDBException.
//
// Logs through the context it borrows (which must outlive it). UI thread
// only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/database.h"
#include "server/core/server_context.h"
#include "server/users/user_list.h"
#include "server/users/user_tab.h"

namespace ostrel {

// CheckUser flags. The name is always compared, whether or not CHECK_USERNAME
// is set; CHECK_ADMINRIGHTS needs non-zero [AccessRights]; CHECK_PASSWORD
// needs the password to match the stored one.
inline constexpr std::uint32_t CHECK_USERNAME = 0x80000000u;
inline constexpr std::uint32_t CHECK_ADMINRIGHTS = 0x40000000u;
inline constexpr std::uint32_t CHECK_PASSWORD = 0x20000000u;

class CUserManager {
public:
    explicit CUserManager(IServerContext& context);
    virtual ~CUserManager();
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // Opens the connection named by the context's user-database connect
    // string and the record set over [User]. CDBException escapes.
    void OpenUserDB();
    void CloseUserDB();

    bool CheckUser(const std::string& userName, const std::string& password,
                   std::uint32_t checkFlags);
    // [AccessRights] of the first record with the name; 0 when there is none.
    int GetAccessRights(const std::string& userName);
    // Appends a record; no duplicate test. Logs "Neuer Benutzer hinzugefügt: <name>".
    void AddUser(const std::string& userName, const std::string& password, int accessRights);
    // Deletes the first record with the name and logs "Benutzer gelöscht: <name>";
    // silently refuses "Admin" (exactly) and the user logged in to the server.
    // No record with the name (another program deleted it meanwhile):
    // CDBException::NoRowsAffected, as the record set reports a Delete whose
    // row is gone.
    void DeleteUser(const std::string& userName);
    // Sets the password (std::nullopt keeps the stored one) and the rights of
    // the first record with the name; never renames. Logs "Benutzer geändert: <name>".
    // No record with the name: the same CDBException as DeleteUser.
    void ChangeUser(const std::string& userName, const std::optional<std::string>& password,
                    int accessRights);
    // Re-opens the record set and adds one row per record, in table order.
    void FillUserList(IUserList& list);

private:
    bool IsReady() const;
    // Scans from the first record; true when positioned on the first record
    // whose name equals userName.
    bool FindUser(const std::string& userName);

    IServerContext& m_context;
    CDatabase m_db;
    std::unique_ptr<CUserTab> m_pUserTab;
};

}  // namespace ostrel
