#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: scripts/packages.sh [build|test|run|package]
set -euo pipefail
build=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-charts-dev libgl-dev unixodbc-dev unixodbc
       libsqliteodbc libsodium-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
       libmicrohttpd-dev libjs-chart.js libsystemd-dev libmosquitto-dev libssl-dev)
# Outbound HTTP; and one compiler cache for every build folder and the packages.
build+=(libcurl4-openssl-dev ccache)
# Building the Debian packages (scripts/build-deb.sh) and checking them
# (scripts/package-test.sh: lintian, systemd-analyze, a container with
# systemd-nspawn, the installed server's wire and web page from python3).
package=(dpkg-dev debhelper lintian systemd systemd-container python3)
test=(odbc-postgresql postgresql xvfb xdotool x11-utils imagemagick clang libclang-rt-14-dev sqlite3
      procps chromium chromium-driver python3-selenium)
# The end-to-end tests and the test command's own test run python3.
test+=(python3)
# The service unit is checked with systemd-analyze; the dead-peer test routes
# packets into a black hole with ip.
test+=(systemd iproute2)
# Radio sensors are read through rtl_433; one test runs it on its own test data.
test+=(rtl-433)
# The MQTT tests start a real broker; the MQTT and TLS tests make certificates with
# openssl and compare fingerprints with it.
test+=(mosquitto mosquitto-clients openssl)
case "${1:-build}" in
  build) want=("${build[@]}") ;;
  test) want=("${build[@]}" "${test[@]}") ;;
  run) want=("${build[@]}") ;;
  package) want=("${build[@]}" "${package[@]}") ;;
  *) echo "usage: $0 [build|test|run|package]" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "These Debian packages are missing; install them as root:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
