// CHalvaneService: Halvane without a window, display or login, as the
// service manager starts it (`halvane --service`). Run sets up the process
// (program name, boxes as one line on standard error, SIGPIPE ignored),
// takes the instance lock (a second Halvane on the same settings file: its
// message on standard error, exit status 1) and then RunService does the
// rest in order:
//
//   trace sink; CJournalLog as the log window (events and failures on
//   standard error with the journal's prefixes); settings from the settings
//   file; the databases, as the window version opens them (a user database
//   that cannot be opened: its box on standard error, exit status 1); the
//   running server (CRunningServer::Start); a client port that cannot be
//   bound ends the service with exit status 1 and no READY=1 (the listening
//   socket has logged why); once the databases' first open attempt has been
//   answered, READY=1 and the watchdog's keep-alives from the event loop,
//   sent only while CServiceHealth finds the cycle and the workers at work.
//   A user table without a user logs NoUserText (priority 2) and the
//   service records on. A first start (no settings yet) that records the
//   simulation logs SimulationText (priority 2).
//
// SIGTERM or SIGINT (CTerminationSignals) ends the event loop between two
// notifications, so a cycle in progress finishes; then: STOPPING=1, no
// further cycle, the network stopped in order (CRunningServer::StopInOrder:
// the requests taken are answered or refused while every manager is still
// open), the databases closed (the workers write what they hold within
// their bound) with "Programmende" as the log's last line, exit status 0. A second signal ends the
// process at once.
//
// Borrows the core (the program's one, built after the QCoreApplication);
// creates no widget. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ostrel {

class CServerCore;
class CRunningServer;

class CHalvaneService {
public:
    // How long the service waits at start for the databases' first open
    // attempt before it reports ready anyway.
    static constexpr std::chrono::seconds kFirstOpenBound{30};
    // How often the event loop asks whether the first open attempts are done.
    static constexpr int kReadyProbeMs = 20;
    static constexpr int kReadyProbeWaitMs = 5;

    explicit CHalvaneService(CServerCore& core) : m_core(core) {}

    // Process set-up, instance lock, then RunService. The exit status.
    int Run();
    // Everything from the trace sink on (tests call it with their own box
    // recorder). onStarted, when given, runs once the running server has
    // started, just before the event loop (READY=1 follows from the loop),
    // with that server. 0 after an orderly end, 1 when the user database
    // could not be opened or the client port could not be bound.
    int RunService(const std::function<void(CRunningServer&)>& onStarted = {});

    static std::string NoUserText();
    // Logged (priority 2) at a first start (no settings yet) whose settings
    // record the simulation ("RANDOM"), with where to set the station.
    static std::string SimulationText();
    // The Interface setting of the simulation.
    static constexpr int kSimulatedInterface = 0;

private:
    CServerCore& m_core;
};

// True when the command line asks for the service (`--service`).
bool IsServiceCommandLine(int argc, char** argv);

}  // namespace ostrel
