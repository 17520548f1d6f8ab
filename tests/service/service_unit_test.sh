#!/usr/bin/env bash
# Checks Halvane's systemd user unit: the copy in the build folder (ExecStart
# is the built program) and the unit that `cmake --install` writes into a
# prefix of this test's own (ExecStart under that prefix). systemd-analyze
# verify must accept each without a word: it reports unknown keys and bad
# values only as warnings, with exit status 0, so any output fails the test.
#   service_unit_test.sh <build folder> <unit folder below the prefix>
set -euo pipefail
build=$1
unit_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# systemd-analyze --user needs a runtime folder; the container has none.
mkdir -m 0700 "$work/run"
export XDG_RUNTIME_DIR=$work/run

fail() { echo "FAIL: $*" >&2; exit 1; }

# verify <unit file>: silent acceptance, or the test fails.
verify() {
  local out status=0
  out=$(systemd-analyze --user verify "$1" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "systemd-analyze verify $1 ended with $status: $out"
  [ -z "$out" ] || fail "systemd-analyze verify $1 said: $out"
}

# The check itself must notice a broken unit (a misspelt value is only a
# warning to systemd-analyze).
mkdir "$work/broken"
sed 's/^Type=notify$/Type=notfy/' "$build/halvane.service" >"$work/broken/halvane.service"
if (verify "$work/broken/halvane.service") 2>/dev/null; then
  fail "a unit with Type=notfy passed the check"
fi

grep -qx "ExecStart=$build/server/core/halvane --service" "$build/halvane.service" ||
  grep -q "^ExecStart=.*/halvane --service$" "$build/halvane.service" ||
  fail "no ExecStart of halvane --service in $build/halvane.service"
verify "$build/halvane.service"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"
unit=$prefix/$unit_dir/halvane.service
[ -f "$unit" ] || fail "cmake --install wrote no $unit"
grep -qx "ExecStart=$prefix/bin/halvane --service" "$unit" ||
  fail "ExecStart in $unit: $(grep ExecStart "$unit")"
for line in Type=notify NotifyAccess=main WatchdogSec=30 Restart=on-failure WantedBy=default.target; do
  grep -qx "$line" "$unit" || fail "$line missing in $unit"
done
verify "$unit"
echo "unit accepted: $unit"
