/*
 * Keeps the shown values in plain members and copies them to the widgets in one place:
 * UpdateValues, ShowWarning, ShowNoData and ClearWarning change members and then call Refresh.
 * Menu actions carry a command id to OnCommand, which opens a dialog, changes local state or hands
 * a message id to SendRequest for the one socket. The socket's signals drive the rest: going
 * online starts the trigger timer and the first request, going offline changes the title, and a
 * pinned fingerprint is saved. The constructor gives a complete window without a connection;
 * OnInitDialog must follow to load the settings and create the socket.
 */
#include "client/perolin_dlg.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

#include "client/about_dlg.h"
#include "client/app_settings_network_dlg.h"
#include "client/app_settings_trigger_dlg.h"
#include "client/history_dlg.h"
#include "client/program_icon.h"
#include "client/user_login_dlg.h"
#include "common/display_format.h"
#include "common/measured_quantity.h"
#include "platform/time_text.h"

namespace ostrel::client {
namespace {

// Control ids of the value grid.
enum : int {
    // The numbers end up in the widgets' object names ("edit1000", "static1005") and serve as keys
    // of m_edits, so changing one breaks lookups by name. IDC_WARNINGS names a label and has no
    // entry in m_edits.
    IDC_TEMPERATURE = 1000,
    IDC_HUMIDITY = 1001,
    IDC_DIRECTION_NAME = 1002,
    IDC_WIND_SPEED = 1003,
    IDC_AIR_PRESSURE = 1004,
    IDC_WARNINGS = 1005,
    IDC_PRECIPITATION = 1006,
    IDC_TEMPERATURE_MIN = 1013,
    IDC_HUMIDITY_MIN = 1014,
    IDC_AIR_PRESSURE_MIN = 1015,
    IDC_WIND_SPEED_MIN = 1016,
    IDC_TEMPERATURE_MAX = 1017,
    IDC_HUMIDITY_MAX = 1018,
    IDC_AIR_PRESSURE_MAX = 1019,
    IDC_WIND_SPEED_MAX = 1020,
    IDC_PRECIPITATION_MIN = 1021,
    IDC_PRECIPITATION_MAX = 1022,
    IDC_WIND_DIRECTION = 1025,
    IDC_FLUCTUATION = 1026,
};

// The shown strings are kept as UTF-8; fromStdString decodes exactly that, so umlauts and the dash
// do not depend on the system's code page.
QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

CPerolinDlg::CPerolinDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(ProgramIcon());
    // Created but not started: StartTriggerTimer does that once the connection is up or the
    // trigger dialog is confirmed. The window is its parent and deletes it.
    m_triggerTimer = new QTimer(this);
    m_triggerTimer->setObjectName(QStringLiteral("timer23"));
    connect(m_triggerTimer, &QTimer::timeout, this, [this] { OnTimer(kTriggerTimerId); });
    BuildWindow();
    // Fills the new widgets from the members' initial values. It must follow BuildWindow, because
    // m_edits.at throws for an id that has no edit yet.
    Refresh();
}

// The members go before the QDialog base deletes the child widgets, so the socket is destroyed
// while the chart window and the labels still exist.
CPerolinDlg::~CPerolinDlg() = default;

// Widgets are created without a parent and get one when their layout is attached to the group box
// or the window, so nothing here needs deleting.
void CPerolinDlg::BuildWindow() {
    // Enters each edit in m_edits under its control id. Refresh writes through that map, so an id
    // listed there has to be created through this helper.
    auto makeEdit = [this](int id) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("edit%1").arg(id));
        m_edits[id] = edit;
        return edit;
    };

    auto* data = new QGroupBox(QStringLiteral("Daten"));
    auto* grid = new QGridLayout(data);
    const QString headings[] = {QStringLiteral("Aktuell"), QStringLiteral("Min"),
                                QStringLiteral("Max")};
    for (int column = 0; column < 3; ++column) {
        grid->addWidget(new QLabel(headings[column]), 0, column + 1, Qt::AlignHCenter);
    }
    struct Row {
        const char* label;
        // In the order of the headings: current, minimum, maximum.
        int ids[3];
    };
    const Row rows[] = {
        {"Temperatur", {IDC_TEMPERATURE, IDC_TEMPERATURE_MIN, IDC_TEMPERATURE_MAX}},
        {"Luftdruck", {IDC_AIR_PRESSURE, IDC_AIR_PRESSURE_MIN, IDC_AIR_PRESSURE_MAX}},
        {"Luftfeuchtigkeit", {IDC_HUMIDITY, IDC_HUMIDITY_MIN, IDC_HUMIDITY_MAX}},
        {"Niederschlag", {IDC_PRECIPITATION, IDC_PRECIPITATION_MIN, IDC_PRECIPITATION_MAX}},
        {"Windstärke", {IDC_WIND_SPEED, IDC_WIND_SPEED_MIN, IDC_WIND_SPEED_MAX}},
    };
    // Grid row 0 holds the headings, so the quantities start at 1. The same number names the
    // label: "row1" is Temperatur, "row5" is Windstärke.
    int r = 1;
    for (const Row& row : rows) {
        auto* label = new QLabel(QString::fromUtf8(row.label));
        label->setObjectName(QStringLiteral("row%1").arg(r));
        grid->addWidget(label, r, 0);
        for (int column = 0; column < 3; ++column) {
            grid->addWidget(makeEdit(row.ids[column]), r, column + 1);
        }
        ++r;
    }

    auto* wind = new QGroupBox(QStringLiteral("Windrichtung"));
    auto* windGrid = new QGridLayout(wind);
    windGrid->addWidget(makeEdit(IDC_WIND_DIRECTION), 0, 0);
    windGrid->addWidget(new QLabel(QStringLiteral("=")), 0, 1, Qt::AlignHCenter);
    windGrid->addWidget(makeEdit(IDC_DIRECTION_NAME), 0, 2);
    windGrid->addWidget(new QLabel(QStringLiteral("Schwankung")), 1, 0);
    windGrid->addWidget(makeEdit(IDC_FLUCTUATION), 1, 2);

    m_warningsLabel = new QLabel;
    m_warningsLabel->setObjectName(QStringLiteral("static%1").arg(IDC_WARNINGS));
    m_warningsLabel->setAlignment(Qt::AlignCenter);
    m_valuesTimeLabel = new QLabel;
    m_valuesTimeLabel->setObjectName(QStringLiteral("valuesTime"));
    m_valuesTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* statusRow = new QHBoxLayout;
    // The stretch factor gives the spare width to the warnings line; the time label keeps the
    // width its text needs.
    statusRow->addWidget(m_warningsLabel, 1);
    statusRow->addWidget(m_valuesTimeLabel);

    auto* layout = new QVBoxLayout(this);
    // Creates m_menuBar, which the next call needs. A QDialog has no menu bar of its own, so the
    // layout is told to keep this one above the contents.
    BuildMenu();
    layout->setMenuBar(m_menuBar);
    layout->addWidget(data);
    layout->addWidget(wind);
    layout->addLayout(statusRow);
}

