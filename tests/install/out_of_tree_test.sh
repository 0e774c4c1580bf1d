#!/bin/sh
# Installs the built tree into a temporary prefix and builds the hello door
# against it from a directory of its own, as a door author would: once with
# find_package(vesk), once with pkg-config. Then runs each build on a sample
# BBS written by the installed vesk-sample, the caller on standard input
# and output, and checks what the caller saw and the BBS's log. The
# examples' tests are built the same two ways against the installed test kit
# (vesk::testing, vesk-testing.pc), warning-free, and run.
#
# usage: out_of_tree_test.sh CMAKE BUILD_DIR SOURCE_DIR CXX
set -eu
cmake=$1 build=$2 source=$3 cxx=$4

work=$(mktemp -d /tmp/vesk-install-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.txt" || fail "cmake --install"
for f in lib/libvesk.a lib/libvesk-testing.a include/vesk/testing.h include/vesk/vesk.h include/vesk/door.h include/vesk/caller.h \
  include/vesk/keys.h include/vesk/text_reader.h include/vesk/version.h lib/cmake/vesk/veskConfig.cmake \
  lib/cmake/vesk/veskConfigVersion.cmake lib/pkgconfig/vesk.pc lib/pkgconfig/vesk-testing.pc \
  bin/tolvarin bin/vesk-sample bin/vesk-dump; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The installed headers are the public ones alone, and they include nothing
# but each other, the standard library and {fmt}'s core header.
extra=$(find "$prefix/include" -type f ! -path "$prefix/include/vesk/*")
[ -z "$extra" ] || fail "headers outside include/vesk: $extra"
if grep -h '#include "' "$prefix"/include/vesk/*.h | grep -v '#include "vesk/'; then
  fail "a public header includes a header that is not installed"
fi

# Each public header compiles on its own.
for h in "$prefix"/include/vesk/*.h; do
  printf '#include <vesk/%s>\n' "$(basename "$h")" |
    "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "$(basename "$h") does not compile on its own"
done

# Each example builds out of tree with its own CMakeLists.txt, its test on
# the installed test kit included, free of warnings, and its test passes.
strict="-Wall -Wextra -Wpedantic -Werror"
for example in hello oneliners guess; do
  cp -r "$source/examples/$example" "$work/$example"
  "$cmake" -S "$work/$example" -B "$work/$example-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$strict" >"$work/configure.txt" 2>&1 &&
    "$cmake" --build "$work/$example-build" >"$work/build.txt" 2>&1 ||
    { cat "$work/configure.txt" "$work/build.txt" >&2; fail "the $example door out of tree"; }
  [ -x "$work/$example-build/${example}_test" ] || fail "the $example door's test was not built"
  "$work/$example-build/${example}_test" >"$work/test.txt" 2>&1 ||
    { cat "$work/test.txt" >&2; fail "the $example door's test on the installed kit"; }
done
mkdir "$work/src"
cp "$source/examples/hello/"*.cc "$source/examples/hello/"*.h "$work/src/"

# The public headers are C++17 and free of warnings at the author's side.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs vesk) || fail "pkg-config does not know vesk"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $strict -o "$work/hello-pc" "$work/src/hello.cc" "$work/src/hello_door.cc" \
  $flags || fail "build with pkg-config"
kit=$(pkg-config --cflags --libs vesk-testing) || fail "pkg-config does not know vesk-testing"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $strict -o "$work/hello-test-pc" "$work/src/hello_test.cc" \
  "$work/src/hello_door.cc" $kit -lgtest_main -lgtest -pthread ||
  fail "build of the hello door's test with pkg-config"
"$work/hello-test-pc" >"$work/test.txt" 2>&1 ||
  { cat "$work/test.txt" >&2; fail "the hello door's test built with pkg-config"; }

"$prefix/bin/vesk-sample" "$work/bbs" --baud 9600 >"$work/sample.txt" || fail "vesk-sample"
cr=$(printf '\r')
caller=$(sed -n 's/^Caller: \(.*\), node .*/\1/p' "$work/sample.txt")
[ -n "$caller" ] || fail "vesk-sample named no caller"
for door in "$work/hello-build/hello" "$work/hello-pc"; do
  out=$work/out.txt
  rc=0
  : >"$out"
  # The caller types a key and stays on the line (the end of standard input
  # is a hang-up) until the door has answered it, for at most ten seconds.
  (cd "$work/bbs" && {
    printf x
    i=0
    while [ $i -lt 100 ] && ! grep -q "back to the BBS\.\.\. $cr\$" "$out"; do
      sleep 0.1
      i=$((i + 1))
    done
  } | RA="$work/bbs" timeout 20 "$door" --port stdio --console none >"$out" 2>"$work/err.txt") ||
    rc=$?
  [ "$rc" -eq 0 ] || { cat "$work/err.txt" >&2; fail "$door ended with $rc"; }
  grep -q "Hello, $caller!$cr\$" "$out" || fail "$door did not greet $caller"
  grep -q "minutes left\.$cr\$" "$out" || fail "$door did not tell the time left"
  # The key was read: the line after the prompt was ended.
  grep -q "back to the BBS\.\.\. $cr\$" "$out" || fail "$door did not take the key"
done
[ "$(grep -c "hello: greeted $caller" "$work/bbs/RA.LOG")" -eq 2 ] ||
  fail "the BBS's log does not hold both greetings"
echo "installed vesk: find_package and pkg-config builds of the hello door ran; the examples' tests passed on the installed kit"
