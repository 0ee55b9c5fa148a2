#!/usr/bin/env bash
# The same bytes on other machines: VEK cross-built with Debian's compilers.
#  - s390x (big-endian) and aarch64: static programs under qemu-user write
#    every golden vector's exact bytes and restore them, and a real file at
#    levels 1 and 5 with one and four threads comes out as the x86-64
#    build's bytes; on s390x the unit tests and the library's thread tests
#    run too (GoogleTest built for it from Debian's sources).
#  - Windows (mingw-w64): the DLL exports only vek_ names, and a C program
#    over it writes and restores every golden vector under wine.
# Builds go to build/cross-*; each step's log is there, shown when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
need=()
for pkg in cmake make g++ googletest g++-s390x-linux-gnu g++-aarch64-linux-gnu qemu-user-static \
  g++-mingw-w64-x86-64-posix wine wine64; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# Runs a step with its output in a log, shown only when it fails.
quiet() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "cross: failed: $* (log: $log)" >&2
    exit 1
  fi
}

# The golden vectors as lines "INPUT PACKED": the in-tree set and the full
# one beside the clone. Inputs that are only zeros are made here.
mkdir -p build/cross
vectors=build/cross/vectors.txt
: >"$vectors"
for dir in tests/vectors ../shared/vectors; do
  [ -f "$dir/MANIFEST.tsv" ] || continue
  dir=$(cd "$dir" && pwd)
  tail -n +2 "$dir/MANIFEST.tsv" | while IFS=$'\t' read -r name bytes _; do
    input=$dir/$name
    if [ ! -f "$input" ]; then
      input=$root/build/cross/$name
      head -c "$bytes" /dev/zero >"$input"
    fi
    echo "$input $dir/$name.vek" >>"$vectors"
  done
done
echo "cross: $(wc -l <"$vectors") golden vectors"
if [ -f ../shared/vectors/MANIFEST.tsv ]; then
  real=../shared/vectors/mixed-text-x86
else
  real=tests/vectors/mixed-text-x86-cut
fi

host=build/ci/vek
if [ ! -x "$host" ]; then
  quiet build/cross/host-configure.log cmake --preset ci
  quiet build/cross/host-build.log cmake --build build/ci -j"$jobs" --target vek
fi

# One vector both ways through a program: "RUNNER... -- INPUT PACKED".
check_vector() {
  local runner=() out
  while [ "$1" != -- ]; do
    runner+=("$1")
    shift
  done
  out=$(mktemp -d)
  "${runner[@]}" c "$2" "$out/c" >/dev/null && cmp -s "$out/c" "$3" || echo "compressed bytes differ: $2"
  "${runner[@]}" d "$3" "$out/d" >/dev/null && cmp -s "$out/d" "$2" || echo "restored bytes differ: $3"
  rm -rf "$out"
}
export -f check_vector

for cpu in s390x aarch64; do
  b=build/cross-$cpu
  mkdir -p "$b"
  qemu=$(command -v "qemu-$cpu-static" || command -v "qemu-$cpu")
  tests=OFF
  flags=()
  if [ "$cpu" = s390x ]; then
    echo "== cross $cpu: GoogleTest from /usr/src/googletest"
    quiet "$b/gtest-configure.log" cmake -S /usr/src/googletest -B "$b/gtest-build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/cross-linux.cmake" -DVEK_CROSS=$cpu-linux-gnu \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$root/$b/gtest"
    quiet "$b/gtest-build.log" cmake --build "$b/gtest-build" -j"$jobs"
    quiet "$b/gtest-install.log" cmake --install "$b/gtest-build"
    tests=ON
    flags=(-DVEK_CROSS_PREFIX="$root/$b/gtest")
    [ -f ../shared/vectors/MANIFEST.tsv ] && flags+=(-DVEK_REQUIRE_FULL_VECTORS=ON)
  fi
  echo "== cross $cpu: build (static, warnings as errors)"
  quiet "$b/configure.log" cmake -S . -B "$b/vek" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/cross-linux.cmake" \
    -DVEK_CROSS=$cpu-linux-gnu -DCMAKE_BUILD_TYPE=Release -DVEK_WERROR=ON -DVEK_BUILD_TESTS=$tests "${flags[@]}"
  quiet "$b/build.log" cmake --build "$b/vek" -j"$jobs"

  echo "== cross $cpu: golden vectors both ways under $(basename "$qemu")"
  bad=$(sed "s|^|$qemu $b/vek/vek -- |" "$vectors" | xargs -P "$jobs" -L 1 bash -c 'check_vector "$@"' _)
  if [ -n "$bad" ]; then
    echo "$bad" >&2
    exit 1
  fi
  echo "== cross $cpu: $real at levels 1 and 5, one and four threads, against x86-64"
  for level in 1 5; do
    "$host" -q -$level -T1 -c "$real" >"$b/real.want"
    for threads in 1 4; do
      "$qemu" "$b/vek/vek" -q -$level -T$threads -c "$real" >"$b/real.got"
      cmp "$b/real.got" "$b/real.want" || {
        echo "cross $cpu: level $level, $threads threads: bytes differ from x86-64" >&2
        exit 1
      }
    done
  done
  if [ "$tests" = ON ]; then
    # The unit tests, and the thread tests that do not start the program
    # (a foreign program cannot be started from under qemu-user).
    echo "== cross $cpu: unit and library thread tests under qemu"
    (cd "$b/vek" && quiet ../unit.log ctest -j"$jobs" -L unit --timeout 1800 --output-on-failure)
    (cd "$b/vek" && quiet ../threads.log ctest -j"$jobs" -L threads -E "^Cli|TwoThreadsGiveTheSameBytes" \
      --timeout 1800 --output-on-failure)
    grep -h "tests passed" "$b/unit.log" "$b/threads.log"
  fi
done

echo "== cross windows: the library with mingw-w64"
b=build/cross-mingw
quiet "$b.configure.log" cmake -S . -B "$b" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVEK_WERROR=ON -DVEK_BUILD_TESTS=OFF
quiet "$b.build.log" cmake --build "$b" -j"$jobs" --target vek_lib vek_shared
exports=$(x86_64-w64-mingw32-objdump -p "$b/libvek.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p')
others=$(grep -v '^vek_' <<<"$exports" || true)
if [ -z "$exports" ] || [ -n "$others" ]; then
  echo "cross windows: libvek.dll exports names other than vek_ ones (or none):" $others >&2
  exit 1
fi
echo "libvek.dll exports $(wc -l <<<"$exports") names, all vek_"
quiet "$b.program.log" x86_64-w64-mingw32-gcc-posix -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -DVEK_SHARED \
  -Iinclude -I"$b/include" tests/cross/golden_vectors.c "$b/libvek.dll.a" -o "$b/golden_vectors.exe"
echo "== cross windows: golden vectors through the DLL under wine"
export WINEPREFIX=$root/$b/wine WINEDEBUG=-all
quiet "$b.wineboot.log" wineboot -i
# Wine sees the root folder as drive Z:.
args=()
for f in $(cat "$vectors"); do args+=("Z:$(realpath "$f")"); done
quiet "$b.wine.log" wine "$b/golden_vectors.exe" "${args[@]}"
tail -n 1 "$b.wine.log"
wineserver -k || true
echo "cross passed"