void CPerolinDlg::BuildMenu() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menu129"));
    // The id is kept in the object name for lookups, as the action's data, and in the lambda. The
    // lambda captures it by value because the parameter is gone by the time the action fires.
    auto addCommand = [this](QMenu* menu, const char* text, int id) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QStringLiteral("command%1").arg(id));
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };

    QMenu* file = m_menuBar->addMenu(QStringLiteral("&Datei"));
    file->addSeparator();
    addCommand(file, "Be&enden", ID_APP_EXIT);

    QMenu* options = m_menuBar->addMenu(QStringLiteral("&Optionen"));
    addCommand(options, "&Netzwerk", ID_SETTINGS_NETWORK);
    addCommand(options, "&Trigger", ID_SETTINGS_TRIGGER);
    addCommand(options, "&Zertifikat vergessen…", ID_FORGET_CERTIFICATE);

    QMenu* control = m_menuBar->addMenu(QStringLiteral("&Steuerung"));
    addCommand(control, "Werte &abrufen", ID_GET_VALUES);
    addCommand(control, "&Protokoll ansehn", ID_SHOW_PROTOCOL);
    addCommand(control, "&Verlauf...", ID_SHOW_HISTORY);
    QMenu* warning = control->addMenu(QStringLiteral("&Warnung"));
    addCommand(warning, "Warnung &löschen", ID_CLEAR_WARNING);
    warning->addSeparator();
    addCommand(warning, "&Glatteiswarnung", ID_BLACK_ICE_WARNING);
    addCommand(warning, "&Sturmwarnung", ID_STORM_WARNING);
    control->addSeparator();
    addCommand(control, "Pass&wort ändern", ID_CHANGE_PASSWORD);

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Hilfe"));
    addCommand(help, "&Info", ID_APP_ABOUT);
}

