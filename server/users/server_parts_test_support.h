// Test helpers of the floors between the managers and the composition:
// BasicServerParts, the server's real managers (user, log, measured data),
// its settings and its login, put together in the order CServerCore puts
// them and implementing the interface (Services) that the code under test
// takes; and BasicCoreFixture, such parts (or the program's own core) on
// SQLite files of their own under a TempEnv, with every message box
// recorded. Header-only; the user dialog tests, the network tests and (with
// CServerCore) the tests of server/core use them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/records.h"
#include "platform/message_box.h"
#include "server/measurement/measured_data_manager.h"
#include "server/settings/app_settings.h"
#include "server/storage/idle_wait.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_test_support.h"
#include "server/storage/log_window.h"
#include "server/users/user_manager.h"
#include "tests/support/temp_env.h"

namespace ostrel::test {

// Services derives from IServerContext; the members below implement the
// ones it declares, under CServerCore's names.
template <class Services>
class BasicServerParts : public Services {
public:
    BasicServerParts()
        : m_userManager(std::make_unique<CUserManager>(*this)),
          m_logManager(std::make_unique<CLogManager>(*this)),
          m_measuredDataManager(std::make_unique<CMeasuredDataManager>(*this)) {}
    ~BasicServerParts() {
        m_measuredDataManager->Close();
        Release(m_measuredDataManager);
        Release(m_logManager);
        Release(m_userManager);
    }
    BasicServerParts(const BasicServerParts&) = delete;
    BasicServerParts& operator=(const BasicServerParts&) = delete;

    void OpenDatabases() {
        m_logManager->Open();
        m_userManager->OpenUserDB();
        m_measuredDataManager->Open();
    }
    void CloseDatabases() {
        m_measuredDataManager->Close();
        m_logManager->Close();
        m_userManager->CloseUserDB();
    }
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return WaitAllIdle(timeout, *m_userManager, *m_measuredDataManager, *m_logManager);
    }

    void SetLogin(const std::string& userName, const std::string& password) {
        m_login.SetLoginData(userName, password);
        m_userManager->ContextChanged();
    }
    std::string GetLoginUserName() const { return m_login.GetUserName(); }
    void Log(const std::string& message, int priority) { m_logManager->Log(message, priority); }
    void LogStamped(const std::string& message, const std::string& timeText, int priority) {
        m_logManager->LogStamped(message, timeText, priority);
    }
    void SetMainWindow(ILogWindow* window) { m_logManager->SetMainWindow(window); }
    void ClearMainWindow() { m_logManager->ClearMainWindow(); }
    int AutoProcessData() { return m_measuredDataManager->AutoProcessData(); }

    int LoadFromReg() { return m_settings.LoadFromReg(); }
    int GetListenPort() const { return m_settings.GetListenPort(); }
    void SetListenPort(int port) { m_settings.SetListenPort(port); }
    void SetWebPort(int port) { m_settings.SetWebPort(port); }
    DBConnectStrings GetDBConnectStrings() const { return m_settings.GetDBConnectStrings(); }
    void SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                             const std::string& logDB) {
        m_settings.SetDBConnectStrings(userDB, wertDB, logDB);
    }
    MeasurementSettings GetMeasurementSettings() const {
        return m_settings.GetMeasurementSettings();
    }
    void SetMeasurementSettings(const MeasurementSettings& settings) {
        m_settings.SetMeasurementSettings(settings);
    }

    CUserManager& GetUserManager() { return *m_userManager; }
    CLogManager& GetLogManager() { return *m_logManager; }
    CMeasuredDataManager& GetMeasuredDataManager() { return *m_measuredDataManager; }

private:
    // A manager whose worker was left behind at shut-down is not destroyed.
    template <class Manager>
    static void Release(std::unique_ptr<Manager>& manager) {
        if (manager && manager->LeftBehind()) (void)manager.release();
    }

    CUserLoginData m_login;
    std::unique_ptr<CUserManager> m_userManager;
    std::unique_ptr<CLogManager> m_logManager;
    std::unique_ptr<CMeasuredDataManager> m_measuredDataManager;
    CAppSettings m_settings;
};

// A core (CServerCore or BasicServerParts) whose three databases are fresh
// SQLite files. The measurement interface is "Maske", so no reader thread
// changes the seven values: a test sets them through the reader's setters.
template <class Core>
class BasicCoreFixture {
public:
    explicit BasicCoreFixture(bool open = true) {
        core.LoadFromReg();
        // No web page unless a test asks for one on a port of its own: tests
        // run side by side and would all want the default port.
        core.SetWebPort(0);
        userDB = SqliteConnect(env.Path("user.db"));
        wertDB = SqliteConnect(env.Path("wert.db"));
        logDB = SqliteConnect(env.Path("log.db"));
        core.SetDBConnectStrings(userDB, wertDB, logDB);
        MeasurementSettings settings = core.GetMeasurementSettings();
        settings.m_Interface = 1;
        core.SetMeasurementSettings(settings);
        if (open) Open();
    }
    ~BasicCoreFixture() {
        core.ClearMainWindow();
        core.CloseDatabases();
    }
    BasicCoreFixture(const BasicCoreFixture&) = delete;
    BasicCoreFixture& operator=(const BasicCoreFixture&) = delete;

    void Open() {
        core.OpenDatabases();
        // The log and measured-value databases have opened on their workers.
        core.WaitIdle();
        boxes.Clear();
    }

    // Adds a user the way the user tool does, through a core of its own that
    // reads the saved settings (SaveToReg first); its boxes are cleared.
    void AddUserThroughSavedSettings(const std::string& name, const std::string& password,
                                     int rights) {
        Core setup;
        setup.LoadFromReg();
        setup.OpenDatabases();
        setup.GetUserManager().AddUser(name, password, rights);
        setup.CloseDatabases();
        boxes.Clear();
    }

    // [LogTab] as (message, priority), in order, once the workers are idle.
    std::vector<std::pair<std::string, int>> LogLines() {
        core.WaitIdle();
        std::vector<std::pair<std::string, int>> lines;
        for (const LogRow& row : ReadLogRows(logDB)) lines.emplace_back(row.message, row.priority);
        return lines;
    }
    // The [LogTab] lines whose priority is not 4 (trace).
    std::vector<std::pair<std::string, int>> EventLines() {
        std::vector<std::pair<std::string, int>> lines;
        for (auto& line : LogLines()) {
            if (line.second != 4) lines.push_back(line);
        }
        return lines;
    }

    TempEnv env;
    MessageBoxRecorder boxes;
    Core core;
    std::string userDB;
    std::string wertDB;
    std::string logDB;
};

}  // namespace ostrel::test
