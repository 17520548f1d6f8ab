// IUserServices: what the user dialogs need of the server: its context (the
// log entry point, the login) and the user manager that answers every
// question about users. CServerCore implements it; the dialogs' tests hand
// in the real managers put together without the program's frame. UI thread
// only.
#pragma once

#include "server/context/server_context.h"
#include "server/users/user_manager.h"

namespace ostrel {

class IUserServices : public IServerContext {
public:
    virtual CUserManager& GetUserManager() = 0;
};

}  // namespace ostrel
