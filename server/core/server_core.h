// Floor 7 of server/, the top: core, the composition. May include every
// server/ folder; no folder below includes it.
//
// CServerCore: the server's one central object. It owns, in construction
// order, the current login, the user manager, the log manager, the
// measured-data manager and the settings, and it is what every part of the
// server reaches the others through: its operations forward, under the same
// names, to the owned objects. The subsystems below see it only through the
// interfaces of their own floors (IServerContext, IUserServices,
// IClientServices). Its own work is the order in which the databases open
// and close, and the log entry point.
//
// Each database is used by its manager's worker thread; the core's
// operations run on the UI thread and never wait for a database once the
// databases are open: what needs a database is asked of its worker and
// answered on the UI thread, tied to a context object (see
// CMainThreadQueue), or handed over to be stored. Value requests, the
// history and the acquisition cycle are answered from memory.
//
// Shut-down: CloseDatabases stops the measured-value worker, then the log
// worker, then the user worker, each within CDatabaseWorker::kStopBound
// (what it holds is written, what cannot be is reported), so that the
// measured-value worker's last lines reach the log. A manager whose worker
// did not end in time (a database call that never returns) is never
// destroyed: the process ends with it still waiting, and a call to it fails
// at once (CDatabaseWorker::Stopped).
//
// The program has exactly one (see main.cpp); tests build their own. UI
// thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"
#include "server/measurement/measured_data_manager.h"
#include "server/measurement/sources/measured_sources.h"
#include "server/network/client_services.h"
#include "server/settings/app_settings.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_window.h"
#include "server/storage/main_thread_queue.h"
#include "server/users/user_list.h"
#include "server/users/user_manager.h"

class QObject;

namespace ostrel {

class CServerCore : public IClientServices {
public:
    template <class R>
    using Reply = std::function<void(Answer<R>)>;

    CServerCore();
    ~CServerCore() override;
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // Log database, user database, measured-value database (which also starts
    // the serial reader, with the measured-value sources of the settings:
    // CMeasuredSources, started once the database is being opened). The log
    // and measured-value databases open on their
    // workers (and again later while they cannot); the user database is
    // open when this returns: a failure to open it escapes as CDBException.
    void OpenDatabases();
    // Measured-value database, log database, then user database. A
    // lastLine is logged (as an event) once the measured-value worker has
    // written its own last lines, so that it is the log's last line.
    void CloseDatabases(const std::string& lastLine = {});

    void SetLogin(const std::string& userName, const std::string& password);
    std::string GetLoginUserName() const override;
    void Log(const std::string& message, int priority) override;
    void LogStamped(const std::string& message, const std::string& timeText, int priority) override;

    // Log manager.
    void SetMainWindow(ILogWindow* window) { m_logManager->SetMainWindow(window); }
    void ClearMainWindow() { m_logManager->ClearMainWindow(); }
    void PruneLogBatch(std::int64_t now, std::int64_t maxAge, int maxRows, QObject* context,
                       Reply<long> done) {
        m_logManager->PruneLogBatch(now, maxAge, maxRows, context, std::move(done));
    }
    void GetWarnings(QObject* context, std::chrono::milliseconds deadline,
                     Reply<std::shared_ptr<WarningList>> done) {
        m_logManager->GetWarnings(context, deadline, std::move(done));
    }
    void AddWarning(int type, const std::string& userName) {
        m_logManager->AddWarning(type, userName);
    }

    // Settings.
    int LoadFromReg() { return m_settings.LoadFromReg(); }
    void SaveToReg() { m_settings.SaveToReg(); }
    int GetListenPort() const override { return m_settings.GetListenPort(); }
    void SetListenPort(int port) { m_settings.SetListenPort(port); }
    int GetMaxClients() const { return m_settings.GetMaxClients(); }
    void SetMaxClients(int maxClients) { m_settings.SetMaxClients(maxClients); }
    int GetLogKeepDays() const { return m_settings.GetLogKeepDays(); }  // see CLogPruner
    void SetLogKeepDays(int days) { m_settings.SetLogKeepDays(days); }
    int GetWebPort() const { return m_settings.GetWebPort(); }  // see CWebFace
    const std::string& GetWebAddress() const { return m_settings.GetWebAddress(); }
    void SetWebPort(int port) { m_settings.SetWebPort(port); }
    // The encrypted port's settings (see CAppSettings, CRunningServer).
    int GetTlsPort() const { return m_settings.GetTlsPort(); }
    void SetTlsPort(int port) { m_settings.SetTlsPort(port); }
    bool GetPlainListen() const { return m_settings.GetPlainListen(); }
    void SetPlainListen(bool plain) { m_settings.SetPlainListen(plain); }
    const std::string& GetTlsCertFile() const { return m_settings.GetTlsCertFile(); }
    const std::string& GetTlsKeyFile() const { return m_settings.GetTlsKeyFile(); }
    void SetTlsFiles(const std::string& certFile, const std::string& keyFile) {
        m_settings.SetTlsCertFile(certFile);
        m_settings.SetTlsKeyFile(keyFile);
    }
    DBConnectStrings GetDBConnectStrings() const override {
        return m_settings.GetDBConnectStrings();
    }
    void SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                             const std::string& logDB) {
        m_settings.SetDBConnectStrings(userDB, wertDB, logDB);
    }
    MeasurementSettings GetMeasurementSettings() const override {
        return m_settings.GetMeasurementSettings();
    }
    void SetMeasurementSettings(const MeasurementSettings& settings) {
        m_settings.SetMeasurementSettings(settings);
    }

    // Measured data (from memory).
    std::unique_ptr<CMeasuredData> GetCurrentData() {
        return m_measuredDataManager->GetCurrentData();
    }
    int AutoProcessData() { return m_measuredDataManager->AutoProcessData(); }
    std::vector<CHistoryEntry> GetHistory() { return m_measuredDataManager->GetHistory(); }

    // The log lines, warnings and measured rows that wait to be stored.
    std::size_t PendingCount() const {
        return m_logManager->PendingCount() + m_measuredDataManager->PendingCount();
    }
    // For tests and benchmarks: waits until every worker has nothing to do
    // now and what they handed back has run; false when timeout passed first.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Users (asked of the user worker).
    void FillUserList(IUserList& list, QObject* context, std::chrono::milliseconds deadline,
                      Reply<Done> done) {
        m_userManager->FillUserList(list, context, deadline, std::move(done));
    }

    // Direct access for the program's frame and for tests.
    CAppSettings& GetSettings() { return m_settings; }
    CUserManager& GetUserManager() override { return *m_userManager; }
    CLogManager& GetLogManager() override { return *m_logManager; }
    CMeasuredDataManager& GetMeasuredDataManager() override { return *m_measuredDataManager; }
    // The measured-value sources, from OpenDatabases on (owned by the
    // measured-data manager); null before.
    CMeasuredSources* GetMeasuredSources() { return m_sources; }

private:
    CUserLoginData m_login;
    // Held apart so that one whose worker was left behind can outlive the core.
    std::unique_ptr<CUserManager> m_userManager;
    std::unique_ptr<CLogManager> m_logManager;
    std::unique_ptr<CMeasuredDataManager> m_measuredDataManager;
    CMeasuredSources* m_sources = nullptr;  // owned by the measured-data manager
    CAppSettings m_settings;
};

}  // namespace ostrel
