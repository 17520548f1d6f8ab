// Floor 2 of server/: context, what every subsystem needs of the server.
// May include server/settings.
//
// IServerContext: what the server's managers need of the central object
// (CServerCore): the log entry point, the current login and the settings
// they start from. Managers hold a reference to it; tests hand them a
// recording context. All calls on the UI thread; a database worker reaches
// it through its CWorkerContext.
#pragma once

#include <string>

#include "server/settings/db_connect_strings.h"
#include "server/settings/measurement_settings.h"

namespace ostrel {

// Log priorities of the server.
enum LogPriority : int {
    kLogEvent = 0,    // events of normal operation
    kLogFailure = 2,  // failures and refused requests
    kLogSetup = 3,    // failure while setting up a client connection
    kLogTrace = 4,    // trace lines
};

class IServerContext {
public:
    virtual ~IServerContext();
    // Stamps the line with the local time, shows it in the main window while
    // one is set and stores it in [LogTab] while the log is open. Never throws.
    virtual void Log(const std::string& message, int priority) = 0;
    // Log with the time text of when the line was logged (on a worker, a
    // moment before it reached the UI thread). By default the time is that
    // of this call.
    virtual void LogStamped(const std::string& message, const std::string& timeText, int priority);
    // The user name of the administrator who logged in at start-up ("" before).
    virtual std::string GetLoginUserName() const = 0;
    virtual DBConnectStrings GetDBConnectStrings() const = 0;
    virtual MeasurementSettings GetMeasurementSettings() const = 0;
};

}  // namespace ostrel
