// CChangePasswdDlg: asks for the new password twice. Its OK button
// (button1024, also Enter) accepts only when both texts are equal byte for
// byte; otherwise it shows "Passworteingaben stimmen nicht überein!!" and puts
// the focus back in the first field (edit1021) with its text selected. Before
// that, a field holding a character that Windows-1252 cannot carry is refused
// with a box naming it, and gets the focus. Both boxes are owned by the dialog.
// "Abbrechen" or Escape rejects. GetPassword gives the first field's text.
// UI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace ostrel::client {

class CChangePasswdDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChangePasswdDlg(QWidget* parent = nullptr);

    std::string GetPassword() const { return m_password; }

    void OnOkButton();

private:
    QLineEdit* m_passwordEdit;
    QLineEdit* m_repeatEdit;
    std::string m_password;
    std::string m_repeat;
};

}  // namespace ostrel::client
