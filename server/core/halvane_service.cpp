#include "server/core/halvane_service.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

#include "platform/message_box.h"
#include "platform/qt_termination_signals.h"
#include "platform/registry.h"
#include "platform/stderr_box.h"
#include "platform/systemd_notifier.h"
#include "platform/systemd_watchdog_feeder.h"
#include "server/core/running_server.h"
#include "server/core/server_core.h"
#include "server/core/server_start.h"
#include "server/core/service_health.h"
#include "server/core/single_instance.h"
#include "server/storage/journal_log.h"
#include "server/users/user_list.h"

namespace ostrel {
namespace {

// Counts the rows of the user table.
class UserCounter : public IUserList {
public:
    void AddUserRow(const std::string&, const std::string&) override { ++count; }
    int count = 0;
};

// True when Halvane's settings exist (not the first start).
bool HalvaneSettingsExist() {
    RegistryKey key;
    return RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key) ==
           RegStatus::Success;
}

}  // namespace

bool IsServiceCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--service") == 0) return true;
    }
    return false;
}

std::string CHalvaneService::SimulationText() {
    return "Keine Station eingestellt: die Werte sind simuliert (Einstellung \"Interface\" "
           "unter HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM in registry.reg: 2 für "
           "COM1, 3 für COM2; im Fenster Optionen → Messwertabfrage)";
}

std::string CHalvaneService::NoUserText() {
    return "Dienst: die Benutzer-Datenbank enthält keinen Benutzer; Warnungen über das Netz "
           "brauchen einen Administrator (halvane-admin)";
}

int CHalvaneService::Run() {
    SetApplicationName("Halvane");
    SetMessageBoxHandler(StderrMessageBoxHandler());
    // Writing to a client that has gone must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::unique_ptr<CInstanceLock> lock = ClaimHalvaneInstance();
    if (lock == nullptr) return 1;
    return RunService();
}

int CHalvaneService::RunService(const std::function<void(CRunningServer&)>& onStarted) {
    TraceSinkScope traceSink(m_core);
    QEventLoop loop;
    // A signal that comes while the service starts ends it once the loop runs.
    CTerminationSignals termination;
    QObject::connect(&termination, &CTerminationSignals::Requested, &loop, &QEventLoop::quit);
    CJournalLog journal;
    m_core.SetMainWindow(&journal);
    const bool firstStart = !HalvaneSettingsExist();
    m_core.LoadFromReg();
    if (!OpenServerDatabases(m_core)) {
        m_core.ClearMainWindow();
        return 1;
    }
    // A fresh install records simulated values until a station is set.
    if (firstStart && m_core.GetMeasurementSettings().m_Interface == kSimulatedInterface)
        m_core.Log(SimulationText(), kLogFailure);

    // Nobody logs in: a table without a user is worth a line, not a stop.
    QObject context;
    auto users = std::make_shared<UserCounter>();
    m_core.FillUserList(*users, &context,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kFirstOpenBound),
                        [this, users](Answer<Done> done) {
                            if (done.Ok() && users->count == 0)
                                m_core.Log(NoUserText(), kLogFailure);
                        });

    CSystemdNotifier notifier;
    CWatchdogFeeder watchdog(notifier);
    {
        CRunningServer server(m_core);
        server.Start();
        if (!server.IsListening()) {
            // Without its port the service serves no one: it ends (its line
            // is logged), and its unit starts it again.
            server.Stop();
            m_core.CloseDatabases("Programmende");
            m_core.ClearMainWindow();
            return 1;
        }
        std::unique_ptr<CServiceHealth> health;
        if (const auto timeout = notifier.WatchdogTimeout()) {
            health = std::make_unique<CServiceHealth>(
                m_core, server, std::chrono::duration_cast<std::chrono::milliseconds>(*timeout));
            watchdog.SetCondition([&health] { return health->IsHealthy(); });
        }
        // Ready once the databases' first open attempt has been answered (or
        // the bound has passed). The workers are asked from the event loop,
        // each time for a moment only (idle workers answer at once), so
        // clients are served and a signal is heard meanwhile.
        QTimer readyProbe;
        const auto readyBy = std::chrono::steady_clock::now() + kFirstOpenBound;
        QObject::connect(&readyProbe, &QTimer::timeout, [&] {
            if (!m_core.WaitIdle(std::chrono::milliseconds(kReadyProbeWaitMs)) &&
                std::chrono::steady_clock::now() < readyBy) {
                return;
            }
            readyProbe.stop();
            notifier.Ready();
            if (health) health->Start();
            watchdog.Start();
        });
        readyProbe.start(kReadyProbeMs);
        if (onStarted) onStarted(server);
        loop.exec();

        notifier.Stopping();
        watchdog.Stop();
        health.reset();
        // The network stops first: what clients were told is what was done.
        server.StopInOrder();
        m_core.CloseDatabases("Programmende");
    }
    m_core.ClearMainWindow();
    return 0;
}

}  // namespace ostrel
