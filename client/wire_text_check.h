// The check of a typed field whose text goes on the wire, where text is
// Windows-1252: a character that Windows-1252 cannot carry would arrive as
// "?", so it is refused where it is typed. UI thread only.
#pragma once

class QLineEdit;

namespace ostrel::client {

// The caption of the refusal box (that of the dialogs' other input box).
inline constexpr const char* kInvalidInputCaption = "Ungültige Eingabe!";

// When field holds a character that Windows-1252 lacks: shows a box naming
// the first such character (NonCp1252RefusalText, error icon; owned by the
// dialog in front, the field's), gives the field the focus with its text
// selected, and returns true. Otherwise returns false and does nothing.
bool RefuseTextTheWireCannotCarry(QLineEdit& field);

}  // namespace ostrel::client
