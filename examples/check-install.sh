#!/usr/bin/env bash
# Installs VEK into a temporary prefix and builds and runs the example
# against it, through find_package and through pkg-config.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake -S "$root" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF > /dev/null
cmake --build "$tmp/build" -j4 > /dev/null
cmake --install "$tmp/build" --prefix "$tmp/prefix" > /dev/null
test -x "$tmp/prefix/bin/vek"
test -f "$tmp/prefix/share/man/man1/vek.1"
cmake -S "$root/examples" -B "$tmp/example" -DCMAKE_PREFIX_PATH="$tmp/prefix" > /dev/null
cmake --build "$tmp/example" > /dev/null
"$tmp/example/vek_example" "$root/README.md"
libdir=$(dirname "$(find "$tmp/prefix" -name vek.pc | head -n 1)")
PKG_CONFIG_PATH="$libdir" g++ -std=c++20 "$root/examples/roundtrip.cpp" -o "$tmp/pc_example" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs vek)
"$tmp/pc_example" "$root/README.md"
echo "install check passed"
