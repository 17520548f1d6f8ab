/*
 * Shows the server's main window, a menu above a three-column log list, and starts the server it
 * owns when first shown. Log lines take two steps: AddLogLine queues them and starts a timer, then
 * ShowNewLines moves the whole queue into the list and trims the oldest rows. Menu entries send
 * their number to OnCommand, which opens a dialog or ends the window. The settings handlers fill a
 * dialog from the core, stop unless it was accepted, and otherwise write the values back and save
 * them.
 */
#include "server/core/halvane_dlg.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/message_box.h"
#include "server/context/modal_runner.h"
#include "server/core/about_dlg.h"
#include "server/core/halvane_images.h"
#include "server/core/server_core.h"
#include "server/settings/app_settings_dbs_dlg.h"
#include "server/settings/app_settings_measurement_dlg.h"
#include "server/settings/app_settings_mqtt_dlg.h"
#include "server/settings/app_settings_network_dlg.h"
#include "server/settings/app_settings_sources_dlg.h"
#include "server/users/user_management_dlg.h"

namespace ostrel {
namespace {

// Widths in pixels. The time column is measured from the font with 125 as its lower bound; 30 and
// 280 also enter the constructor's window width.
constexpr int kIconColumnWidth = 30;
constexpr int kMinTimeColumnWidth = 125;
constexpr int kMessageColumnWidth = 280;
// Room beside the time text beyond the style's own item margins.
constexpr int kTimeColumnAir = 6;

}  // namespace

// The server is constructed here but not started: that waits for the first show event, by which
// time RunServer has handed the window to the core.
CHalvaneDlg::CHalvaneDlg(CServerCore& core, QWidget* parent)
    : QDialog(parent),
      m_core(core),
      m_menuBar(new QMenuBar(this)),
      m_logList(new QTreeWidget(this)),
      m_server(core) {
    setObjectName("dialog102");
    setWindowTitle(QStringLiteral("Halvane"));
    setWindowIcon(HalvaneIcon());
    // A dialog frame with the close and maximize buttons and no minimize box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    m_menuBar->setObjectName("menu129");
    BuildMenu();

    m_logList->setObjectName("list1021");
    m_logList->setColumnCount(3);
    m_logList->setHeaderLabels({QString(), QStringLiteral("Time"), QStringLiteral("Message")});
    m_logList->header()->setSectionsClickable(false);
    m_logList->header()->setSortIndicatorShown(false);
    m_logList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The message column takes what the window leaves, at least its own width.
    m_logList->header()->setStretchLastSection(true);
    // Must come before the widths: a header raises a smaller section to its minimum, and a style's
    // own minimum may exceed the icon column's 30 pixels.
    m_logList->header()->setMinimumSectionSize(1);
    m_logList->setColumnWidth(0, kIconColumnWidth);
    SizeTimeColumn();
    m_logList->setColumnWidth(2, kMessageColumnWidth);
    m_logList->setRootIsDecorated(false);
    m_logList->setItemsExpandable(false);
    m_logList->setUniformRowHeights(true);
    // Rows must stay in order of arrival: ShowNewLines drops row 0 as the oldest and scrolls to
    // the last one as the newest.
    m_logList->setSortingEnabled(false);
    m_logList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_logList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_logList->setAllColumnsShowFocus(true);
    m_logList->setIconSize(QSize(kLogPrioritySymbolSize, kLogPrioritySymbolSize));
    for (int priority = 0; priority < kLogPrioritySymbolCount; ++priority)
        m_prioritySymbols[priority] = QIcon(LogPrioritySymbol(priority));

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(m_menuBar);
    layout->addWidget(m_logList);
    setSizeGripEnabled(true);
    // Wide enough for the three columns beside the scroll bar.
    const QMargins margins = layout->contentsMargins();
    // Needs the time column sized already. With a 16-pixel scroll bar, a frame of 1 and side
    // margins of 9, a time column of 125 gives 453 + 18 = 471, so the minimum of 480 wins; a time
    // column of 142 gives 488 and the window opens wider.
    const int listWidth = kIconColumnWidth + m_logList->columnWidth(1) + kMessageColumnWidth +
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          2 * m_logList->frameWidth();
    resize(std::max(480, listWidth + margins.left() + margins.right()), 340);

    m_logRepaint.setObjectName("logRepaintTimer");
    m_logRepaint.setSingleShot(true);
    m_logRepaint.setInterval(kLogRepaintMs);
    connect(&m_logRepaint, &QTimer::timeout, this, &CHalvaneDlg::ShowNewLines);
}

// RunServer stops the server and calls ClearMainWindow before it destroys the window, so that the
// core is not left with a pointer to a dead one.
CHalvaneDlg::~CHalvaneDlg() = default;

void CHalvaneDlg::BuildMenu() {
    const auto add = [this](QMenu* menu, const QString& text, int command) {
        QAction* action = menu->addAction(text);
        // The command number in the name lets a test find an entry, as with action130.
        action->setObjectName(QStringLiteral("action%1").arg(command));
        action->setData(command);
        // The command is captured by value because the slot runs long after add has returned.
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    };
    QMenu* file = m_menuBar->addMenu(QStringLiteral("&Datei"));
    file->addSeparator();
    add(file, QStringLiteral("B&eenden"), ID_FILE_QUIT);

    QMenu* options = m_menuBar->addMenu(QStringLiteral("&Optionen"));
    add(options, QStringLiteral("&Benutzerverwaltung"), ID_OPTIONS_USERS);
    options->addSeparator();
    add(options, QStringLiteral("&Messwertabfrage"), ID_OPTIONS_MEASUREMENT);
    add(options, QStringLiteral("&Netzwerk"), ID_OPTIONS_NETWORK);
    add(options, QStringLiteral("&Einstellungen DB"), ID_OPTIONS_DB);
    add(options, QStringLiteral("Messwert-&Quellen"), ID_OPTIONS_SOURCES);
    add(options, QStringLiteral("MQ&TT"), ID_OPTIONS_MQTT);

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Hilfe"));
    add(help, QStringLiteral("&Info"), ID_APP_ABOUT);
    help->addSeparator();
    add(help, QStringLiteral("&Hilfe"), ID_HELP_HELP);
    // Linux desktops have no window system menu to extend: its About item is
    // offered here, where a user looks for it.
    help->addSeparator();
    // Runs the same command as the first Info entry, so it has an object name of its own; a second
    // "action" plus number would make a search by name ambiguous.
    QAction* about = help->addAction(QStringLiteral("&Info über Halvane..."));
    about->setObjectName("actionSystemAbout");
    about->setData(static_cast<int>(ID_APP_ABOUT));
    connect(about, &QAction::triggered, this, [this] { OnCommand(ID_APP_ABOUT); });
}

// Show events can come more than once in a window's life; the flag lets only the first one start
// the server.
void CHalvaneDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_initialized) OnInitDialog();
}

