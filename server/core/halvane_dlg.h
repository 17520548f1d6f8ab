// CHalvaneDlg: the server's main window ("Halvane"). It shows the log list
// (at most 500 lines, the newest scrolled into view) and offers the menus
// that open the other dialogs; the server's work (timer 23, the log pruner,
// the clients and the listening socket) is its CRunningServer's. The server
// runs as long as this window is shown; "B&eenden", the close button, Esc
// and Enter end it.
//
// The window can be resized (and maximized); the list fills it and its
// "Message" column takes the width the others leave. The "Time" column is as
// wide as the 20-character time text in the list's font plus the item's
// margins, at least 125 pixels, and follows a change of font. The five
// priority symbols are made once per window and shared by every line. New
// lines join the list together at most kLogRepaintMs after the first of them
// (or when the list is asked for), so a burst of lines (a request logs about
// ten) costs one insertion and one painting, outside the request.
//
// On first showing it starts the running server (CRunningServer::Start:
// "Programm erfolgreich gestartet!", timer, pruner, listening). A changed
// Trigger restarts timer 23. The getters of the running server's parts
// forward to it.
//
// It is the log manager's ILogWindow: the program sets it with
// CServerCore::SetMainWindow before showing it and clears it before
// destroying it.
//
// Borrows the core (which must outlive it); owns the running server and, by
// Qt parent ownership, its widgets. UI thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <array>
#include <deque>
#include <string>

#include "server/core/halvane_images.h"
#include "server/core/running_server.h"
#include "server/storage/log_window.h"

class QMenuBar;
class QTreeWidget;

namespace ostrel {

class CServerCore;

class CHalvaneDlg : public QDialog, public ILogWindow {
    Q_OBJECT
public:
    static constexpr int kAcquisitionTimerId = CRunningServer::kAcquisitionTimerId;
    static constexpr int kMaxLogLines = 500;
    // New log lines are painted together, at most this long after the first
    // of them: painting the list costs more than serving a request.
    static constexpr int kLogRepaintMs = 100;

    // Menu commands.
    enum Command : int {
        ID_APP_ABOUT = 101,
        ID_FILE_QUIT = 130,
        ID_OPTIONS_USERS = 132,
        ID_OPTIONS_MEASUREMENT = 133,
        ID_OPTIONS_NETWORK = 134,
        ID_OPTIONS_DB = 135,
        ID_HELP_HELP = 137,
        ID_OPTIONS_SOURCES = 138,
        ID_OPTIONS_MQTT = 140,
    };

    explicit CHalvaneDlg(CServerCore& core, QWidget* parent = nullptr);
    ~CHalvaneDlg() override;

    // ILogWindow.
    bool HasWindowHandle() const override { return m_initialized; }
    void AddLogLine(const std::string& message, const std::string& timeText, int priority) override;

    // The timer period for a Trigger in minutes; 0 and below run every minute.
    static int TimerPeriodMs(int trigger) { return CRunningServer::TimerPeriodMs(trigger); }
    // The width of the "Time" column for a list in its font and style: the
    // widest time text plus the item's margins, at least 125 pixels.
    static int TimeColumnWidth(const QWidget& list);
    // For tests and benchmarks: timer 23 runs every periodMs milliseconds
    // from now on instead of every Trigger minutes (Trigger keeps its value
    // and meaning; a changed Trigger restarts the timer with this period).
    void SetAcquisitionPeriodMs(int periodMs) { m_server.SetAcquisitionPeriodMs(periodMs); }

    // One acquisition cycle (what timer 23 runs).
    void OnAcquisitionTimer() { m_server.OnAcquisitionTimer(); }
    // Runs a menu command (the ids above); false for an unknown id.
    bool OnCommand(int command);

    // The log list, with every line handed to the window so far.
    QTreeWidget& GetLogList();
    QMenuBar& GetMenuBar() { return *m_menuBar; }
    CRunningServer& GetServer() { return m_server; }
    const QTimer& GetAcquisitionTimer() const { return m_server.GetAcquisitionTimer(); }
    CLogPruner& GetLogPruner() { return m_server.GetLogPruner(); }
    // How often timer 23 was started (first showing, changed Trigger).
    int GetTimerStartCount() const { return m_server.GetTimerStartCount(); }
    ClientConnections& GetClients() { return m_server.GetClients(); }
    ListenSocket& GetListenSocket() { return m_server.GetListenSocket(); }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();
    void BuildMenu();
    void SizeTimeColumn();
    // Moves the lines that came since the last time into the list.
    void ShowNewLines();
    void OnMeasurementSettings();
    void OnNetworkSettings();
    void OnDBSettings();
    void OnSourcesSettings();
    void OnMqttSettings();

    CServerCore& m_core;
    QMenuBar* m_menuBar;
    QTreeWidget* m_logList;
    // The log priorities' symbols, index = priority.
    std::array<QIcon, kLogPrioritySymbolCount> m_prioritySymbols;
    QTimer m_logRepaint;
    struct NewLine {
        std::string message;
        std::string timeText;
        int priority = 0;
    };
    std::deque<NewLine> m_newLines;  // not in the list yet
    CRunningServer m_server;
    bool m_initialized = false;
};

}  // namespace ostrel
