// halvane-export: writes the measured values of [Daten] as CSV or JSON lines.
#include "tools/export/export_run.h"

int main(int argc, char** argv) {
    return ostrel::RunExport(argc, argv);
}