void CHalvaneDlg::OnInitDialog() {
    // Set before Start, so that a further show event during the start cannot start the server
    // twice.
    m_initialized = true;
    // A box comes once the window is shown, not inside its show event.
    ScopedBoxDeferral deferral;
    m_server.Start();
    // Without its port the window serves no client: the person is told so.
    const std::string& listenFailure = m_server.GetListenSocket().ListenFailure();
    if (!listenFailure.empty()) ShowAppMessageBox(listenFailure, MbIcon::Error);
}

// The time column's width comes from font and style metrics, so a change of either makes it stale.
// A width the user has dragged is replaced as well.
void CHalvaneDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        SizeTimeColumn();
}

// Measures a sample date and time made of the font's widest digit, so that no time text of this
// form is cut off, also in fonts whose digits differ in width.
int CHalvaneDlg::TimeColumnWidth(const QWidget& list) {
    const QFontMetrics metrics(list.font());
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    }
    // "dd.mm.yyyy  hh:mm:ss", every digit the widest one.
    QString sample = QStringLiteral("00.00.0000  00:00:00");
    sample.replace(u'0', widest);
    // Item views draw their text inside these margins (and elide what does not fit).
    const int textMargin =
        list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    // With a text margin of 3, a sample 130 pixels wide gives 130 + 6 + 6 = 142; one of 100 gives
    // 112 and is raised to 125.
    return std::max(kMinTimeColumnWidth,
                    metrics.horizontalAdvance(sample) + 2 * textMargin + kTimeColumnAir);
}

