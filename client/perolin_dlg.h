// CPerolinDlg: the client's main window. Shows the current, minimum and
// maximum values of five quantities (edit1000 ... edit1022), the wind
// direction (edit1025) with its compass name (edit1002) and fluctuation
// (edit1026), and the warnings line (static1005) with, beside it, the age of
// the values: "Stand: " and the local time (kLogTimeFormat) at which the
// last values arrived (label "valuesTime", empty until then and after a
// reply without values). A missing value (NaN, the precipitation marker)
// shows as "–", as do the compass name and the fluctuation of a missing
// wind direction. Its menu (menu129, actions
// "command<id>") sends the requests, opens the settings dialogs and the About
// box. OnInitDialog loads the settings and opens the connection, which
// comes back by itself after an outage (ConnectionSocket). Each time the
// server answers, the window restarts the trigger timer (timer23), which
// then requests values every Trigger minutes, and requests values at once.
// While offline its title is "Perolin – keine Verbindung" and the values
// stay as they were; "Werte abrufen" then tries to connect at once.
// "&Verlauf..." opens the chart window CHistoryDlg and asks for the last 24
// hours (520), again after every value reply while it is shown.
//
// The window owns its settings, its ConnectionSocket, the chart window and
// every dialog it opens. Modal dialogs run through RunModal, which calls
// exec() unless a runner was installed (tests answer the dialogs through it).
// UI thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "client/app_settings.h"
#include "client/connection_socket.h"
#include "client/reconnect_backoff.h"
#include "common/records.h"

class QLabel;
class QLineEdit;
class QMenuBar;
class QTimer;

namespace ostrel::client {

// Command ids of the menu and the window.
enum PerolinCommand : int {
    ID_APP_ABOUT = 129,
    ID_APP_EXIT = 130,
    ID_SETTINGS_NETWORK = 131,
    ID_SETTINGS_TRIGGER = 132,
    ID_GET_VALUES = 133,
    ID_SHOW_PROTOCOL = 134,
    ID_BLACK_ICE_WARNING = 141,
    ID_STORM_WARNING = 142,
    ID_CHANGE_PASSWORD = 144,
    ID_CLEAR_WARNING = 146,
    ID_SHOW_HISTORY = 147,
    ID_FORGET_CERTIFICATE = 148,
    IDM_ABOUTBOX = 16,
};

class CHistoryDlg;

class CPerolinDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTriggerTimerId = 23;
    static constexpr const char* kTitle = "Perolin";
    static constexpr const char* kOfflineTitle = "Perolin – keine Verbindung";

    using ModalRunner = std::function<int(QDialog&)>;

    explicit CPerolinDlg(QWidget* parent = nullptr);
    ~CPerolinDlg() override;

    // Loads the settings (storing the defaults on the first run) and starts
    // the connection; whenever it is made, starts the trigger timer and
    // requests values.
    void OnInitDialog();
    // The waits between reconnects, applied when the connection opens (tests).
    void SetReconnectBackoff(ReconnectBackoff backoff) { m_backoff = backoff; }
    // The server's reply deadline, applied when the connection opens (tests).
    void SetReplyDeadlineMs(int ms) { m_replyDeadlineMs = ms; }

    // Runs a dialog modally and returns its result (QDialog::Accepted/Rejected).
    int RunModal(QDialog& dialog);
    void SetModalRunner(ModalRunner runner) { m_modalRunner = std::move(runner); }

    // Used by the connection's dispatcher.
    void UpdateValues(const CMeasuredData& data);
    void ShowWarning(std::int16_t type);
    void ShowNoData();
    bool AskLogin();
    const CUserLoginData& GetLoginData() const { return m_login; }
    // A value reply was shown: the chart window asks for history again.
    void AfterValuesReceived();
    // A history reply: drawn when the chart window is shown.
    void ShowHistory(const std::vector<CHistoryEntry>& entries);

    void ClearWarning();
    // Runs a menu command (the ids above); system command 16 opens the About box.
    void OnCommand(int id);
    void OnSysCommand(int id);
    // A timer tick: id 23 sends an automatic value request.
    void OnTimer(int id);

    CAppSettings& GetSettings() { return m_settings; }
    // The connection, null before OnInitDialog.
    ConnectionSocket* GetSocket() { return m_socket.get(); }
    QTimer& TriggerTimer() { return *m_triggerTimer; }
    // The chart window, null until "&Verlauf..." first opens it.
    CHistoryDlg* HistoryWindow() { return m_history; }
    QMenuBar& MenuBar() { return *m_menuBar; }

    // The timer period for a trigger in minutes: one minute for 0 or below,
    // at most what a timer can hold (about 24.8 days).
    static int TriggerPeriodMs(std::int32_t minutes);

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildWindow();
    void BuildMenu();
    void OpenConnection();
    void OnOnline();
    void OnOffline();
    void StartTriggerTimer();
    void SendRequest(std::int16_t id, bool withLogin);
    void OnShowHistory();
    void RequestHistory();
    void OnSettingsNetwork();
    void OnSettingsTrigger();
    // Drops the pinned certificate; a connection that is not up is made anew.
    void OnForgetCertificate();
    void OnAbout();
    void Refresh();

    // Shown data, in the order the window holds it.
    float m_temperature = 0, m_temperatureMin = 0, m_temperatureMax = 0;
    float m_humidity = 0, m_humidityMin = 0, m_humidityMax = 0;
    float m_airPressure = 0, m_airPressureMin = 0, m_airPressureMax = 0;
    float m_windSpeed = 0, m_windSpeedMin = 0, m_windSpeedMax = 0;
    std::int32_t m_precipitation = 0, m_precipitationMin = 0, m_precipitationMax = 0;
    std::string m_directionName = "keine";
    std::string m_warningsLine = "No Warnings";
    // "Stand: <time>" of the last values; "" before them and after a reply without values.
    std::string m_valuesTime;
    CUserLoginData m_login;
    CAppSettings m_settings;
    std::unique_ptr<ConnectionSocket> m_socket;
    float m_windDirection = 0;
    float m_fluctuation = 0;

    std::map<int, QLineEdit*> m_edits;
    QLabel* m_warningsLabel = nullptr;
    QLabel* m_valuesTimeLabel = nullptr;
    QMenuBar* m_menuBar = nullptr;
    QTimer* m_triggerTimer = nullptr;
    CHistoryDlg* m_history = nullptr;  // owned as a child window
    ModalRunner m_modalRunner;
    ReconnectBackoff m_backoff;
    int m_replyDeadlineMs = ConnectionSocket::kReplyDeadlineMs;
};

}  // namespace ostrel::client
