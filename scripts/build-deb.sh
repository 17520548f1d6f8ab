#!/usr/bin/env bash
# Builds the Debian packages halvane, perolin and kestrum from this tree:
#   scripts/build-deb.sh [--output DIR] [--version VERSION]
# installs what the build needs (as root; otherwise names what is missing),
# copies the tree's files (those git tracks or would track, or everything but
# .git and the build folders without git) to build-deb/src/ostrel and runs
# `dpkg-buildpackage -b -us -uc` there: only the programs are built, in a
# build folder of their own, through ccache when it is installed. The
# packages (.deb, the debug symbols as .ddeb) and the .changes and .buildinfo
# files end up in DIR (default build-deb). The version is the newest entry of
# debian/changelog; --version adds an entry VERSION above it in the copy (the
# package test's upgrade), the tree itself is left as it is. Prints each
# package with its size.
#   OSTREL_DEB_WORK  the folder that holds the copy (default build-deb/src):
#                    building in the same folder again reuses ccache's results
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

output=$root/build-deb
version=
while [ $# -gt 0 ]; do
  case $1 in
    --output) output=${2:?--output needs a folder}; shift 2 ;;
    --version) version=${2:?--version needs a version}; shift 2 ;;
    *) echo "usage: $0 [--output DIR] [--version VERSION]" >&2; exit 2 ;;
  esac
done
mkdir -p "$output"
output=$(cd "$output" && pwd)
work=${OSTREL_DEB_WORK:-$root/build-deb/src}

scripts/packages.sh package

# The copy: the tree's files, and nothing that a build left in it.
src=$work/ostrel
rm -rf "$src"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
else
  tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$src" -xf -
fi

if [ -n "$version" ]; then
  maintainer=$(sed -n 's/^ -- \(.*>\)  .*$/\1/p' "$src/debian/changelog" | head -n 1)
  {
    printf 'ostrel (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Rebuilt from the same tree with a higher version.\n\n'
    printf ' -- %s  %s\n\n' "$maintainer" "$(date -R)"
    cat "$src/debian/changelog"
  } >"$src/debian/changelog.new"
  mv "$src/debian/changelog.new" "$src/debian/changelog"
fi

cd "$src"
if ! dpkg-checkbuilddeps 2>/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    dpkg-checkbuilddeps || true
    echo "Install the missing build dependencies as root (apt-get build-dep ./ in $src)." >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq ./ >/dev/null
fi

# debhelper gives the build a home of its own: ccache keeps its cache and
# settings where they are.
if command -v ccache >/dev/null; then
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
  for conf in "${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf" "$HOME/.ccache/ccache.conf"; do
    if [ -f "$conf" ] && [ -z "${CCACHE_CONFIGPATH:-}" ]; then
      export CCACHE_CONFIGPATH=$conf
    fi
  done
fi

export DEB_BUILD_OPTIONS="nocheck parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
rm -f "$work"/*.deb "$work"/*.ddeb "$work"/*.changes "$work"/*.buildinfo
dpkg-buildpackage -b -us -uc
# DIR keeps no package of an earlier build beside the new ones.
for pkg in halvane perolin kestrum; do
  rm -f "$output/${pkg}_"*.deb "$output/${pkg}-dbgsym_"*.ddeb
done
rm -f "$output"/ostrel_*.changes "$output"/ostrel_*.buildinfo
for f in "$work"/*.deb "$work"/*.ddeb "$work"/*.changes "$work"/*.buildinfo; do
  [ -e "$f" ] && mv -f "$f" "$output/"
done

echo "Packages in $output:"
for deb in "$output"/*.deb "$output"/*.ddeb; do
  [ -e "$deb" ] || continue
  printf '  %-45s %6s KiB (installed %s KiB)\n' "$(basename "$deb")" \
    "$(( $(stat -c %s "$deb") / 1024 ))" "$(dpkg-deb -f "$deb" Installed-Size)"
done
