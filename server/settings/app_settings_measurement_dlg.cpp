#include "server/settings/app_settings_measurement_dlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/qt_dialog_support.h"
#include "platform/qt_int_field.h"

namespace ostrel {
namespace {

// A sorted list shows its items sorted as text, character by character.
QStringList SortedAsText(QStringList items) {
    std::sort(items.begin(), items.end());
    return items;
}

// The edit field of a list. Qt's combo box would pick the item whose text
// was typed as soon as the field loses the focus or Return is pressed; here
// typed text selects nothing, so that signal is kept from the box. The key
// and focus events themselves go on as usual (Return still reaches the
// dialog's default button).
class ListEditField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusOutEvent(QFocusEvent* event) override {
        const QSignalBlocker quiet(this);
        QLineEdit::focusOutEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            const QSignalBlocker quiet(this);
            QLineEdit::keyPressEvent(event);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Selects the item with the stored index; -1 or a number past the end
// selects nothing and leaves the edit field empty.
void ShowIndex(QComboBox& list, std::int32_t index) {
    list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
    if (list.currentIndex() < 0) list.setEditText(QString());
}

}  // namespace

QStringList CAppSettingsMeasurementDlg::InterfaceItems() {
    return {QStringLiteral("RANDOM"), QStringLiteral("Maske"), QStringLiteral("COM1"),
            QStringLiteral("COM2")};
}

QStringList CAppSettingsMeasurementDlg::BaudRateItems() {
    return SortedAsText({"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                         "38400", "56000", "57600", "115200", "128000", "256000"});
}

QStringList CAppSettingsMeasurementDlg::StopBitItems() {
    return SortedAsText({"1", "1.5", "2"});
}

QStringList CAppSettingsMeasurementDlg::ParityItems() {
    return SortedAsText({"NOPARITY", "ODDPARITY", "EVENPARITY", "MARKPARITY", "SPACEPARITY"});
}

CAppSettingsMeasurementDlg::CAppSettingsMeasurementDlg(QWidget* parent)
    : QDialog(parent),
      m_interface(AddList("combo1022", InterfaceItems())),
      m_baudRate(AddList("combo1015", BaudRateItems())),
      m_byteSize(new QLineEdit),
      m_stopBit(AddList("combo1014", StopBitItems())),
      m_parity(AddList("combo1013", ParityItems())),
      m_trigger(NewDigitsField("edit1010")) {
    setWindowTitle(QStringLiteral("Einstellungen"));

    m_byteSize->setObjectName(QStringLiteral("edit1016"));

    auto* rs232 = new QGroupBox(QStringLiteral("RS232 Einstellungen"));
    auto* rs232Form = new QFormLayout(rs232);
    rs232Form->addRow(QStringLiteral("RS232 Interface-ID"), m_interface);
    rs232Form->addRow(QStringLiteral("Baudrate"), m_baudRate);
    rs232Form->addRow(QStringLiteral("Bytegröße"), m_byteSize);
    rs232Form->addRow(QStringLiteral("Stoppbits"), m_stopBit);
    rs232Form->addRow(QStringLiteral("Parität"), m_parity);

    auto* triggerBox = new QGroupBox(QStringLiteral("Trigger-Einstellungen"));
    auto* triggerForm = new QFormLayout(triggerBox);
    triggerForm->addRow(QStringLiteral("Trigger"), m_trigger);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rs232);
    layout->addWidget(triggerBox);
    layout->addLayout(NewOkCancelRow(*this, QStringLiteral("Ok")));

    ShowValues();
}

QComboBox* CAppSettingsMeasurementDlg::AddList(const char* objectName, const QStringList& items) {
    auto* list = new QComboBox(this);
    list->setObjectName(QString::fromLatin1(objectName));
    list->setEditable(true);
    list->setLineEdit(new ListEditField(list));
    list->setInsertPolicy(QComboBox::NoInsert);  // typed text never becomes an item
    list->setCompleter(nullptr);                 // nor picks one by itself
    list->addItems(items);
    // Typing into the edit field deselects the item; the typed text stays.
    connect(list->lineEdit(), &QLineEdit::textEdited, list, [list](const QString& text) {
        if (list->currentIndex() < 0) return;
        const int cursor = list->lineEdit()->cursorPosition();
        list->setCurrentIndex(-1);
        list->setEditText(text);
        list->lineEdit()->setCursorPosition(cursor);
    });
    return list;
}

void CAppSettingsMeasurementDlg::SetMeasurementSettings(const MeasurementSettings& settings) {
    m_settings = settings;
    ShowValues();
}

void CAppSettingsMeasurementDlg::ShowValues() {
    ShowIndex(*m_interface, m_settings.m_Interface);
    ShowIndex(*m_baudRate, m_settings.m_BaudRate);
    m_byteSize->setText(QString::number(static_cast<std::uint32_t>(m_settings.m_ByteSize)));
    ShowIndex(*m_stopBit, m_settings.m_StopBit);
    ShowIndex(*m_parity, m_settings.m_Parity);
    m_trigger->setText(QString::number(m_settings.m_Trigger));
}

void CAppSettingsMeasurementDlg::accept() {
    MeasurementSettings taken;
    taken.m_Interface = m_interface->currentIndex();
    taken.m_BaudRate = m_baudRate->currentIndex();
    const auto byteSize = TakeUnsignedField(*m_byteSize, 255);
    if (!byteSize) return;
    taken.m_ByteSize = static_cast<std::int32_t>(*byteSize);
    taken.m_StopBit = m_stopBit->currentIndex();
    taken.m_Parity = m_parity->currentIndex();
    const auto trigger = TakeSignedField(*m_trigger);
    if (!trigger) return;
    taken.m_Trigger = *trigger;
    m_settings = taken;
    QDialog::accept();
}

}  // namespace ostrel