// The settings come first, since OpenConnection takes the address, port and TLS choice from them.
// SetReconnectBackoff and SetReplyDeadlineMs must be called before this to have an effect on the
// connection.
void CPerolinDlg::OnInitDialog() {
    m_settings.LoadFromReg();
    OpenConnection();
}

// Waits, deadline, TLS and the signal handlers are all in place before Open, so no signal of the
// first attempt can be missed.
void CPerolinDlg::OpenConnection() {
    m_socket = std::make_unique<ConnectionSocket>();
    m_socket->SetOwner(this);
    m_socket->SetBackoff(m_backoff);
    m_socket->SetReplyDeadlineMs(m_replyDeadlineMs);
    connect(m_socket.get(), &ConnectionSocket::online, this, &CPerolinDlg::OnOnline);
    connect(m_socket.get(), &ConnectionSocket::offline, this, &CPerolinDlg::OnOffline);
    // Only a server that answers is back: one that accepts and closes at
    // once (being full) leaves the window offline.
    connect(m_socket.get(), &ConnectionSocket::answered, this,
            [this] { setWindowTitle(QString::fromUtf8(kTitle)); });
    m_socket->SetTls(m_settings.GetTls(), m_settings.GetTlsFingerprint());
    // The fingerprint is saved as soon as it is reported, so that the next start can hand it to
    // SetTls.
    connect(m_socket.get(), &ConnectionSocket::pinned, this, [this](const QString& fingerprint) {
        m_settings.SetTlsFingerprint(fingerprint.toStdString());
        m_settings.SaveToReg();
    });
    // With TLS only the TLS port: never the plain one.
    m_socket->Open(m_settings.GetIpAdresse(),
                   m_settings.GetTls() ? m_settings.GetTlsPort() : m_settings.GetPort());
}

void CPerolinDlg::OnOnline() {
    if (m_history != nullptr) m_history->SetOnline(true);
    // Restarting the timer together with the request below puts the next automatic request a full
    // period after this one, however long the outage was.
    StartTriggerTimer();
    SendRequest(NETMSG_AUTO_DATA_REQUEST, false);
}

void CPerolinDlg::OnOffline() {
    // The values stay as they were; the title says that they are not fresh.
    setWindowTitle(QString::fromUtf8(kOfflineTitle));
    // Null until the chart window is first opened; OnShowHistory then reads the state from the
    // socket itself.
    if (m_history != nullptr) m_history->SetOnline(false);
}

int CPerolinDlg::TriggerPeriodMs(std::int32_t minutes) {
    // A trigger of 0 or below (written by another tool; the dialog allows 1
    // to 60) asks once a minute, as the server's timer does, rather than
    // flooding the server.
    if (minutes <= 0) return 60000;
    // Widened to 64 bits before multiplying: 35791 minutes give 2147460000 ms and fit an int,
    // while 35792 give 2147520000, which is above 2147483647 and is capped there.
    const std::int64_t ms = static_cast<std::int64_t>(minutes) * 60000;
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    return static_cast<int>(ms > kMax ? kMax : ms);
}

// Reads the trigger anew, so a changed setting counts from this call. Any time already waited is
// lost: going from 60 to 5 minutes makes the next tick come 300000 ms from now.
void CPerolinDlg::StartTriggerTimer() {
    m_triggerTimer->stop();
    m_triggerTimer->start(TriggerPeriodMs(m_settings.GetTrigger()));
}

// The dialogs passed in are locals of their callers, so a runner must not keep the reference after
// it returns.
int CPerolinDlg::RunModal(QDialog& dialog) {
    if (m_modalRunner) return m_modalRunner(dialog);
    return dialog.exec();
}

