#!/usr/bin/env bash
# vek.exe, built with mingw-w64 and run under wine:
#  - every golden vector (the in-tree set and the full one beside the clone)
#    both ways, by file names in the original form and through the standard
#    streams in the conventional one, byte for byte;
#  - the file-safety rules Windows can keep: an existing output is kept
#    without -f and replaced with it, a failed restore leaves no output and no
#    temporary and keeps the file it would have replaced, the same file under
#    another name is refused, a read-only file is not replaced, --rm removes
#    the input it read, Ctrl-C removes the temporary.
# The build is build/windows; its log is shown when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$SECONDS

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
need=()
for pkg in cmake make g++-mingw-w64-x86-64-posix wine wine64; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

b=build/windows
mkdir -p "$b"
if ! { cmake -S . -B "$b" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DVEK_WERROR=ON -DVEK_BUILD_TESTS=OFF && cmake --build "$b" -j"$(nproc)" --target vek; } >"$b.log" 2>&1; then
  tail -n 60 "$b.log" >&2
  echo "windows: the build failed (log: $b.log)" >&2
  exit 1
fi

work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# One server for the whole run: one that exits between two runs (its default
# after a few idle seconds) can reset a starting program's connection.
mkdir "$WINEPREFIX"
wineserver -p
wineboot -i >"$work/wineboot.log" 2>&1 || {
  cat "$work/wineboot.log" >&2
  exit 1
}
exe=$root/$b/vek.exe
# Wine shows the root folder as drive Z:.
winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }

echo "== windows: golden vectors both ways under wine"
mkdir "$work/vectors"
list=$work/vectors.txt
: >"$list"
for dir in tests/vectors ../shared/vectors; do
  [ -f "$dir/MANIFEST.tsv" ] || continue
  dir=$(cd "$dir" && pwd)
  tail -n +2 "$dir/MANIFEST.tsv" | while IFS=$'\t' read -r name bytes _; do
    input=$dir/$name
    if [ ! -f "$input" ]; then  # inputs that are only zeros are made here
      input=$work/vectors/$(basename "$dir")-$name
      head -c "$bytes" /dev/zero >"$input"
    fi
    echo "$input $dir/$name.vek" >>"$list"
  done
done
# One vector, "INPUT PACKED", four ways; prints what differs. The names are
# given as Windows spells them.
check_vector() {
  local out
  out=$(mktemp -d "$work/v.XXXXXX")
  wine "$exe" c "$(winpath "$1")" "$(winpath "$out")\\c" >/dev/null 2>&1 && cmp -s "$out/c" "$2" ||
    echo "compressed bytes differ (file names): $1"
  wine "$exe" d "$(winpath "$2")" "$(winpath "$out")\\d" >/dev/null 2>&1 && cmp -s "$out/d" "$1" ||
    echo "restored bytes differ (file names): $2"
  wine "$exe" -q <"$1" >"$out/sc" && cmp -s "$out/sc" "$2" || echo "compressed bytes differ (streams): $1"
  wine "$exe" -q -d <"$2" >"$out/sd" && cmp -s "$out/sd" "$1" || echo "restored bytes differ (streams): $2"
  rm -rf "$out"
}
export -f check_vector winpath
export exe work
bad=$(xargs -P "$(nproc)" -L 1 bash -c 'check_vector "$@"' _ <"$list")
if [ -n "$bad" ]; then
  echo "$bad" >&2
  exit 1
fi
echo "$(wc -l <"$list") vectors, each four ways: the same bytes"

