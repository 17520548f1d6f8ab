// CServerCore: the server's one central object. It owns, in construction
// order, the current login, the user manager, the log manager, the
// measured-data manager and the settings, and it is what every part of the
// server reaches the others through: its operations forward unchanged, under
// the same names, to the owned objects. Its own work is the order in which
// the databases open and close, and the log entry point.
//
// The program has exactly one (see main.cpp); tests build their own. Used on
// the UI thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"
#include "server/core/server_context.h"
#include "server/measurement/measured_data_manager.h"
#include "server/settings/app_settings.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_window.h"
#include "server/users/user_list.h"
#include "server/users/user_manager.h"

namespace ostrel {

class CServerCore : public IServerContext {
public:
    CServerCore();
    ~CServerCore() override;
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // Log database, user database, measured-value database (which also starts
    // the serial reader). A failure to open the user database escapes as
    // CDBException, after the log database was opened; the other two report
    // their own failures.
    void OpenDatabases();
    // Log database, then user database; the measured values close with the core.
    void CloseDatabases();

    void SetLogin(const std::string& userName, const std::string& password);
    std::string GetLoginUserName() const override;
    void Log(const std::string& message, int priority) override;

    // Log manager.
    void SetMainWindow(ILogWindow* window) { m_logManager.SetMainWindow(window); }
    void ClearMainWindow() { m_logManager.ClearMainWindow(); }
    long PruneLogBatch(std::int64_t now, std::int64_t maxAge, int maxRows) {
        return m_logManager.PruneLogBatch(now, maxAge, maxRows);
    }
    std::unique_ptr<std::vector<CLogWarningData>> GetWarnings() {
        return m_logManager.GetWarnings();
    }
    void AddWarning(int type, const std::string& userName) {
        m_logManager.AddWarning(type, userName);
    }

    // Settings.
    int LoadFromReg() { return m_settings.LoadFromReg(); }
    void SaveToReg() { m_settings.SaveToReg(); }
    int GetListenPort() const { return m_settings.GetListenPort(); }
    void SetListenPort(int port) { m_settings.SetListenPort(port); }
    int GetMaxClients() const { return m_settings.GetMaxClients(); }
    void SetMaxClients(int maxClients) { m_settings.SetMaxClients(maxClients); }
    int GetLogKeepDays() const { return m_settings.GetLogKeepDays(); }  // see CLogPruner
    void SetLogKeepDays(int days) { m_settings.SetLogKeepDays(days); }
    int GetWebPort() const { return m_settings.GetWebPort(); }  // see CWebFace
    void SetWebPort(int port) { m_settings.SetWebPort(port); }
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

    // Measured data.
    std::unique_ptr<CMeasuredData> GetCurrentData() {
        return m_measuredDataManager.GetCurrentData();
    }
    int AutoProcessData() { return m_measuredDataManager.AutoProcessData(); }
    std::vector<CHistoryEntry> GetHistory() { return m_measuredDataManager.GetHistory(); }

    // Both managers' queues of what could not be stored yet: FlushPending
    // writes what waits where the retry interval allows; PendingCount is the
    // number of log lines, warnings and measured rows still waiting.
    void FlushPending() {
        m_logManager.FlushPending();
        m_measuredDataManager.FlushPending();
    }
    std::size_t PendingCount() const {
        return m_logManager.PendingCount() + m_measuredDataManager.PendingCount();
    }

    // Users.
    bool CheckUser(const std::string& userName, const std::string& password,
                   std::uint32_t checkFlags) {
        return m_userManager.CheckUser(userName, password, checkFlags);
    }
    int GetAccessRights(const std::string& userName) {
        return m_userManager.GetAccessRights(userName);
    }
    void AddUser(const std::string& userName, const std::string& password, int accessRights) {
        m_userManager.AddUser(userName, password, accessRights);
    }
    void DeleteUser(const std::string& userName) { m_userManager.DeleteUser(userName); }
    void ChangeUser(const std::string& userName, const std::optional<std::string>& password,
                    int accessRights) {
        m_userManager.ChangeUser(userName, password, accessRights);
    }
    void FillUserList(IUserList& list) { m_userManager.FillUserList(list); }

    // Direct access for the program's frame and for tests.
    CAppSettings& GetSettings() { return m_settings; }
    CLogManager& GetLogManager() { return m_logManager; }
    CMeasuredDataManager& GetMeasuredDataManager() { return m_measuredDataManager; }

private:
    CUserLoginData m_login;
    CUserManager m_userManager;
    CLogManager m_logManager;
    CMeasuredDataManager m_measuredDataManager;
    CAppSettings m_settings;
};

}  // namespace ostrel