// Refresh runs once at the end, so the widgets go from one complete set of values to the next. The
// warnings line is not touched here; that is left to ClearWarning.
void CPerolinDlg::UpdateValues(const CMeasuredData& data) {
    m_temperature = data.GetTemperature();
    m_temperatureMin = data.GetTemperatureMin();
    m_temperatureMax = data.GetTemperatureMax();
    m_humidity = data.GetHumidity();
    m_humidityMin = data.GetHumidityMin();
    m_humidityMax = data.GetHumidityMax();
    m_airPressure = data.GetAirPressure();
    m_airPressureMin = data.GetAirPressureMin();
    m_airPressureMax = data.GetAirPressureMax();
    m_windSpeed = data.GetWindSpeed();
    m_windSpeedMin = data.GetWindSpeedMin();
    m_windSpeedMax = data.GetWindSpeedMax();
    m_precipitation = data.GetPrecipitation();
    m_precipitationMin = data.GetPrecipitationMin();
    m_precipitationMax = data.GetPrecipitationMax();
    // Stored before the fluctuation and the compass name, which are both derived from it.
    // Direction 90 with a fluctuation of 2 shows as 90, "Westen" and 45.
    m_windDirection = data.GetWindDirection();
    // The fluctuation has no missing marker of its own: without a wind
    // direction there is none to show.
    m_fluctuation =
        IsMissing(m_windDirection) ? kMissingFloat : FluctuationDegrees(data.GetWindFluctuation());
    m_directionName = ShownWindDirectionName(m_windDirection);
    // Taken from the client's clock when the reply is shown, not from the record.
    m_valuesTime = "Stand: " + NowLocalTimeText(kLogTimeFormat);
    Refresh();
}

// The type chooses the wording, and the time is that of the call. The line stays until another
// warning, ClearWarning or ShowNoData replaces it.
void CPerolinDlg::ShowWarning(std::int16_t type) {
    m_warningsLine = WarningsLine(type, NowLocalTimeText(kClientTimeFormat));
    Refresh();
}

// Unlike a missing value, which shows as a dash, this reply sets the current, minimum and maximum
// of the five quantities to a plain 0.
void CPerolinDlg::ShowNoData() {
    m_temperature = m_temperatureMin = m_temperatureMax = 0;
    m_humidity = m_humidityMin = m_humidityMax = 0;
    m_airPressure = m_airPressureMin = m_airPressureMax = 0;
    m_windSpeed = m_windSpeedMin = m_windSpeedMax = 0;
    m_precipitation = m_precipitationMin = m_precipitationMax = 0;
    m_directionName = "Nix";
    m_warningsLine = "No Data Available";
    // Zeros are no values: nothing to give a time.
    m_valuesTime.clear();
    Refresh();
}

// Changes the shown text only; nothing is sent to the server.
void CPerolinDlg::ClearWarning() {
    m_warningsLine = "No Warnings";
    Refresh();
}

// Ties the chart to the value replies, so it is renewed at the pace of the trigger. RequestHistory
// decides whether a request is wanted at all.
void CPerolinDlg::AfterValuesReceived() {
    RequestHistory();
}

void CPerolinDlg::ShowHistory(const std::vector<CHistoryEntry>& entries) {
    // The reply may come after the chart was closed. It is dropped then, because OnShowHistory
    // asks again on reopening.
    if (m_history == nullptr || !m_history->isVisible()) return;
    // Uses the limited period, not the raw setting: a trigger of 5 gives 300000 / 1000 = 300
    // seconds, a trigger of 0 gives 60.
    m_history->SetRequestIntervalSecs(TriggerPeriodMs(m_settings.GetTrigger()) / 1000);
    m_history->ShowHistory(entries);
}

void CPerolinDlg::OnShowHistory() {
    // Made once and then reused; as a child it lives as long as this window.
    if (m_history == nullptr) m_history = new CHistoryDlg(this);
    // A new chart has not seen earlier online and offline signals, so the state is read from the
    // socket. Before OnInitDialog there is no socket, which counts as offline.
    m_history->SetOnline(m_socket != nullptr &&
                         m_socket->GetState() == ConnectionSocket::State::Connected);
    m_history->Reopened();
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
    // Asks at once instead of waiting for the next value reply, which may be a whole trigger
    // period away.
    RequestHistory();
}

