// The check of a typed field whose text goes on the wire, where text is
// Windows-1252: a character that Windows-1252 cannot carry would arrive as
// "?", so it is refused where it is typed. Typed text is first brought to
// Unicode normal form C, so that a letter typed with a combining accent
// ("e" + U+0301) is the one character that Windows-1252 has ("é"), and the
// server sees the same bytes however the text was typed. UI thread only.
#pragma once

#include <string>

class QLineEdit;

namespace ostrel::client {

// The caption of the refusal box (that of the dialogs' other input box).
inline constexpr const char* kInvalidInputCaption = "Ungültige Eingabe!";

// The field's text in normal form C, as UTF-8: what is checked and sent.
std::string WireText(const QLineEdit& field);

// When the field's text (in normal form C) holds a character that Windows-1252 lacks: shows a box
// naming the first such character (NonCp1252RefusalText, error icon; owned by the dialog in front,
// the field's), gives the field the focus with its text selected, and returns true. Otherwise
// returns false and does nothing.
bool RefuseTextTheWireCannotCarry(QLineEdit& field);

}  // namespace ostrel::client
