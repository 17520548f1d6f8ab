// CAppSettingsTriggerDlg: edits the interval of the automatic value requests
// in minutes (edit1011, digits only). On "OK" the value must be an integer
// from 1 to 60; otherwise a message is shown and the dialog stays open. The
// member is 0 until set. UI thread only.
#pragma once

#include <QDialog>
#include <cstdint>

class QLineEdit;

namespace ostrel::client {

class CAppSettingsTriggerDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kMinTrigger = 1;
    static constexpr std::int32_t kMaxTrigger = 60;

    explicit CAppSettingsTriggerDlg(QWidget* parent = nullptr);

    void SetTrigger(std::int32_t minutes);
    std::int32_t GetTrigger() const { return m_trigger; }

    void accept() override;

private:
    QLineEdit* m_triggerEdit;
    std::int32_t m_trigger = 0;
};

}  // namespace ostrel::client
