// The program icon of Perolin (a small weather vane), from the program's
// resources. UI thread only (needs a QGuiApplication).
#pragma once

#include <QIcon>

namespace ostrel::client {

QIcon ProgramIcon();

}  // namespace ostrel::client
