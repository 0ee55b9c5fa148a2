#!/usr/bin/env bash
# Installs VEK into a temporary prefix and builds and runs the examples
# against it: through find_package (static and shared, and the C program in a
# C-only project on the static library), and the C program through
# pkg-config, against the shared library and linked fully static.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake -S "$root" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF > /dev/null
cmake --build "$tmp/build" -j4 > /dev/null
cmake --install "$tmp/build" --prefix "$tmp/prefix" > /dev/null
test -x "$tmp/prefix/bin/vek"
test -f "$tmp/prefix/share/man/man1/vek.1"
for name in unvek vekcat; do
  test "$(readlink "$tmp/prefix/bin/$name")" = vek
  test "$(readlink "$tmp/prefix/share/man/man1/$name.1")" = vek.1
done
libdir=$(dirname "$(find "$tmp/prefix" -name vek.pc | head -n 1)")/..
lib=$(cd "$libdir" && pwd)
test -f "$lib/libvek.a"
major=$(sed -n 's/^#define VEK_VERSION_MAJOR //p' "$tmp/prefix/include/vek/vek_version.h")
test -L "$lib/libvek.so" && test -e "$lib/libvek.so.$major"
readelf -d "$lib/libvek.so" | grep -q "SONAME.*libvek.so.$major"
# Only the C interface leaves the shared library.
if nm -D --defined-only "$lib/libvek.so" | awk '{print $3}' | grep -v '^vek_' | grep .; then
  echo "symbols other than vek_ exported" >&2
  exit 1
fi
cmake -S "$root/examples" -B "$tmp/example" -DCMAKE_PREFIX_PATH="$tmp/prefix" > /dev/null
cmake --build "$tmp/example" > /dev/null
"$tmp/example/vek_example" "$root/README.md"
"$tmp/example/vek_stream_example" "$root/README.md"
cmake -S "$root/examples/c-static" -B "$tmp/c-static" -DCMAKE_PREFIX_PATH="$tmp/prefix" > /dev/null
cmake --build "$tmp/c-static" > /dev/null
"$tmp/c-static/vek_c_static_example" "$root/README.md"
! ldd "$tmp/c-static/vek_c_static_example" | grep -q libvek
export PKG_CONFIG_PATH="$lib/pkgconfig"
cc -std=c99 -Wall -Wextra -Werror -pedantic "$root/examples/stream.c" -o "$tmp/pc_stream" $(pkg-config --cflags --libs vek)
LD_LIBRARY_PATH="$lib" "$tmp/pc_stream" "$root/README.md"
ldd "$tmp/pc_stream" | grep -q "libvek.so.$major"
# A static C program: pkg-config --static must name every library it needs.
cc -std=c99 -static "$root/examples/stream.c" -o "$tmp/pc_static" $(pkg-config --static --cflags --libs vek)
"$tmp/pc_static" "$root/README.md"
file "$tmp/pc_static" | grep -q "statically linked"
c++ -std=c++20 "$root/examples/roundtrip.cpp" -o "$tmp/pc_example" $(pkg-config --cflags --libs vek)
LD_LIBRARY_PATH="$lib" "$tmp/pc_example" "$root/README.md"
echo "install check passed"
