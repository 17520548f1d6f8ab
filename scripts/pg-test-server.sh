#!/usr/bin/env bash
# A throwaway PostgreSQL server for the database tests.
#   pg-test-server.sh available     exit 0 when the server binaries and psqlODBC exist
#   pg-test-server.sh start DIR     initdb into DIR/data, start on 127.0.0.1 (a free port,
#                                   or OSTREL_TEST_PG_PORT when set) and a Unix socket in
#                                   the data folder; prints export lines for eval:
#                                   OSTREL_TEST_PG_CONNECT, _DATADIR, _BIN. A server that
#                                   does not start: its log on stderr, exit status 1
#   pg-test-server.sh restart DIR   restart the server (DIR or its data folder)
#   pg-test-server.sh pause DIR     stop the server, keeping its data
#   pg-test-server.sh resume DIR    start a paused server again
#   pg-test-server.sh freeze DIR    stop the server's main process (SIGSTOP): it
#                                   accepts TCP connections and never answers them
#   pg-test-server.sh thaw DIR      let a frozen server go on (SIGCONT)
#   pg-test-server.sh stop DIR      stop the server and remove its data
# Run as root, the server runs as the unprivileged user "postgres" (or "nobody").
# Authentication is "trust": the server listens on loopback only and lives for
# one test run.
set -euo pipefail

find_bin() {
  local initdb
  initdb=$(ls -d /usr/lib/postgresql/*/bin/initdb 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$initdb" ] && dirname "$initdb"
}

have_psqlodbc() {
  odbcinst -q -d -n "PostgreSQL Unicode" >/dev/null 2>&1 ||
    ls /usr/lib/*/odbc/psqlodbcw.so >/dev/null 2>&1
}

server_user() {
  if [ "$(id -u)" -ne 0 ]; then
    id -un
  elif id postgres >/dev/null 2>&1; then
    echo postgres
  else
    echo nobody
  fi
}

# Runs a command as the server's user.
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$(server_user)" -- "$@"
  else
    "$@"
  fi
}

# The data folder of DIR: DIR/data, or a folder named in DIR/datadir when the
# server's user could not write under DIR.
data_dir_of() {
  local dir=$1
  if [ -f "$dir/PG_VERSION" ]; then
    echo "$dir"
  elif [ -f "$dir/datadir" ]; then
    cat "$dir/datadir"
  else
    echo "$dir/data"
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

cmd_start() {
  local dir=$1 bin data user port sockdir tries
  bin=$(find_bin) || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
  user=$(server_user)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  cmd_stop "$dir" >/dev/null 2>&1 || true
  rm -f "$dir/datadir"
  data="$dir/data"
  if [ "$(id -u)" -eq 0 ]; then
    chown "$user" "$dir"
    if ! runuser -u "$user" -- test -w "$dir"; then
      # A folder that the server's user cannot reach (a home folder of mode 700).
      data=$(mktemp -d /tmp/ostrel-pg-XXXXXX)
      echo "$data" >"$dir/datadir"
    fi
  fi
  mkdir -p "$data"
  [ "$(id -u)" -eq 0 ] && chown "$user" "$data"
  chmod 700 "$data"
  as_server_user "$bin/initdb" -D "$data" -U "$user" -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  # A Unix socket path must stay short.
  sockdir=$data
  [ ${#sockdir} -gt 90 ] && sockdir=""
  tries=0
  while :; do
    port=${OSTREL_TEST_PG_PORT:-$((20000 + RANDOM % 40000))}
    if [ -n "${OSTREL_TEST_PG_PORT:-}" ] || ! port_in_use "$port"; then
      # The settings go into the configuration, so that restarts keep them.
      as_server_user tee "$data/postgresql.auto.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$sockdir'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
CONF
      if as_server_user "$bin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 start \
          >/dev/null 2>&1; then
        break
      fi
    fi
    tries=$((tries + 1))
    if [ $tries -ge 10 ] || [ -n "${OSTREL_TEST_PG_PORT:-}" ]; then
      echo "PostgreSQL did not start:" >&2
      cat "$data/server.log" >&2 || true
      exit 1
    fi
  done
  echo "export OSTREL_TEST_PG_CONNECT='DRIVER=PostgreSQL Unicode;Servername=127.0.0.1;Port=$port;Database=postgres;UID=$user;'"
  echo "export OSTREL_TEST_PG_DATADIR='$data'"
  echo "export OSTREL_TEST_PG_BIN='$bin'"
}

cmd_restart() {
  local data bin
  data=$(data_dir_of "$1")
  bin=${OSTREL_TEST_PG_BIN:-$(find_bin)}
  as_server_user "$bin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 -m fast restart >/dev/null
}

cmd_pause() {
  local data bin
  data=$(data_dir_of "$1")
  bin=${OSTREL_TEST_PG_BIN:-$(find_bin)}
  as_server_user "$bin/pg_ctl" -D "$data" -w -t 60 -m fast stop >/dev/null
}

cmd_resume() {
  local data bin
  data=$(data_dir_of "$1")
  bin=${OSTREL_TEST_PG_BIN:-$(find_bin)}
  as_server_user "$bin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 start >/dev/null
}

# Signals the server's main process (the first line of postmaster.pid).
signal_server() {
  local data pid
  data=$(data_dir_of "$1")
  pid=$(head -n 1 "$data/postmaster.pid")
  kill "-$2" "$pid"
}

cmd_stop() {
  local dir=$1 data bin
  data=$(data_dir_of "$dir")
  bin=$(find_bin) || exit 0
  if [ -f "$data/postmaster.pid" ]; then
    signal_server "$dir" CONT 2>/dev/null || true  # a frozen server could not stop
    as_server_user "$bin/pg_ctl" -D "$data" -w -t 60 -m fast stop >/dev/null 2>&1 || true
  fi
  rm -rf "$data"
  rm -f "$dir/datadir" 2>/dev/null || true
}

case "${1:-}" in
  available) [ -n "$(find_bin)" ] && have_psqlodbc ;;
  start) [ $# -eq 2 ] || { echo "usage: $0 start DIR" >&2; exit 2; }; cmd_start "$2" ;;
  restart) [ $# -eq 2 ] || { echo "usage: $0 restart DIR" >&2; exit 2; }; cmd_restart "$2" ;;
  pause) [ $# -eq 2 ] || { echo "usage: $0 pause DIR" >&2; exit 2; }; cmd_pause "$2" ;;
  resume) [ $# -eq 2 ] || { echo "usage: $0 resume DIR" >&2; exit 2; }; cmd_resume "$2" ;;
  freeze) [ $# -eq 2 ] || { echo "usage: $0 freeze DIR" >&2; exit 2; }; signal_server "$2" STOP ;;
  thaw) [ $# -eq 2 ] || { echo "usage: $0 thaw DIR" >&2; exit 2; }; signal_server "$2" CONT ;;
  stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }; cmd_stop "$2" ;;
  *) echo "usage: $0 available|start DIR|restart DIR|pause DIR|resume DIR|freeze DIR|thaw DIR|stop DIR" >&2; exit 2 ;;
esac
