/*
 * Builds a new QIcon on each call; the ":/" path is looked up in Qt's resource system.
 */
#include "client/program_icon.h"

namespace ostrel::client {

QIcon ProgramIcon() {
    return QIcon(QStringLiteral(":/perolin/perolin.png"));
}

}  // namespace ostrel::client
