// CAppSettingsMeasurementDlg: the form of the serial and timing settings
// (MeasurementSettings). Four editable drop-down lists (interface combo1022,
// baud rate combo1015, stop bits combo1014, parity combo1013) exchange the
// index of the selected item in displayed order, -1 when none is selected
// (typing into a list's edit field deselects; typed text is never stored);
// byte size (edit1016) is an unsigned number 0..255, trigger (edit1010,
// digits only) a signed number. OK (button1) takes the values in that order
// and stays open at the first refused field; Abbrechen (button2) discards.
// The dialog never touches the settings object: set before showing, get
// after OK. All six values are 0 until set. UI thread only.
#pragma once

#include <QDialog>
#include <QStringList>

#include "server/settings/measurement_settings.h"

class QComboBox;
class QLineEdit;

namespace ostrel {

class CAppSettingsMeasurementDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAppSettingsMeasurementDlg(QWidget* parent = nullptr);

    // The list items in displayed order; the position is the stored index.
    static QStringList InterfaceItems();
    static QStringList BaudRateItems();
    static QStringList StopBitItems();
    static QStringList ParityItems();

    void SetMeasurementSettings(const MeasurementSettings& settings);
    MeasurementSettings GetMeasurementSettings() const { return m_settings; }

public slots:
    void accept() override;

private:
    QComboBox* AddList(const char* objectName, const QStringList& items);
    void ShowValues();

    QComboBox* m_interface;
    QComboBox* m_baudRate;
    QLineEdit* m_byteSize;
    QComboBox* m_stopBit;
    QComboBox* m_parity;
    QLineEdit* m_trigger;
    MeasurementSettings m_settings{0, 0, 0, 0, 0, 0};
};

}  // namespace ostrel
