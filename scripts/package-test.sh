#!/usr/bin/env bash
# The Debian packages, built and checked as a station PC gets them (run as
# root on Debian 12 by .ci/run after the tests; it installs and purges the
# packages on this machine, so it refuses one that has Halvane installed or
# a /var/lib/halvane):
#   1. scripts/build-deb.sh builds them, and again with a higher version;
#      lintian finds no error, and each of its warnings is named in the
#      README's packaging section
#   2. under a real systemd, in a container that boots this machine's system
#      from an overlay (systemd-nspawn; its changes stay in memory): the
#      install starts the unit, its hardening is in force, halvane-setup,
#      the value request, /api/current and the administrator's storm
#      warning work, a row is stored; the upgrade restarts the service on
#      the new program and keeps every row; purge keeps them too
#   3. here, where no service manager may run: apt-get install ./halvane_….deb ./perolin_….deb ./kestrum_….deb
#      (no running systemd needed): the user halvane in dialout and plugdev,
#      its state folder and data sources, the enabled unit
#   4. systemd-analyze verify says nothing about the installed unit, and its
#      offline security score (printed) is 2.0 or below
#   5. halvane-setup takes the first administrator's password on standard
#      input
#   6. the installed server, started as the unit would start it, answers a
#      value request and /api/current, takes the administrator's storm
#      warning, stores a row, makes its TLS pair, and ends in order; no
#      file in the state folder is readable by anyone but its user
#   7. the same tree built with a higher version installs over it: every
#      row, the settings, the data sources and the TLS pair are unchanged,
#      and the new server serves and stores on in them
#   8. remove, then purge: the databases and every row stay
# Then it purges what it installed and deletes what it made (the state
# folder, the user and its group). Each step's time is printed.
#   OSTREL_PACKAGE_TEST_KEEP=1   keep the test's folder (build-deb/package-test)
#   OSTREL_PACKAGE_TEST_REUSE=1  use the packages that a kept folder holds
#                                instead of building them (for work on this test)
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
# package_state P: dpkg's state of P ("not-installed" when dpkg knows none).
package_state() {
  local st
  st=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || true
  echo "${st:-not-installed}"
}
for p in "${packages[@]}"; do
  [ "$(package_state "$p")" = not-installed ] ||
    fail "the package $p is on this machine ($(package_state "$p")); the test needs one without it"
done
[ ! -e "$state" ] || fail "$state exists (an installation's data?); the test needs a machine without it"
user_existed=no
id halvane >/dev/null 2>&1 && user_existed=yes

work=$root/build-deb/package-test
ns_root=$work/container
# The administrator's password of this run (made here, never stored).
password="pkg-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
for dir in "$work/container/merged" "$work/container"; do
  mountpoint -q "$dir" && fail "$dir is mounted (left by an earlier run?): umount it first"
done
reuse=no
if [ "${OSTREL_PACKAGE_TEST_REUSE:-0}" = 1 ] && [ -d "$work/first" ] && [ -d "$work/next" ]; then
  reuse=yes
  find "$work" -mindepth 1 -maxdepth 1 ! -name first ! -name next -exec rm -rf {} +
else
  rm -rf "$work"