void CPerolinDlg::RequestHistory() {
    if (m_history == nullptr || !m_history->WantsHistory() || !m_socket) return;
    CNetMessage request(NETMSG_HISTORY_REQUEST);
    // The chart is told of a request only if SendMessage returned true, so it does not wait for
    // the answer to one that never went out.
    if (m_socket->SendMessage(request)) m_history->RequestSent();
}

// m_login changes only after the dialog is accepted; cancelling leaves the previous login in
// place.
bool CPerolinDlg::AskLogin() {
    CUserLoginDlg dialog(this);
    if (RunModal(dialog) != QDialog::Accepted) return false;
    m_login.SetLoginData(dialog.GetUserName(), dialog.GetPassword());
    return true;
}

void CPerolinDlg::SendRequest(std::int16_t id, bool withLogin) {
    // Cancelling the login drops the request as a whole.
    if (withLogin && !AskLogin()) return;
    // There is no socket before OnInitDialog; commands and timer ticks then send nothing.
    if (!m_socket) return;
    CNetMessage request(id);
    if (withLogin) request.SetLoginData(m_login);
    m_socket->SendMessage(request);
}

void CPerolinDlg::OnCommand(int id) {
    switch (id) {
        case ID_APP_EXIT:
            // accept() goes through done(), which closes the connection first.
            accept();
            break;
        case ID_SETTINGS_NETWORK:
            OnSettingsNetwork();
            break;
        case ID_SETTINGS_TRIGGER:
            OnSettingsTrigger();
            break;
        case ID_FORGET_CERTIFICATE:
            OnForgetCertificate();
            break;
        case ID_GET_VALUES:
            // Offline, the user's wish for values is a wish to reconnect now;
            // the values follow as soon as the server answers.
            if (m_socket && m_socket->GetState() == ConnectionSocket::State::Offline) {
                m_socket->RetryNow();
            } else {
                // Also reached without a socket, where SendRequest returns early.
                SendRequest(NETMSG_MANUAL_DATA_REQUEST, false);
            }
            break;
        case ID_SHOW_PROTOCOL:
            // The protocol, both warnings and the password change ask for the login each time;
            // value requests carry none.
            SendRequest(NETMSG_WARNINGS_PROTOCOL_REQUEST, true);
            break;
        case ID_BLACK_ICE_WARNING:
            SendRequest(NETMSG_BLACK_ICE_WARNING_REQUEST, true);
            break;
        case ID_STORM_WARNING:
            SendRequest(NETMSG_STORM_WARNING_REQUEST, true);
            break;
        case ID_CHANGE_PASSWORD:
            SendRequest(NETMSG_PASSWORD_CHANGE_REQUEST, true);
            break;
        case ID_CLEAR_WARNING:
            ClearWarning();
            break;
        case ID_SHOW_HISTORY:
            OnShowHistory();
            break;
        case ID_APP_ABOUT:
            OnAbout();
            break;
        default:
            break;
    }
}

void CPerolinDlg::OnSysCommand(int id) {
    // Windows uses the four low bits of a system command id itself, so they are masked off: 0x1F &
    // 0xFFF0 is 0x10, which is IDM_ABOUTBOX. 0xF060 stays as it is and opens nothing.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) OnAbout();
}

void CPerolinDlg::OnTimer(int id) {
    if (id == kTriggerTimerId) SendRequest(NETMSG_AUTO_DATA_REQUEST, false);
}

void CPerolinDlg::OnSettingsNetwork() {
    CAppSettingsNetworkDlg dialog(this);
    // The dialog gets the values through setters and they are read back only after acceptance, so
    // cancelling leaves the settings untouched.
    dialog.SetPort(m_settings.GetPort());
    dialog.SetIpAdresse(m_settings.GetIpAdresse());
    dialog.SetTls(m_settings.GetTls(), m_settings.GetTlsPort());
    if (RunModal(dialog) != QDialog::Accepted) return;
    // Used from the next start; the open connection stays as it is.
    m_settings.SetPort(dialog.GetPort());
    m_settings.SetIpAdresse(dialog.GetIpAdresse());
    m_settings.SetTls(dialog.GetTls());
    m_settings.SetTlsPort(dialog.GetTlsPort());
    m_settings.SaveToReg();
}

