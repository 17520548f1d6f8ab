// IUserList: what FillUserList needs of the user-management list. The Qt
// list view of the user dialog and the tests implement it. One call per
// record of [User], in table order; storedPassword is the value of
// [Password] as stored (normally an Argon2id hash), kept with the row and
// never displayed.
#pragma once

#include <string>

namespace ostrel {

class IUserList {
public:
    virtual ~IUserList();
    virtual void AddUserRow(const std::string& userName, const std::string& storedPassword) = 0;
};

}  // namespace ostrel
