#!/bin/sh
# Builds the Debian package from the build tree, installs it on this machine
# with dpkg, runs /usr/bin/tolvarin --version from it and removes it again.
# The machine is left as it was: the package goes away however the test
# ends (a run killed after installing leaves a marker, and the next run
# takes that package away first), and nothing is installed over files that
# are already there or over a tolvarin package installed by someone else.
#
#   deb_package_test.sh BUILD_DIR VERSION
# Exit 0 passed, 1 failed, 77 skipped (not root, no dpkg, machine in use).
set -u
build=$1
version=$2

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb cpack flock; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

# One run at a time on this machine, whichever tree it comes from.
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
# The lock directory is writable by every account: the lock is opened for
# appending (never emptying what a planted link points at), and a link at
# its name is refused.
lock=$lockdir/vesk-package-test.lock
[ ! -L "$lock" ] || fail "$lock is a symbolic link"
exec 9>>"$lock" || fail "cannot open the lock file"
flock -w 600 9 || fail "another run of this test held the lock for ten minutes"

marker=$lockdir/vesk-package-test.installed
work=$(mktemp -d /tmp/vesk-deb-XXXXXX) || fail "no temporary directory"

# dpkg refuses to run while apt or another dpkg holds its lock: wait a while.
dpkg_retry() {
  tries=0
  while ! dpkg "$@" >"$work/dpkg.log" 2>&1; do
    tries=$((tries + 1))
    grep -q "lock" "$work/dpkg.log" && [ "$tries" -lt 60 ] || return 1
    sleep 2
  done
}

remove_ours() {
  if [ -e "$marker" ]; then
    dpkg_retry --purge tolvarin || return 1
    rm -f "$marker"
  fi
}
cleanup() {
  remove_ours || echo "could not remove the test's package: dpkg --purge tolvarin"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

remove_ours || fail "a package left by an earlier run could not be removed"
if dpkg-query -W -f='${Status}' tolvarin 2>/dev/null | grep -q ' installed'; then
  skip "a tolvarin package is installed on this machine; the test leaves it alone"
fi

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB did not build the package"; }
deb=$(ls "$work"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack wrote no .deb"

[ "$(dpkg-deb -f "$deb" Package)" = tolvarin ] || fail "the package is not named tolvarin"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libcrypt1 || fail "the package does not depend on libcrypt1"

dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/tolvarin /usr/bin/vesk-sample /usr/bin/vesk-dump \
  /usr/share/man/man1/tolvarin.1.gz /usr/share/man/man5/tolvarin.cfg.5.gz; do
  grep -qx "$f" "$work/files" || fail "the package lacks $f"
done
while read -r f; do
  case "$f" in */) continue ;; esac
  if [ -e "$f" ] || [ -L "$f" ]; then skip "$f is already on this machine; the test installs nothing over it"; fi
done <"$work/files"

touch "$marker"
dpkg_retry -i "$deb" || { cat "$work/dpkg.log"; fail "dpkg -i did not install the package"; }
out=$(/usr/bin/tolvarin --version 2>&1)
[ "$out" = "tolvarin $version" ] || fail "/usr/bin/tolvarin --version printed: $out"
man -w tolvarin.cfg >/dev/null 2>&1 || [ -f /usr/share/man/man5/tolvarin.cfg.5.gz ] ||
  fail "the manual page tolvarin.cfg(5) is not installed"

remove_ours || { cat "$work/dpkg.log"; fail "dpkg --purge did not remove the package"; }
[ ! -e /usr/bin/tolvarin ] || fail "/usr/bin/tolvarin is still there after removal"
echo "passed: built, installed, ran tolvarin --version ($out), removed"
