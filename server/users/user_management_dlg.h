// CUserManagementDlg: the user list ("Benutzerverwaltung") with "Neu",
// "Löschen" and "Ändern". It is filled from [User] when it is built (one
// dialog per showing) and every change is written at once; "OK" only closes
// it. The reads and writes are asked of the user worker (IUserServices):
// while an answer is awaited the list and the buttons are disabled, and the
// list is filled when its rows have come. "Löschen" and "Ändern" act on the
// marked row: the row that last received the selection, kept until that row
// is removed. The stored password that FillUserList hands over is not kept:
// the column "Passwort" shows a fixed mask, and a change leaves the stored
// password alone unless a new one is typed. A database error of a button's
// work (among them a change or delete of a user that another program
// deleted meanwhile, and a worker that did not answer within
// kWorkerAnswerDeadline) is logged and shown, and the list is filled again
// from the table.
//
// Borrows the core; Qt parent ownership of its controls. UI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "server/storage/main_thread_queue.h"
#include "server/users/user_list.h"

class QTableWidget;

namespace ostrel {

class IUserServices;

class CUserManagementDlg : public QDialog, public IUserList {
    Q_OBJECT
public:
    // The mask shown in the column "Passwort".
    static constexpr const char* kPasswordMask = "********";

    explicit CUserManagementDlg(IUserServices& core, QWidget* parent = nullptr);

    // IUserList: appends a row (name, mask).
    void AddUserRow(const std::string& userName, const std::string& storedPassword) override;

    // The marked row, -1 when there is none.
    int GetSelectionMark() const { return m_selectionMark; }

    // Button handlers ("Neu", "Löschen", "Ändern").
    void OnNew();
    void OnDelete();
    void OnChange();

    // Whether an answer of the user worker is awaited.
    bool IsWaiting() const { return m_waiting > 0; }

private:
    using Reply = std::function<void(Answer<Done>)>;
    void AppendRow(const std::string& userName);
    // Empties the list and the mark, and fills the list from the table.
    void Refill();
    // Asks for a change of the table; when it fails, the list shows the
    // table again.
    void Write(const std::function<void(Reply)>& ask);
    // An answer is awaited from now on, or has come.
    void Wait();
    void Answered();
    // The form for the marked row's change, with the rights read.
    void ShowChangeForm(int row, const std::string& name, int rights);

    IUserServices& m_core;
    QTableWidget* m_list;
    int m_selectionMark = -1;
    int m_waiting = 0;
};

}  // namespace ostrel