fi
mkdir -p "$work"
installed=no
cleanup() {
  local status=$?
  # Best effort: every part of the clean-up runs, whatever fails.
  set +e
  container_stop
  if [ "$installed" = yes ]; then
    dpkg --purge "${packages[@]}" >/dev/null 2>&1
  fi
  # What the test made: the state folder, and the user when it was new.
  rm -rf "$state"
  if [ "$user_existed" = no ] && id halvane >/dev/null 2>&1; then
    userdel halvane 2>/dev/null || true
    getent group halvane >/dev/null && groupdel halvane 2>/dev/null || true
  fi
  # Never into a mounted overlay of this machine's root.
  if mountpoint -q "$ns_root/merged" || mountpoint -q "$ns_root"; then
    echo "package-test: $ns_root is still mounted; $work is left as it is" >&2
  elif [ "${OSTREL_PACKAGE_TEST_KEEP:-0}" != 1 ]; then
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT

# --- The unit under a real service manager -------------------------------
# A container (systemd-nspawn) boots this machine's own system from an
# overlay whose changes live in memory, with a network of its own: there the
# packages are installed, started, upgraded and purged by systemd itself,
# with every hardening setting of the unit in force, and nothing of it
# reaches this machine.
ns_pid=
ns_init=
ns() { nsenter -t "$ns_init" -a "$@"; }

container_boot() {
  mkdir -p "$ns_root"
  mount -t tmpfs -o mode=0755 tmpfs "$ns_root"
  mkdir "$ns_root/upper" "$ns_root/work" "$ns_root/merged"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$ns_root/upper,workdir=$ns_root/work" \
    "$ns_root/merged"
  systemd-id128 new >"$ns_root/merged/etc/machine-id"
  # A machine image's policy-rc.d (one that forbids starting services, as
  # Docker images have) does not belong to the station PC it stands for.
  rm -f "$ns_root/merged/usr/sbin/policy-rc.d"
  # The tree (with the packages and the helper) at its own path, also where
  # the container's /tmp would hide it.
  systemd-nspawn -D "$ns_root/merged" --register=no --keep-unit --link-journal=no \
    --private-network --bind-ro="$root" -q --boot --console=passive \
    >"$work/container.log" 2>&1 &
  ns_pid=$!
  local tries=0
  until ns_init=$(pgrep -P "$ns_pid" -x systemd); do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || fail "the container's systemd did not start: $(cat "$work/container.log")"
    sleep 0.2
  done
  # Booted once the system is up (running, or degraded by a unit of its own
  # that failed); its manager answers on the bus only after a moment.
  local state tries=0
  while :; do
    state=$(nsenter -t "$ns_init" -a systemctl is-system-running --wait 2>&1) || true
    case $state in
      running | degraded) break ;;
    esac
    tries=$((tries + 1))
    [ $tries -lt 240 ] || fail "the container's system is $state"
    sleep 0.5
  done
}

container_stop() {
  if [ -n "$ns_pid" ]; then
    if kill -0 "$ns_pid" 2>/dev/null; then
      [ -n "$ns_init" ] && nsenter -t "$ns_init" -a systemctl poweroff >/dev/null 2>&1 ||
        kill "$ns_pid" 2>/dev/null || true
      local tries=0
      while kill -0 "$ns_pid" 2>/dev/null && [ $tries -lt 300 ]; do
        sleep 0.2
        tries=$((tries + 1))
      done
      # The container's init takes every process of the container with it.
      [ -n "$ns_init" ] && kill -9 "$ns_init" 2>/dev/null || true
      kill -9 "$ns_pid" 2>/dev/null || true
    fi
    wait "$ns_pid" 2>/dev/null || true
    ns_pid=
  fi
  local dir
  for dir in "$ns_root/merged" "$ns_root"; do
    if mountpoint -q "$dir"; then
      umount "$dir" 2>/dev/null || umount -l "$dir"
    fi
  done
}

# journal_has TEXT: the service's journal has a line ending in TEXT.
journal_has() {
  ns journalctl -u halvane --no-pager -o cat 2>/dev/null | grep -qF -- "$1"
}

wait_journal() {
  local tries=0
  until journal_has "$1"; do
    tries=$((tries + 1))
    [ $tries -lt 900 ] || fail "the service's journal never said: $1"
    sleep 0.2
  done
}

service_show() { ns systemctl show -p "$1" --value halvane; }

