// Kestrum's window icon (a person with a key), drawn at run time so that
// the program needs no image files. UI thread only (needs a QGuiApplication).
#pragma once

#include <QIcon>

namespace ostrel {

QIcon KestrumIcon();

}  // namespace ostrel
