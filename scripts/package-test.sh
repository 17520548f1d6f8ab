#!/usr/bin/env bash
# The Debian packages, built and checked as a station PC gets them (run as
# root on Debian 12 by .ci/run after the tests; it installs and purges the
# packages on this machine, so it refuses one that has Halvane installed or
# a /var/lib/halvane):
#   1. scripts/build-deb.sh builds them; lintian finds no error, and each of
#      its warnings is named in the README's packaging section
#   2. apt-get install ./halvane_….deb ./perolin_….deb ./kestrum_….deb
#      (no running systemd needed): the user halvane in dialout and plugdev,
#      its state folder and data sources, the enabled unit
#   3. systemd-analyze verify says nothing about the installed unit, and its
#      offline security score (printed) is 2.0 or below
#   4. halvane-setup takes the first administrator's password on standard
#      input
#   5. the installed server, started as the unit would start it, answers a
#      value request and /api/current, takes the administrator's storm
#      warning, stores a row, makes its TLS pair, and ends in order; no
#      file in the state folder is readable by anyone but its user
#   6. the same tree built with a higher version installs over it: every
#      row, the settings, the data sources and the TLS pair are unchanged,
#      and the new server serves and stores on in them
#   7. remove, then purge: the databases and every row stay
# Then it purges what it installed and deletes what it made (the state
# folder, the user and its group). Each step's time is printed.
#   OSTREL_PACKAGE_TEST_KEEP=1  keep the packages' folder (build-deb/package-test)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
helper=$root/scripts/package_test_server.py
packages=(halvane perolin kestrum)
state=/var/lib/halvane

fail() { echo "package-test: FAIL: $*" >&2; exit 1; }
step_start=$SECONDS
step_name=
step() {
  [ -n "$step_name" ] && echo "=== $step_name: $((SECONDS - step_start)) s"
  step_name=$1
  step_start=$SECONDS
  [ -n "$step_name" ] && echo "=== $step_name"
  return 0
}

[ "$(id -u)" -eq 0 ] || fail "run as root: it installs and purges the packages"
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
    fail "the package $p is installed here; the test needs a machine without it"
  fi
done
[ ! -e "$state" ] || fail "$state exists (an installation's data?); the test needs a machine without it"
user_existed=no
id halvane >/dev/null 2>&1 && user_existed=yes

work=$root/build-deb/package-test
rm -rf "$work"
mkdir -p "$work"
installed=no
cleanup() {
  local status=$?
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
  # What the test made: the state folder, and the user when it was new.
  rm -rf "$state"
  if [ "$user_existed" = no ] && id halvane >/dev/null 2>&1; then
    userdel halvane 2>/dev/null || true
    getent group halvane >/dev/null && groupdel halvane 2>/dev/null || true
  fi
  [ "${OSTREL_PACKAGE_TEST_KEEP:-0}" = 1 ] || rm -rf "$work"
  exit $status
}
trap cleanup EXIT

step "build the packages"
scripts/build-deb.sh --output "$work/first"
version=$(dpkg-deb -f "$work"/first/halvane_*.deb Version)
arch=$(dpkg-deb -f "$work"/first/halvane_*.deb Architecture)
debs=()
for p in "${packages[@]}"; do debs+=("$work/first/${p}_${version}_${arch}.deb"); done

step "lintian"
lintian_out=$work/lintian.txt
lintian --fail-on none --no-tag-display-limit "$work/first/ostrel_${version}_${arch}.changes" \
  >"$lintian_out" 2>&1 || fail "lintian could not run: $(cat "$lintian_out")"
cat "$lintian_out"
if grep -q '^E: ' "$lintian_out"; then
  fail "lintian found errors"
fi
unjustified=()
while read -r tag; do
  # The README's packaging section names and justifies each warning.
  sed -n '/^## Installieren als Paket/,/^## [^I]/p' README.md | grep -qF "\`$tag\`" ||
    unjustified+=("$tag")
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$lintian_out" | sort -u)
[ ${#unjustified[@]} -eq 0 ] ||
  fail "lintian warnings that the README does not justify: ${unjustified[*]}"
echo "lintian: no errors; warnings: $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$lintian_out" | sort -u | tr '\n' ' ')"

step "install the packages"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 ||
  fail "apt-get install: $(cat "$work/install.log")"
installed=yes
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "$p")" = "$version" ] || fail "$p $version is not installed"
done
unit=
for f in /usr/lib/systemd/system/halvane.service /lib/systemd/system/halvane.service; do
  [ -f "$f" ] && { unit=$f; break; }
done
[ -n "$unit" ] || fail "no halvane.service installed"
# The unit as installed, read again after the packages are gone.
unit_copy=$work/halvane.service
cp "$unit" "$unit_copy"
for group in dialout plugdev; do
  id -nG halvane | tr ' ' '\n' | grep -qx "$group" || fail "the user halvane is not in $group"
