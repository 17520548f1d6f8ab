#!/usr/bin/env bash
# ./test fails, with the server's own message, when its throwaway PostgreSQL
# server cannot start, and builds nothing then. Two ways a start fails: the
# port is already taken, and the data folder cannot be made.
#   pg_start_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/ostrel-test-command-XXXXXX)
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if ! "$source_dir/scripts/pg-test-server.sh" available; then
  echo "FAIL: the PostgreSQL server binaries or psqlODBC are missing (scripts/packages.sh test installs them)"
  exit 1
fi

# A cmake that only notes that it ran: ./test must stop before building.
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<SH
#!/bin/sh
echo ran >"$work/cmake-ran"
exit 97
SH
chmod +x "$work/bin/cmake"

# A port taken by a listener of our own.
coproc LISTENER { exec python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(300)
'; }
holder=$LISTENER_PID
read -r port <&"${LISTENER[0]}"
touch "$work/not-a-folder"

failures=0
# name | environment | text the output must hold
run_case() {
  local name=$1 build=$2 expected=$3 status=0
  shift 3
  rm -f "$work/cmake-ran"
  env -u OSTREL_TEST_PG_CONNECT -u OSTREL_TEST_PG_DATADIR -u OSTREL_TEST_PG_BIN \
      -u OSTREL_TEST_PG_REQUIRED -u OSTREL_TEST_PG_CASES \
      PATH="$work/bin:$PATH" OSTREL_BUILD_DIR="$build" "$@" \
      "$source_dir/test" >"$work/out" 2>&1 || status=$?
  local problems=()
  [ "$status" -eq 1 ] || problems+=("exit status $status, not 1")
  grep -qF "./test: the PostgreSQL test server did not start (see above)" "$work/out" ||
    problems+=("no line saying the server did not start")
  grep -qF "$expected" "$work/out" || problems+=("no \"$expected\"")
  [ ! -e "$work/cmake-ran" ] || problems+=("it went on to build")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: ${problems[*]}"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}

run_case "port $port already taken" "$work/build" "Address already in use" \
    OSTREL_TEST_PG_PORT="$port"
run_case "data folder cannot be made" "$work/not-a-folder/build" "Not a directory"

if [ $failures -ne 0 ]; then
  echo "$failures of 2 cases failed"
  exit 1
fi
echo "2 passed, 0 failed"
