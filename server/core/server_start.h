// What the window version and the service do alike when the server starts:
// trace lines go to the server's log while a TraceSinkScope lives, and
// OpenServerDatabases opens the databases as CServerCore::OpenDatabases
// does, reporting a user database that cannot be opened in an error box
// ("Die Benutzer-Datenbank kann nicht geöffnet werden." with the data
// source, its password shown as ***, and the driver's error), after which
// the databases are closed again and the caller ends with exit status 1.
// UI thread (in the service: the main thread) only.
#pragma once

namespace ostrel {

class CServerCore;

// Trace lines go to core.Log while the object lives.
class TraceSinkScope {
public:
    explicit TraceSinkScope(CServerCore& core);
    ~TraceSinkScope();
    TraceSinkScope(const TraceSinkScope&) = delete;
    TraceSinkScope& operator=(const TraceSinkScope&) = delete;
};

// True when the databases are open (the log and measured-value databases on
// their workers, which try again while they cannot); false after the box.
bool OpenServerDatabases(CServerCore& core);

}  // namespace ostrel
