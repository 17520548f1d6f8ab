#!/usr/bin/env bash
# Adds the programs' ODBC data sources to the user's ~/.odbc.ini (the file
# that $ODBCINI names instead, when set, as for unixODBC itself), each an
# SQLite file under ${XDG_DATA_HOME:-~/.local/share}/Ostrel/ reached through
# the SQLite3 driver:
#   HALVANE_USERDB  UserDB.sqlite   users (the server)
#   User            UserDB.sqlite   the same file, for the user-table tool
#   HALVANE_WERTEDB WertDB.sqlite   measured values
#   HALVANE_LOGDB   LogDB.sqlite    log and warnings
# Each new entry has SQLite's write-ahead log with normal synchronisation
# (JournalMode=WAL, SyncPragma=NORMAL: readers and the writer no longer block
# each other, and a commit waits for no fsync of the database file) and a
# busy time-out of 2 s (Timeout=2000, in milliseconds; the driver's own is
# 100 s). An entry that exists is left as it is, and no database file is
# touched: the driver creates a missing file on first use and the programs
# create their tables. Running the script again changes nothing.
set -euo pipefail

: "${HOME:?HOME is not set}"
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
folder="$data_home/Ostrel"
ini=${ODBCINI:-$HOME/.odbc.ini}

mkdir -p "$folder" "$(dirname "$ini")"
if [ ! -e "$ini" ]; then
  (umask 077 && : >"$ini")
fi

has_entry() {
  grep -Eq "^[[:space:]]*\[$1\][[:space:]]*$" "$ini"
}

add_entry() {
  local name=$1 file=$2 description=$3
  if has_entry "$name"; then
    echo "Data source $name exists; left as it is."
    return
  fi
  # Keep a blank line between sections.
  if [ -s "$ini" ] && [ -n "$(tail -c 1 "$ini")" ]; then echo >>"$ini"; fi
  if [ -s "$ini" ]; then echo >>"$ini"; fi
  cat >>"$ini" <<ENTRY
[$name]
Description=$description
Driver=SQLite3
Database=$folder/$file
Timeout=2000
JournalMode=WAL
SyncPragma=NORMAL
ENTRY
  echo "Data source $name added: $folder/$file"
}

add_entry HALVANE_USERDB UserDB.sqlite "Halvane users"
add_entry HALVANE_WERTEDB WertDB.sqlite "Halvane measured values"
add_entry HALVANE_LOGDB LogDB.sqlite "Halvane log and warnings"
add_entry User UserDB.sqlite "Kestrum users (the Halvane user database)"
