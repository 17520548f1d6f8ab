/*
 * Normalises the text before testing it, so the verdict holds for the very string that WireText
 * returns, not for the raw keystrokes. A refused field keeps its text, selected, so that typing
 * replaces it.
 */
#include "client/wire_text_check.h"

#include <QLineEdit>

#include "common/cp1252.h"
#include "platform/message_box.h"

namespace ostrel::client {

std::string WireText(const QLineEdit& field) {
    return field.text().normalized(QString::NormalizationForm_C).toStdString();
}

bool RefuseTextTheWireCannotCarry(QLineEdit& field) {
    const std::string character = FirstNonCp1252Character(WireText(field));
    if (character.empty()) return false;
    ShowMessageBox(NonCp1252RefusalText(character), kInvalidInputCaption, MbIcon::Error);
    field.setFocus(Qt::OtherFocusReason);
    field.selectAll();
    return true;
}

}  // namespace ostrel::client
