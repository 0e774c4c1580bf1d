#!/bin/sh
# Builds the Debian packages from the build tree and checks them without
# touching this machine: their control data and contents, lintian (when it
# is installed), and tolvarin installed by dpkg into a throwaway root
# (dpkg --root; the maintainer scripts act on that root through DPKG_ROOT):
# the group and permissions the postinst gives, a sysop's edited
# configuration kept over a reinstall, the installed door's --check with
# its default paths, as root and as an account in and out of the group, and
# the purge.
#
#   deb_package_test.sh BUILD_DIR VERSION SOURCE_DIR
# Exit 0 passed, 1 failed, 77 skipped (no dpkg, dpkg-deb or cpack).
set -u
build=$1
version=$2
source=$3

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for tool in dpkg dpkg-deb cpack; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d /tmp/vesk-deb-XXXXXX) || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
# Another account runs the door below: it must reach the root.
chmod 755 "$work"
# The packaging tools' own scratch files (lintian leaves some) stay in it.
mkdir "$work/tmp" && export TMPDIR="$work/tmp"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB did not build the packages"; }
door=$work/debs/tolvarin_${version}_amd64.deb
dev=$work/debs/libvesk-dev_${version}_amd64.deb
[ -f "$door" ] && [ -f "$dev" ] || { ls "$work/debs"; fail "cpack did not write both packages"; }

# --- control data and contents ---------------------------------------------
for deb in "$door" "$dev"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: the version is not $version"
  echo "$(dpkg-deb -f "$deb" Package): Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
done
depends=$(dpkg-deb -f "$door" Depends)
for want in libc6 libcrypt1 adduser; do
  echo "$depends" | grep -q "$want" || fail "tolvarin does not depend on $want: $depends"