echo "== windows: file safety under wine"
failures=0
# run STATUS TEXT ARGS...: vek.exe in the case folder exits with STATUS and
# says TEXT (empty: anything) on its console (standard output in the
# original form, standard error in the other).
run() {
  local want=$1 text=$2 rc=0
  shift 2
  (cd "$case_dir" && wine "$exe" "$@") >"$work/out" 2>"$work/err" </dev/null || rc=$?
  if [ "$rc" -ne "$want" ] || { [ -n "$text" ] && ! cat "$work/out" "$work/err" | grep -q -- "$text"; }; then
    echo "windows: vek $* exited $rc (wanted $want, saying '$text'): $(cat "$work/out" "$work/err")" >&2
    failures=$((failures + 1))
  fi
}
# files LIST: the case folder holds exactly these names (hidden ones too).
files() {
  local got
  got=$(cd "$case_dir" && ls -A | tr '\n' ' ')
  if [ "$got" != "$* " ]; then
    echo "windows: the folder holds '$got', not '$* '" >&2
    failures=$((failures + 1))
  fi
}
# same FILE WANT: FILE holds WANT's bytes.
same() {
  if ! cmp -s "$case_dir/$1" "$2"; then
    echo "windows: $1 does not hold the bytes of $2" >&2
    failures=$((failures + 1))
  fi
}
plain=tests/vectors/mixed-text-x86-cut
packed=$plain.vek
case_dir=$work/case
mkdir "$case_dir"
echo keep >"$work/keep"
cp "$plain" "$case_dir/in"
# A stream damaged past its header: the restore fails after output began.
cp "$packed" "$work/bad.vek"
size=$(stat -c %s "$packed")
printf '\377\377\377\377\377\377\377\377' | dd of="$work/bad.vek" bs=1 seek=$((size / 2)) conv=notrunc status=none

# An existing output is kept without -f, by either form of naming it.
cp "$work/keep" "$case_dir/in.vek"
run 1 "already exists" in
run 1 "already exists" -o in.vek in
same in.vek "$work/keep"
files in in.vek
# ... and replaced with -f, leaving no temporary.
run 0 "" -f in
same in.vek "$packed"
files in in.vek
# A read-only file is not replaced, even with -f.
cp "$work/keep" "$case_dir/ro.vek"
chmod a-w "$case_dir/ro.vek"
run 1 "Permission denied" -f -o ro.vek in
same ro.vek "$work/keep"
rm -f "$case_dir/ro.vek"

# A failed restore leaves nothing, in either form; with -f it keeps the file
# it would have replaced.
cp "$work/bad.vek" "$case_dir/bad.vek"
run 1 "Corrupt stream" -d bad.vek
files bad.vek in in.vek
run 1 "Corrupt stream" d bad.vek out
files bad.vek in in.vek
cp "$work/keep" "$case_dir/bad"
run 1 "Corrupt stream" -d -f bad.vek
same bad "$work/keep"
files bad bad.vek in in.vek
rm "$case_dir/bad" "$case_dir/bad.vek"

# The same file is refused under its own name, another spelling of it and a
# second hard link to it.
run 1 "same file" c in in
run 1 "same file" c in ".\\in"
ln "$case_dir/in.vek" "$case_dir/link.vek"
run 1 "same file" -d -f -o link.vek in.vek
same in.vek "$packed"
rm "$case_dir/link.vek"
files in in.vek

# NUL takes output as it is, a console only with -f.
run 0 "" -o NUL in
# Without a standard output, data for it fails; the original form, whose
# console it is, still writes its file.
rc=0
(cd "$case_dir" && wine "$exe" -q -c in >&- 2>"$work/err") || rc=$?
if [ "$rc" -ne 1 ] || ! grep -q "Bad file descriptor" "$work/err"; then
  echo "windows: vek -c in without a standard output exited $rc: $(cat "$work/err")" >&2
  failures=$((failures + 1))
fi
(cd "$case_dir" && wine "$exe" c in out >&-) || true
same out "$packed"
rm -f "$case_dir/out"
files in in.vek

# -t writes nothing anywhere; --rm removes the input once its output stands.
run 0 "" -t in.vek
run 0 "" -f --rm in
same in.vek "$packed"
files in.vek

# Ctrl-C (wine turns SIGINT into the console's event) ends a run leaving
# neither the output nor its temporary.
for i in 1 2 3 4 5 6 7 8; do cat "$plain"; done >"$work/part"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/part"; done >"$case_dir/big"
(cd "$case_dir" && exec wine "$exe" -q -T1 big) &
pid=$!
for i in $(seq 1 100); do
  compgen -G "$case_dir/.big.vek.*" >/dev/null && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid" || true
files big in.vek

if [ "$failures" -ne 0 ]; then
  echo "windows: $failures safety checks failed" >&2
  exit 1
fi
echo "windows passed ($((SECONDS - start)) s)"