void CPerolinDlg::OnForgetCertificate() {
    // The next TLS connection asks again, as on first use.
    m_settings.SetTlsFingerprint("");
    m_settings.SaveToReg();
    // The socket was given the old fingerprint in OpenConnection, so it has to be told as well as
    // the settings.
    if (m_socket) m_socket->SetTls(m_settings.GetTls(), "");
    if (!m_socket) return;
    const ConnectionSocket::State state = m_socket->GetState();
    // In other states the connection is left alone. Open takes the settings as they are now,
    // including an address confirmed in the network dialog since the start.
    if (state == ConnectionSocket::State::Offline || state == ConnectionSocket::State::Unconnected)
        m_socket->Open(m_settings.GetIpAdresse(),
                       m_settings.GetTls() ? m_settings.GetTlsPort() : m_settings.GetPort());
}

void CPerolinDlg::OnSettingsTrigger() {
    CAppSettingsTriggerDlg dialog(this);
    dialog.SetTrigger(m_settings.GetTrigger());
    if (RunModal(dialog) != QDialog::Accepted) return;
    m_settings.SetTrigger(dialog.GetTrigger());
    m_settings.SaveToReg();
    // Runs even when the value is unchanged or there is no connection, so the wait begins anew
    // after each confirmation.
    StartTriggerTimer();
}

void CPerolinDlg::OnAbout() {
    CAboutDlg dialog(this);
    RunModal(dialog);
}

// Writes all the value widgets whether changed or not, so callers need not track what they
// altered. A new id in these tables needs an edit from BuildWindow, or at() throws.
void CPerolinDlg::Refresh() {
    const std::pair<int, float> floats[] = {
        {IDC_TEMPERATURE, m_temperature},         {IDC_TEMPERATURE_MIN, m_temperatureMin},
        {IDC_TEMPERATURE_MAX, m_temperatureMax},  {IDC_HUMIDITY, m_humidity},
        {IDC_HUMIDITY_MIN, m_humidityMin},        {IDC_HUMIDITY_MAX, m_humidityMax},
        {IDC_AIR_PRESSURE, m_airPressure},        {IDC_AIR_PRESSURE_MIN, m_airPressureMin},
        {IDC_AIR_PRESSURE_MAX, m_airPressureMax}, {IDC_WIND_SPEED, m_windSpeed},
        {IDC_WIND_SPEED_MIN, m_windSpeedMin},     {IDC_WIND_SPEED_MAX, m_windSpeedMax},
        {IDC_WIND_DIRECTION, m_windDirection},    {IDC_FLUCTUATION, m_fluctuation},
    };
    for (const auto& [id, value] : floats) m_edits.at(id)->setText(Text(FormatMeasured(value)));
    // Precipitation is an integer with a missing marker of its own, so it has a separate
    // formatter. Passing it through the float table would also lose digits: 2147483647 would
    // become 2147483648.
    const std::pair<int, std::int32_t> rain[] = {{IDC_PRECIPITATION, m_precipitation},
                                                 {IDC_PRECIPITATION_MIN, m_precipitationMin},
                                                 {IDC_PRECIPITATION_MAX, m_precipitationMax}};
    for (const auto& [id, value] : rain) {
        m_edits.at(id)->setText(Text(FormatMeasuredPrecipitation(value)));
    }
    m_edits.at(IDC_DIRECTION_NAME)->setText(Text(m_directionName));
    m_warningsLabel->setText(Text(m_warningsLine));
    m_valuesTimeLabel->setText(Text(m_valuesTime));
}

// accept(), reject() and closing the visible window all lead here, so one place covers every way
// of ending. The socket object stays, and GetSocket() still returns it afterwards.
void CPerolinDlg::done(int result) {
    // The connection ends before the window does.
    if (m_socket) m_socket->Close();
    QDialog::done(result);
}

void CPerolinDlg::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad arrives with KeypadModifier and has to count as well. The window
    // has no default button for QDialog to press, so Enter is handled here; other keys, such as
    // Escape, and Enter with Shift or Ctrl go to QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ostrel::client
