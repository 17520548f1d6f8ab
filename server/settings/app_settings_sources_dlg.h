// CAppSettingsSourcesDlg ("Messwert-Quellen"): the measured-value sources.
// Fields: the station-upload port ("editStationPort", digits, 0 = off), the
// station key ("editStationKey"), its password ("editStationPassword",
// masked), the rtl_433 command ("editRtl433Command") and the radio sensor
// taken ("comboRtl433Sensor", editable, offering the sensors heard since
// the start). OK takes a port of 0 or 1025..65535 (else the framework's
// message, focus on the port, nothing taken); Abbrechen discards. The
// dialog never touches the settings object: set before showing, get after
// OK. UI thread only.
#pragma once

#include <QDialog>
#include <QStringList>

#include "server/settings/source_settings.h"

class QComboBox;
class QLineEdit;

namespace ostrel {

class CAppSettingsSourcesDlg : public QDialog {
    Q_OBJECT
public:
    // heard: the radio sensors heard since the start ("<model>/<id>[/<channel>]").
    explicit CAppSettingsSourcesDlg(const QStringList& heard = {}, QWidget* parent = nullptr);

    void SetSourceSettings(const SourceSettings& settings);
    const SourceSettings& GetSourceSettings() const { return m_settings; }

public slots:
    void accept() override;

private:
    QLineEdit* m_portEdit;
    QLineEdit* m_keyEdit;
    QLineEdit* m_passwordEdit;
    QLineEdit* m_commandEdit;
    QComboBox* m_sensorCombo;
    SourceSettings m_settings;
};

}  // namespace ostrel
