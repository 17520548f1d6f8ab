/*
 * Shows the users in a table and turns the buttons into requests to the user worker. Refill
 * empties the table and asks for the rows, which come back through AddUserRow. OnNew, OnDelete and
 * ShowChangeForm alter the table first and then send the change through Write, which calls Refill
 * only when the answer reports an error. OnChange takes two steps: it reads the rights, then
 * queues ShowChangeForm. Wait and Answered bracket each request and share the counter m_waiting;
 * m_selectionMark must be reset whenever its row goes.
 */
#include "server/users/user_management_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "platform/qt_dialog_support.h"
#include "server/context/dialog_support.h"
#include "server/context/modal_runner.h"
#include "server/users/user_add_user_dlg.h"
#include "server/users/user_services.h"

namespace ostrel {
namespace {

// Column 0 stays empty, so the text columns start at 1.
constexpr int kNameColumn = 1;
constexpr int kPasswordColumn = 2;

// Leaves out the editable flag that a new item has by default. The item has no owner until setItem
// hands it to the table.
QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// Row 0 is a valid mark. With a negative one the user is told to mark a row and the caller must
// return before using it as an index.
bool HasMark(int mark) {
    if (mark >= 0) return true;
    ShowMessageBox("Bitte markieren Sie zuerst einen Benutzer!!", "Fehler", MbIcon::Error);
    return false;
}

}  // namespace

CUserManagementDlg::CUserManagementDlg(IUserServices& core, QWidget* parent)
    : QDialog(parent), m_core(core), m_list(new QTableWidget(0, 3, this)) {
    setObjectName("dialog138");
    setWindowTitle(QStringLiteral("Benutzerverwaltung"));

    m_list->setObjectName("list1000");
    m_list->setHorizontalHeaderLabels(
        {QString(), QStringLiteral("Name"), QStringLiteral("Passwort")});
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setStretchLastSection(false);
    // Without this the style's own minimum section size could widen the 25-pixel first column.
    m_list->horizontalHeader()->setMinimumSectionSize(1);
    m_list->verticalHeader()->hide();
    m_list->setColumnWidth(0, 25);
    m_list->setColumnWidth(kNameColumn, 125);
    m_list->setColumnWidth(kPasswordColumn, 110);
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns take 25 + 125 + 110 = 260 pixels; the frame on both sides and 4 spare pixels
    // come on top. Keep this in step with the setColumnWidth calls.
    m_list->setMinimumWidth(25 + 125 + 110 + 2 * m_list->frameWidth() + 4);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                // An empty selection means that a row was only deselected, and the mark stays.
                // Code that removes rows therefore has to reset the mark itself.
                if (!selected.isEmpty()) m_selectionMark = selected.indexes().first().row();
            });

    auto* buttons = new QVBoxLayout;
    QPushButton* add = AddDialogButton(*this, *buttons, 1001, QStringLiteral("Neu"), false);
    QPushButton* remove = AddDialogButton(*this, *buttons, 1002, QStringLiteral("Löschen"), false);
    QPushButton* change = AddDialogButton(*this, *buttons, 1003, QStringLiteral("Ändern"), false);
    buttons->addStretch(1);
    QPushButton* ok = AddDialogButton(*this, *buttons, 1, QStringLiteral("OK"), true);
    connect(add, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(change, &QPushButton::clicked, this, [this] { OnChange(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(420, 240);

    // Comes last because Wait disables the controls, which have to exist by then.
    Refill();
}

// Only the step from 0 to 1 disables the controls. With two requests open the counter runs 1, 2,
// 1, 0, and the controls return with the last answer.
void CUserManagementDlg::Wait() {
    if (m_waiting++ == 0) ShowWaiting(*this, true);
}

// Must run exactly once for each Wait, on errors too; otherwise the counter never gets back to 0
// and the dialog stays disabled.
void CUserManagementDlg::Answered() {
    if (--m_waiting == 0) ShowWaiting(*this, false);
}

void CUserManagementDlg::Refill() {
    m_list->setRowCount(0);
    m_list->clearSelection();
    m_list->setCurrentIndex(QModelIndex());
    // Set by hand, since the selection handler ignores an empty selection and would keep the old
    // row number.
    m_selectionMark = -1;
    Wait();
    m_core.GetUserManager().FillUserList(*this, this, kWorkerAnswerDeadline,
                                         [this](Answer<Done> answer) {
                                             Answered();
                                             // A failed read is only reported. Calling Refill from
                                             // here would repeat the failing request again and
                                             // again.
                                             GuardAnswer(m_core, answer.error);
                                         });
}

// Calls ask before it returns, so the handlers' lambdas may capture their locals by reference. The
// Reply outlives this call and captures nothing but this.
void CUserManagementDlg::Write(const std::function<void(Reply)>& ask) {
    Wait();
    ask([this](Answer<Done> answer) {
        Answered();
        if (!GuardAnswer(m_core, answer.error)) Refill();
    });
}

void CUserManagementDlg::AddUserRow(const std::string& userName, const std::string&) {
    AppendRow(userName);
}

void CUserManagementDlg::AppendRow(const std::string& userName) {
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    m_list->setItem(row, 0, TextItem(QString()));
    m_list->setItem(row, kNameColumn, TextItem(QString::fromStdString(userName)));
    m_list->setItem(row, kPasswordColumn, TextItem(QString::fromLatin1(kPasswordMask)));
}

void CUserManagementDlg::OnNew() {
    CUserAddUserDlg dialog(m_core, this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The row appears before the worker has answered; if AddUser fails, the Refill in Write takes
    // it out again.
    AppendRow(dialog.GetUserName());
    Write([&](Reply done) {
        m_core.GetUserManager().AddUser(dialog.GetUserName(), dialog.GetPassword(),
                                        dialog.GetAccessRightsCheck(), this, kWorkerAnswerDeadline,
                                        std::move(done));
    });
}

void CUserManagementDlg::OnDelete() {
    if (!HasMark(m_selectionMark)) return;
    if (ShowMessageBox("Sind Sie sicher?", "Frage", MbIcon::Question, MbButtons::YesNo) !=
        MbResult::Yes) {
        return;
    }
    const int row = m_selectionMark;
    // Read before removeRow, which deletes the row's items.
    const std::string name = m_list->item(row, kNameColumn)->text().toStdString();
    // The row goes in every case; a refused delete shows again at the next
    // opening. A failed one shows the table as it is now.
    m_list->removeRow(row);
    m_list->clearSelection();
    m_list->setCurrentIndex(QModelIndex());
    // Reset after removeRow, because the view may select a neighbouring row while this one goes,
    // and the selection handler would then mark it.
    m_selectionMark = -1;
    Write([&](Reply done) {
        m_core.GetUserManager().DeleteUser(name, this, kWorkerAnswerDeadline, std::move(done));
    });
}

void CUserManagementDlg::OnChange() {
    if (!HasMark(m_selectionMark)) return;
    const int row = m_selectionMark;
    const std::string name = m_list->item(row, kNameColumn)->text().toStdString();
    Wait();
    m_core.GetUserManager().GetAccessRights(
        name, this, kWorkerAnswerDeadline, [this, row, name](Answer<int> answer) {
            Answered();
            if (!GuardAnswer(m_core, answer.error)) return;
            // The form runs a loop of its own: it opens once this answer is done.
            const int rights = *answer.value;
            QMetaObject::invokeMethod(
                this, [this, row, name, rights] { ShowChangeForm(row, name, rights); },
                Qt::QueuedConnection);
        });
}

void CUserManagementDlg::ShowChangeForm(int row, const std::string& name, int rights) {
    CUserAddUserDlg dialog(m_core, this);
    dialog.SetChangeMode(true);
    dialog.SetUserName(name);
    // The form knows only checked or not: rights of 2 are passed as 1, rights of 0 stay 0.
    dialog.SetAccessRightsCheck(rights != 0 ? 1 : 0);
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The row number dates from before the rights were read and the form was shown. Past the end
    // of the list item() returns null.
    if (row >= m_list->rowCount()) return;

    m_list->item(row, kNameColumn)->setText(QString::fromStdString(name));
    m_list->item(row, kPasswordColumn)->setText(QString::fromLatin1(kPasswordMask));
    Write([&](Reply done) {
        m_core.GetUserManager().ChangeUser(name, dialog.GetNewPassword(),
                                           dialog.GetAccessRightsCheck(), this,
                                           kWorkerAnswerDeadline, std::move(done));
    });
}

}  // namespace ostrel