container_test() {
  container_boot
  local cunit=/root/halvane.service pid invocation status
  ns env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" \
    >"$work/container-install.log" 2>&1 ||
    fail "apt-get install in the container: $(cat "$work/container-install.log")"
  [ "$(service_show ActiveState)" = active ] ||
    fail "the package did not start halvane.service: $(ns systemctl status halvane --no-pager)"
  [ "$(service_show UnitFileState)" = enabled ] || fail "halvane.service is not enabled"
  wait_journal "Programm erfolgreich gestartet!"
  echo "systemd started halvane.service at install ($(service_show ActiveState)/$(service_show SubState))"

  # The hardening is in force: no capabilities, no new privileges, a
  # system-call filter, a user namespace of its own.
  pid=$(service_show MainPID)
  status=$(ns cat "/proc/$pid/status")
  grep -qx $'NoNewPrivs:\t1' <<<"$status" || fail "the service may gain privileges"
  grep -qx $'Seccomp:\t2' <<<"$status" || fail "the service has no system-call filter"
  grep -qx $'CapEff:\t0000000000000000' <<<"$status" || fail "the service has capabilities"
  [ "$(ns cat "/proc/$pid/uid_map" | wc -l)" -le 2 ] || fail "the service sees every user"
  # ... and the groups that open serial lines and radio dongles still count.
  local group gid
  for group in dialout plugdev; do
    gid=$(ns getent group "$group" | cut -d: -f3)
    grep '^Groups:' <<<"$status" | tr -s '\t ' '\n\n' | grep -qx "$gid" ||
      fail "the service is not in $group: $(grep '^Groups:' <<<"$status")"
  done
  echo "hardening in force: NoNewPrivs, seccomp filter, no capabilities, private users;" \
    "$(grep '^Groups:' <<<"$status")"

  printf '%s\n' "$password" | ns halvane-setup >"$work/container-setup.log" 2>&1 ||
    fail "halvane-setup in the container: $(cat "$work/container-setup.log")"
  printf '%s\n' "$password" | ns python3 "$helper" probe 2323 8080 "under systemd"
  wait_journal "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!"
  echo "under systemd: an acquisition cycle stored its row"
  [ -z "$(ns find /var/lib/halvane -perm /077 ! -type l)" ] ||
    fail "files in /var/lib/halvane that others may read: $(ns find /var/lib/halvane -perm /077 ! -type l)"

  # The upgrade: the service runs on while the new files are unpacked and
  # is restarted once they are in place, on the same data.
  ns cp "$(ns systemctl show -p FragmentPath --value halvane)" "$cunit"
  ns systemctl stop halvane
  ns python3 "$helper" snapshot "$cunit" >"$work/container-before.json"
  ns systemctl start halvane
  invocation=$(service_show InvocationID)
  ns env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${next_debs[@]}" \
    >"$work/container-upgrade.log" 2>&1 ||
    fail "apt-get install (upgrade) in the container: $(cat "$work/container-upgrade.log")"
  [ "$(ns dpkg-query -W -f='${Version}' halvane)" = "$next_version" ] || fail "no upgrade in the container"
  [ "$(service_show ActiveState)" = active ] || fail "halvane.service does not run after the upgrade"
  [ "$(service_show InvocationID)" != "$invocation" ] || fail "the upgrade did not restart the service"
  pid=$(service_show MainPID)
  [ "$(ns readlink "/proc/$pid/exe")" = /usr/bin/halvane ] ||
    fail "the restarted service runs $(ns readlink "/proc/$pid/exe")"
  echo "the upgrade to $next_version restarted the service on the new program"
  printf '%s\n' "$password" | ns python3 "$helper" probe 2323 8080 "upgraded under systemd"
  ns systemctl stop halvane
  ns python3 "$helper" compare "$cunit" /dev/stdin BatchMarks <"$work/container-before.json"

  ns env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" \
    >"$work/container-purge.log" 2>&1 ||
    fail "apt-get purge in the container: $(cat "$work/container-purge.log")"
  ns test ! -e /usr/bin/halvane || fail "/usr/bin/halvane is left after purge"
  echo "purged in the container:"
  ns python3 "$helper" compare "$cunit" /dev/stdin BatchMarks <"$work/container-before.json"
  container_stop
}

step "build the packages"
[ "$reuse" = yes ] || scripts/build-deb.sh --output "$work/first"
version=$(dpkg-deb -f "$work"/first/halvane_*.deb Version)
arch=$(dpkg-deb -f "$work"/first/halvane_*.deb Architecture)
debs=()
for p in "${packages[@]}"; do debs+=("$work/first/${p}_${version}_${arch}.deb"); done

step "build them again with a higher version"
next_version=$version.1
[ "$reuse" = yes ] || scripts/build-deb.sh --output "$work/next" --version "$next_version"
next_debs=()
for p in "${packages[@]}"; do next_debs+=("$work/next/${p}_${next_version}_${arch}.deb"); done

step "lintian"
lintian_out=$work/lintian.txt
lintian --fail-on none --tag-display-limit 0 "$work/first/ostrel_${version}_${arch}.changes" \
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

step "the unit under systemd, in a container"
container_test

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
# Only the certificate (public by nature) may be readable by others; the
# folder keeps everyone but its user out anyway.
readable=$(find "$state" -perm /077 ! -type l ! -name halvane-tls.crt -printf '%M %u %p\n')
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

step "upgrade to the rebuilt packages"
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
# What remove left (a package with a systemd unit keeps its state for purge).
left=()
for p in "${packages[@]}"; do
  [ "$(package_state "$p")" = not-installed ] || left+=("$p")
done
[ ${#left[@]} -gt 0 ] || fail "remove left nothing to purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${left[@]}" >"$work/purge.log" 2>&1 ||
  fail "apt-get purge: $(cat "$work/purge.log")"
installed=no
for p in "${packages[@]}"; do
  [ "$(package_state "$p")" = not-installed ] || fail "$p is $(package_state "$p") after purge"
done
[ ! -e "$unit" ] || fail "$unit is still there after purge"
echo "purged:"
python3 "$helper" compare "$unit_copy" "$work/before-remove.json"
cat "$work/purge.log"
step ""
echo "package-test: all checks passed"