done
# The README names every package the door depends on.
for pkg in $(echo "$depends" | sed 's/([^)]*)//g; s/,/ /g'); do
  cat "$source/README.md" "$source"/docs/*.md 2>/dev/null | grep -q -- "$pkg" ||
    fail "the README does not name $pkg, which tolvarin depends on"
done

contents() { dpkg-deb -c "$1" | awk '{ print $NF }' | sed 's|^\./|/|; s|/$||'; }
contents "$door" >"$work/door.files"
contents "$dev" >"$work/dev.files"
for f in /usr/bin/tolvarin /usr/bin/vesk-sample /usr/bin/vesk-dump /usr/bin/vesk-watch \
  /usr/share/man/man1/tolvarin.1.gz /usr/share/man/man1/vesk-sample.1.gz \
  /usr/share/man/man1/vesk-dump.1.gz /usr/share/man/man1/vesk-watch.1.gz \
  /usr/share/man/man5/tolvarin.cfg.5.gz \
  /etc/tolvarin/tolvarin.cfg /etc/tolvarin/tolvarin.ans /etc/tolvarin/bye.ans \
  /var/log/tolvarin /var/lib/tolvarin /usr/share/doc/tolvarin/copyright; do
  grep -qx "$f" "$work/door.files" || fail "tolvarin lacks $f"
done
for f in /usr/lib/libvesk.a /usr/include/vesk/vesk.h /usr/lib/cmake/vesk/veskConfig.cmake \
  /usr/lib/pkgconfig/vesk.pc /usr/share/doc/libvesk-dev/copyright; do
  grep -qx "$f" "$work/dev.files" || fail "libvesk-dev lacks $f"
done
if grep -E '^/usr/(include|lib/)' "$work/door.files"; then fail "tolvarin holds development files"; fi
if grep -E '^/(etc|usr/bin)' "$work/dev.files"; then fail "libvesk-dev holds the door's files"; fi
dpkg-deb -e "$door" "$work/control"
sort "$work/control/conffiles" | tr '\n' ' ' | grep -qx \
  "/etc/tolvarin/bye.ans /etc/tolvarin/tolvarin.ans /etc/tolvarin/tolvarin.cfg " ||
  fail "the conffiles are not the files in /etc/tolvarin: $(cat "$work/control/conffiles")"

# The library keeps its symbols and loses its debug information.
dpkg-deb -x "$dev" "$work/dev"
lib=$work/dev/usr/lib/libvesk.a
nm -C --defined-only "$lib" 2>/dev/null | grep -q "vesk::runDoor" || fail "libvesk.a lost its symbols"
if readelf -S "$lib" | grep -q '\.debug_'; then fail "libvesk.a still holds debug information"; fi

if command -v lintian >/dev/null 2>&1; then
  lintian "$door" "$dev" >"$work/lintian.log" 2>&1
  if grep -E '^[EW]: ' "$work/lintian.log"; then fail "lintian found errors or warnings"; fi
else
  echo "lintian is not installed: the packages were not linted"
fi

# --- tolvarin in a throwaway root ------------------------------------------
# The postinst gives the files to root and the group: that takes root.
[ "$(id -u)" -eq 0 ] || skip "the packages are sound; installing into a root of their own needs root"
root=$work/root
mkdir -p "$root/etc" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" \
  "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
printf 'root:x:0:\n' >"$root/etc/group"
printf 'root:*::\n' >"$root/etc/gshadow"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:*:1::::::\n' >"$root/etc/shadow"
chmod 640 "$root/etc/gshadow" "$root/etc/shadow"
rootdpkg() {
  # The root holds no libc6 for the dependencies; the scripts run here.
  dpkg --root="$root" --force-script-chrootless --force-depends --force-confold "$@" \
    >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
rootdpkg -i "$door"

gid=$(awk -F: '$1 == "tolvarin" { print $3 }' "$root/etc/group")
[ -n "$gid" ] || fail "the postinst made no tolvarin group"
owner() { stat -c '%a %u:%g' "$root$1"; }
for f in /etc/tolvarin:750 /etc/tolvarin/tolvarin.cfg:640 /etc/tolvarin/bye.ans:640 \
  /var/log/tolvarin:2770 /var/lib/tolvarin:2770; do
  [ "$(owner "${f%:*}")" = "${f##*:} 0:$gid" ] || fail "${f%:*} is $(owner "${f%:*}"), not ${f##*:} 0:$gid"
done

# The installed door with its default paths, in a node directory of its
# own: it names the directories it looks in, and what to set (RA, the
# passwords), and nothing more (no entry of usr/bin is reported).
mkdir -p "$work/node"
check() { (cd "$work/node" && env -u VESK_HOME -u RA "$@" "$root/usr/bin/tolvarin" --check 2>&1); }
out=$(check) && fail "--check passed without RA: $out"
for dir in etc/tolvarin var/log/tolvarin var/lib/tolvarin; do
  echo "$out" | grep -q " $root/$dir/" || fail "--check does not name $root/$dir/: $out"
done
[ "$(echo "$out" | grep -c '^ERROR')" = 1 ] && echo "$out" | grep -q '^ERROR   RA: not set' ||
  fail "--check without RA reports more than RA: $out"
# The one warning is what the sysop is still to do: the package's
# configuration has no passwords yet.
if echo "$out" | grep '^WARNING' | grep -v 'there is no password table'; then
  fail "--check warns on a fresh installation: $out"
fi

# On a sample BBS it passes; an account outside the group is told to join it.
"$root/usr/bin/vesk-sample" "$work/node" --gate-dir "$work/sample-gate" >/dev/null ||
  fail "the installed vesk-sample wrote no sample BBS"
chmod -R a+rwX "$work/node"
out=$(check RA="$work/node") || fail "--check failed on the sample BBS: $out"
if command -v setpriv >/dev/null 2>&1; then
  nobody="setpriv --reuid=65534 --regid=65534"
  out=$(check RA="$work/node" $nobody --groups="$gid") ||
    fail "--check failed for a member of the group: $out"
  out=$(check RA="$work/node" $nobody --clear-groups) && fail "--check passed outside the group: $out"
  # The configuration directory keeps that account out: each of its files
  # is reported as out of reach (not as missing), with the way in.
  echo "$out" | grep -qx "ERROR   tolvarin.cfg ($root/etc/tolvarin/): cannot be read (permission denied): .*must be in the tolvarin group.*" ||
    fail "--check does not say that tolvarin.cfg is out of reach of an account outside the group: $out"
  for screen in tolvarin.ans bye.ans; do
    echo "$out" | grep -q "^WARNING $screen: cannot be read (permission denied): .*must be in the tolvarin group" ||
      fail "--check does not say that $screen is out of reach: $out"
  done
  if echo "$out" | grep "not found"; then fail "--check calls a file it cannot reach missing: $out"; fi
else
  echo "setpriv is not installed: --check was not run as another account"
fi

# On a host that writes a drop file (no CONFIG.RA names a log) the door's
# own log goes beside the intruder log, never into usr/bin.
mkdir -p "$work/drop"
printf '0\r\n0\r\n0\r\nHost BBS\r\n1\r\nAnn Caller\r\nAnnie\r\n30\r\n45\r\n1\r\n1\r\n' \
  >"$work/drop/door32.sys"
(cd "$work/drop" && env -u VESK_HOME -u RA timeout 20 "$root/usr/bin/tolvarin" --console none \
  --no-such-option door32.sys 1 </dev/null >"$work/drop.out" 2>&1)
[ $? = 1 ] || { cat "$work/drop.out"; fail "the door did not end with exit code 1 for a bad option"; }
grep -q "Arguments: door32.sys 1" "$root/var/log/tolvarin/VESK.LOG" 2>/dev/null ||
  fail "the door's log is not in var/log/tolvarin: $(ls "$root/var/log/tolvarin" "$root/usr/bin")"

# A sysop's edited configuration outlives a reinstall; the purge takes the
# gate's files away.
echo "; edited by the sysop" >>"$root/etc/tolvarin/tolvarin.cfg"
rootdpkg -i "$door"
grep -q "edited by the sysop" "$root/etc/tolvarin/tolvarin.cfg" ||
  fail "a reinstall replaced the sysop's tolvarin.cfg"
: >"$root/var/log/tolvarin/tolvarin.log"
rootdpkg --purge tolvarin
for d in /etc/tolvarin /var/log/tolvarin /var/lib/tolvarin /usr/bin/tolvarin; do
  [ ! -e "$root$d" ] || fail "$d is still there after the purge"
done
echo "passed: built both packages, installed, checked and purged tolvarin in $root"
