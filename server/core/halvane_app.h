// CHalvaneApp: the whole life of the server program as a sequence of modal
// dialogs. Run sets up the process (program name, Qt message boxes, SIGPIPE
// ignored), takes the instance lock (a second Halvane on the same settings
// file, window or service, gets a box and exit code 1) and then RunServer
// does the rest in order: trace sink, settings, databases, administrator
// login, main window, end. SIGTERM and SIGINT end it in order: a box shown
// at that moment closes, the login is cancelled, or the main window ends as
// with "B&eenden"; a signal during a start-up box (settings, databases)
// ends the program there, before the login, with exit code 0. When the main
// window has closed, the network stops first (CRunningServer::StopInOrder),
// then the databases close.
//
// When the user database cannot be opened the login cannot be checked: a box
// names the data source (its password shown as ***) and the driver's error,
// the databases close and the program ends with exit code 1.
//
// Borrows the core (the program's one instance, see main.cpp). UI thread only.
#pragma once

namespace ostrel {

class CServerCore;

class CHalvaneApp {
public:
    explicit CHalvaneApp(CServerCore& core) : m_core(core) {}

    // Process set-up, then RunServer. Returns the program's exit code.
    int Run();
    // Everything from the trace sink on; tests call this with their own
    // message-box recorder and modal runner. 0 after a normal end or a
    // cancelled login, 1 when the user database could not be opened.
    int RunServer();

private:
    CServerCore& m_core;
};

}  // namespace ostrel