void CHalvaneDlg::SizeTimeColumn() {
    m_logList->setColumnWidth(1, TimeColumnWidth(*m_logList));
}

void CHalvaneDlg::keyPressEvent(QKeyEvent* event) {
    // The window has no buttons: Enter closes it like OK (Esc is the dialog's Cancel).
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        // The Enter key of the number pad arrives with KeypadModifier, hence the second modifier
        // allowed above. Accepting ends the modal run, after which RunServer shuts the program
        // down.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

// Call this on the window's own thread: the queue is used without a lock, and a QTimer cannot be
// started from another thread.
void CHalvaneDlg::AddLogLine(const std::string& message, const std::string& timeText,
                             int priority) {
    m_newLines.push_back({message, timeText, priority});
    // More than the list holds would only be dropped again.
    if (m_newLines.size() > static_cast<std::size_t>(kMaxLogLines)) m_newLines.pop_front();
    // A running timer is left alone. Restarting it for each line would let a steady stream of
    // lines put off the repaint again and again.
    if (!m_logRepaint.isActive()) m_logRepaint.start();
}

// Moves queued lines into the list first, so that a caller sees what was logged a moment ago
// without waiting for the timer.
QTreeWidget& CHalvaneDlg::GetLogList() {
    ShowNewLines();
    return *m_logList;
}

void CHalvaneDlg::ShowNewLines() {
    // GetLogList can get here before the timer fires; stopping it saves an idle run and lets the
    // next line begin a full interval.
    m_logRepaint.stop();
    if (m_newLines.empty()) return;
    // Painting is held back until the batch is in, so the rows removed and added cost one repaint.
    // The return for an empty queue comes earlier and leaves painting on.
    m_logList->setUpdatesEnabled(false);
    // Makes room before adding. If the limit were 100, with 98 rows shown and 5 queued, keep is
    // 95: three old rows go and the list ends at 100. A full queue gives 0 and clears the list.
    const int keep = kMaxLogLines - static_cast<int>(m_newLines.size());
    // takeTopLevelItem hands the row over to the caller, so it has to be deleted here.
    while (m_logList->topLevelItemCount() > std::max(keep, 0))
        delete m_logList->takeTopLevelItem(0);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(m_newLines.size()));
    for (const NewLine& line : m_newLines) {
        auto* item = new QTreeWidgetItem({QString(), QString::fromStdString(line.timeText),
                                          QString::fromStdString(line.message)});
        // The priority is an index into the symbol array. A value outside it still gets its row,
        // without an icon, and the number itself is stored below.
        if (line.priority >= 0 && line.priority < kLogPrioritySymbolCount)
            item->setIcon(0, m_prioritySymbols[line.priority]);
        item->setData(0, Qt::UserRole, line.priority);
        items.append(item);
    }
    m_newLines.clear();
    // The list owns the items from here on; the pointers in items stay valid for the scroll.
    m_logList->addTopLevelItems(items);
    m_logList->scrollToItem(items.back());
    m_logList->setUpdatesEnabled(true);
}

// Returns false only for a number it does not know; the menu connections ignore the result.
// Dialogs open through RunModal, which lets a test answer them with its own runner.
bool CHalvaneDlg::OnCommand(int command) {
    switch (command) {
        case ID_FILE_QUIT:
            accept();
            return true;
        // The braces are required: later case labels may not jump past the initialization of
        // dialog.
        case ID_OPTIONS_USERS: {
            CUserManagementDlg dialog(m_core, this);
            RunModal(dialog);
            return true;
        }
        case ID_OPTIONS_MEASUREMENT:
            OnMeasurementSettings();
            return true;
        case ID_OPTIONS_NETWORK:
            OnNetworkSettings();
            return true;
        case ID_OPTIONS_MQTT:
            OnMqttSettings();
            return true;
        case ID_OPTIONS_DB:
            OnDBSettings();
            return true;
        case ID_OPTIONS_SOURCES:
            OnSourcesSettings();
            return true;
        case ID_APP_ABOUT: {
            CAboutDlg dialog(this);
            RunModal(dialog);
            return true;
        }
        case ID_HELP_HELP:
            ShowMessageBox("To be done...", "Hilfe", MbIcon::Information);
            return true;
        default:
            return false;
    }
}

