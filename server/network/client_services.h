// IClientServices: what the listening socket and the client connections
// need of the server, besides the user manager of IUserServices: the log
// manager (the warnings), the measured-data manager (the current values and
// the history, from memory) and the configured listening port. CServerCore
// implements it; the network tests hand in the real managers put together
// without the program's frame. UI thread only.
#pragma once

#include "server/measurement/measured_data_manager.h"
#include "server/storage/log_manager.h"
#include "server/users/user_services.h"

namespace ostrel {

class IClientServices : public IUserServices {
public:
    virtual CLogManager& GetLogManager() = 0;
    virtual CMeasuredDataManager& GetMeasuredDataManager() = 0;
    virtual int GetListenPort() const = 0;
};

}  // namespace ostrel