done
[ "$(stat -c '%U:%G %a' "$state")" = "halvane:halvane 700" ] ||
  fail "$state: $(stat -c '%U:%G %a' "$state")"
odbc_ini=$state/.odbc.ini
for dsn in HALVANE_USERDB HALVANE_WERTEDB HALVANE_LOGDB User; do
  grep -qx "\[$dsn\]" "$odbc_ini" || fail "no data source $dsn in $odbc_ini"
done
[ "$(stat -c '%U %a' "$odbc_ini")" = "halvane 600" ] || fail "$odbc_ini: $(stat -c '%U %a' "$odbc_ini")"
[ -L /etc/systemd/system/multi-user.target.wants/halvane.service ] ||
  fail "halvane.service is not enabled"
echo "installed: $unit, user $(id halvane), $odbc_ini"

# Where a service manager runs, the package started the unit: it gives way
# to the test's own run of the same program.
if [ -d /run/systemd/system ]; then
  systemctl is-active --quiet halvane || fail "the package did not start halvane.service"
  systemctl stop halvane
fi

step "the unit: systemd-analyze"
verify_out=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify_out"
[ -z "$verify_out" ] || fail "systemd-analyze verify said: $verify_out"
security=$(systemd-analyze security --offline=true "$unit" 2>&1) ||
  fail "systemd-analyze security: $security"
score_line=$(grep "Overall exposure level" <<<"$security")
echo "$score_line"
score=$(sed -n 's/.*: \([0-9.]*\) .*/\1/p' <<<"$score_line")
awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }' ||
  fail "the unit's exposure level is ${score:-unknown}, not 2.0 or below"

step "the first administrator"
password="pkg-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" | halvane-setup >"$work/setup.log" 2>&1 ||
  fail "halvane-setup: $(cat "$work/setup.log")"
cat "$work/setup.log"
printf '%s\n' "$password" | halvane-setup >"$work/setup-again.log" 2>&1 ||
  fail "halvane-setup again: $(cat "$work/setup-again.log")"
grep -q "bereits eingetragen" "$work/setup-again.log" ||
  fail "a second halvane-setup did not leave the administrator: $(cat "$work/setup-again.log")"

step "the installed server, run as the unit"
python3 "$helper" settings "$unit_copy" >"$work/ports.json"
printf '%s\n' "$password" | python3 "$helper" serve "$unit_copy" "$work/ports.json" installed
readable=$(find "$state" -perm /077 ! -type l -printf '%M %u %p\n')
[ -z "$readable" ] || fail "files in $state that others may read or enter: $readable"
python3 "$helper" snapshot "$unit_copy" >"$work/before-upgrade.json"
python3 - "$work/before-upgrade.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
tables = {t: r for db in s["databases"].values() for t, r in db.items()}
assert tables.get("Daten"), "no [Daten] row"
assert any("'Admin'" in row and "1" in row for row in tables["User"]), "no administrator"
assert any("'Admin'" in row for row in tables.get("Warnings", [])), "no storm warning row"
print("stored: %s" % ", ".join("%s %d" % (t, len(r)) for t, r in sorted(tables.items())))
PY

step "upgrade to a rebuilt package"
next_version=$version.1
scripts/build-deb.sh --output "$work/next" --version "$next_version"
next_debs=()
for p in "${packages[@]}"; do next_debs+=("$work/next/${p}_${next_version}_${arch}.deb"); done
if [ -d /run/systemd/system ]; then systemctl start halvane; fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${next_debs[@]}" >"$work/upgrade.log" 2>&1 ||
  fail "apt-get install (upgrade): $(cat "$work/upgrade.log")"
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "$p")" = "$next_version" ] || fail "$p is not at $next_version"
done
if [ -d /run/systemd/system ]; then
  systemctl is-active --quiet halvane || fail "halvane.service does not run after the upgrade"
  systemctl stop halvane
fi
python3 "$helper" compare "$unit_copy" "$work/before-upgrade.json" BatchMarks
printf '%s\n' "$password" | python3 "$helper" serve "$unit_copy" "$work/ports.json" upgraded
python3 "$helper" compare "$unit_copy" "$work/before-upgrade.json" BatchMarks

step "remove and purge"
python3 "$helper" snapshot "$unit_copy" >"$work/before-remove.json"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" >"$work/remove.log" 2>&1 ||
  fail "apt-get remove: $(cat "$work/remove.log")"
[ ! -e /usr/bin/halvane ] || fail "/usr/bin/halvane is still there after remove"
echo "removed:"
python3 "$helper" compare "$unit_copy" "$work/before-remove.json"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >"$work/purge.log" 2>&1 ||
  fail "apt-get purge: $(cat "$work/purge.log")"
installed=no
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "^install ok"; then
    fail "$p is still installed after purge"
  fi
done
[ ! -e "$unit" ] || fail "$unit is still there after purge"
echo "purged:"
python3 "$helper" compare "$unit_copy" "$work/before-remove.json"
cat "$work/purge.log"
step ""
echo "package-test: all checks passed"