void CHalvaneDlg::OnMeasurementSettings() {
    CAppSettingsMeasurementDlg dialog(this);
    dialog.SetMeasurementSettings(m_core.GetMeasurementSettings());
    if (RunModal(dialog) != QDialog::Accepted) return;
    // Read before the next line overwrites it, since the comparison below needs the old value.
    const int oldTrigger = m_core.GetMeasurementSettings().m_Trigger;
    m_core.SetMeasurementSettings(dialog.GetMeasurementSettings());
    m_core.SaveToReg();
    const int newTrigger = m_core.GetMeasurementSettings().m_Trigger;
    // Going from 60 to 30 restarts the timer with 30; accepting the dialog with 60 unchanged
    // leaves the running timer undisturbed.
    if (newTrigger != oldTrigger) m_server.RestartAcquisitionTimer(newTrigger);
}

void CHalvaneDlg::OnNetworkSettings() {
    CAppSettingsNetworkDlg dialog(this);
    dialog.SetListenPort(m_core.GetListenPort());
    dialog.SetMaxClients(m_core.GetMaxClients());
    dialog.SetWebPort(m_core.GetWebPort());
    dialog.SetTlsPort(m_core.GetTlsPort());
    dialog.SetPlainListen(m_core.GetPlainListen());
    // For display only, and not read back. It comes from the running server, whereas the ports
    // come from the stored settings and may already differ from those in use.
    dialog.SetTlsFingerprint(m_server.GetTlsListenSocket().Fingerprint());
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The listening socket stays as it is: port, client limit and web port
    // take effect at the next start.
    m_core.SetListenPort(dialog.GetListenPort());
    m_core.SetMaxClients(dialog.GetMaxClients());
    m_core.SetWebPort(dialog.GetWebPort());
    m_core.SetTlsPort(dialog.GetTlsPort());
    m_core.SetPlainListen(dialog.GetPlainListen());
    m_core.SaveToReg();
}

void CHalvaneDlg::OnMqttSettings() {
    CAppSettingsMqttDlg dialog(this);
    dialog.SetMqttSettings(m_core.GetSettings().GetMqttSettings());
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The publisher keeps its settings until the next start.
    m_core.GetSettings().SetMqttSettings(dialog.GetMqttSettings());
    m_core.SaveToReg();
}

void CHalvaneDlg::OnDBSettings() {
    CAppSettingsDBsDlg dialog(this);
    // Keep the order user, wert, log in both calls: the three are plain strings, so a swap would
    // compile and store a connection under the wrong database.
    const DBConnectStrings strings = m_core.GetDBConnectStrings();
    dialog.SetDBConnectStrings(strings.userDB, strings.wertDB, strings.logDB);
    dialog.SetLogKeepDays(m_core.GetLogKeepDays());
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The databases stay open as they are: the strings take effect at the next
    // start. The days to keep count from the next pruning pass on.
    const DBConnectStrings changed = dialog.GetDBConnectStrings();
    m_core.SetDBConnectStrings(changed.userDB, changed.wertDB, changed.logDB);
    m_core.SetLogKeepDays(dialog.GetLogKeepDays());
    m_core.SaveToReg();
}

void CHalvaneDlg::OnSourcesSettings() {
    QStringList heard;
    // Without sources the list stays empty and the dialog still opens. The names are collected
    // once, before it is shown.
    if (CMeasuredSources* sources = m_core.GetMeasuredSources()) {
        for (const std::string& name : sources->HeardSensors())
            heard << QString::fromStdString(name);
    }
    CAppSettingsSourcesDlg dialog(heard, this);
    dialog.SetSourceSettings(m_core.GetSettings().GetSourceSettings());
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The sources stay as they are: the settings take effect at the next start.
    m_core.GetSettings().SetSourceSettings(dialog.GetSourceSettings());
    m_core.SaveToReg();
}

}  // namespace ostrel
