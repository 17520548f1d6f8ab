// The server's own images, drawn at run time with QPainter: the program icon
// and the five 20 by 20 pixel symbols of the log priorities 0 to 4 (event,
// unused, failure, connection set-up failure, trace) that the log list shows.
// The same icon is installed as resources/halvane/halvane.svg for desktops.
// Needs a QGuiApplication; UI thread only.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace ostrel {

inline constexpr int kLogPrioritySymbolCount = 5;
inline constexpr int kLogPrioritySymbolSize = 20;

// The symbol of a priority 0 to 4; a null pixmap for any other number.
QPixmap LogPrioritySymbol(int priority);

// The program icon in the sizes a window manager asks for (16 to 64 pixels).
QIcon HalvaneIcon();
// The program icon drawn at one size (size by size pixels).
QPixmap HalvaneIconPixmap(int size);

}  // namespace ostrel
