// A small program for the termination-signal test: it runs a Qt event loop
// with CTerminationSignals and writes on stdout what happens, one line each:
// "ready" once the handlers are in place, "orderly <signal>" when the first
// signal reaches the loop. Then, with the argument "quick", it ends its loop
// and writes "ended" (exit status 0); with "hang", its orderly end never
// finishes (the loop keeps turning), so only a second signal ends it.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "platform/qt_termination_signals.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool hang = argc > 1 && std::strcmp(argv[1], "hang") == 0;
    ostrel::CTerminationSignals termination;
    QObject::connect(&termination, &ostrel::CTerminationSignals::Requested, [&](int signal) {
        std::printf("orderly %d\n", signal);
        std::fflush(stdout);
        if (!hang) app.quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    const int status = app.exec();
    std::printf("ended\n");
    std::fflush(stdout);
    return status;
}
