#!/usr/bin/env bash
# The unit tests under ThreadSanitizer: the test command in a build folder of
# its own (build-tsan) with -DOSTREL_TSAN=ON. A race report fails its test.
# Qt, unixODBC and the database drivers are not instrumented: what they
# allocate and free is not checked (ignore_noninstrumented_modules); the
# hand-overs through Qt's event queue are marked in the code
# (platform/thread_handover.h); a child that QProcess forks may start a
# thread before it runs its program (die_after_fork=0); the few reports left
# that come from synchronisation the sanitizer cannot see are listed in
# tests/tsan.supp, each with its reason. Arguments go to CTest. By default:
# the unit tests (-L unit; the end-to-end tests drive browsers and X servers),
# except qt_termination_signals_test, whose child programs wait for a signal
# in their event loop's poll: the sanitizer holds a signal back until the
# thread next enters a call it watches, so the child may never see it (the
# test is about signal delivery, and runs in the other builds).
set -euo pipefail
cd "$(dirname "$0")/.."
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
if [ $# -eq 0 ]; then set -- -L unit -E qt_termination_signals_test; fi
OSTREL_BUILD_DIR=build-tsan OSTREL_CMAKE_ARGS="-DOSTREL_TSAN=ON -DOSTREL_BENCH=OFF" exec ./test "$@"
