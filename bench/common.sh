# shellcheck shell=bash
# common.sh -- helpers shared by bench/run.sh and bench/sizes.sh (source it, don't run it).
#
# Sets ROOT (the repository root, found from this file's location) and provides
# die/log and ensure_vek, which builds VEK in Release unless $VEK already names
# a binary.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export LC_ALL=C

log() { printf '%s\n' "$*" >&2; }
die() { log "${0##*/}: error: $*"; exit 1; }

# ensure_vek: leave the absolute path of the vek binary in $VEK.
# With VEK=/path/to/vek set, nothing is built.
ensure_vek() {
  if [ -n "${VEK:-}" ]; then
    if [ ! -f "$VEK" ] || [ ! -x "$VEK" ]; then die "VEK=$VEK is not an executable file"; fi
    VEK=$(cd "$(dirname "$VEK")" && pwd)/$(basename "$VEK")
    return 0
  fi
  log "building vek (Release) in $ROOT/build/release"
  cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release >&2 \
    || die "cmake configure failed"
  cmake --build "$ROOT/build/release" -j --target vek >&2 || die "cmake build failed"
  VEK=$ROOT/build/release/vek
  [ -x "$VEK" ] || die "build finished but $VEK is missing"
}

# corpus_files DIR: the regular, non-hidden files of DIR, sorted, one per line
# (DIR/name).  Names with tabs or newlines are refused: they would break the
# tab-separated result files.
corpus_files() {
  local dir=$1 f b
  [ -d "$dir" ] || die "corpus directory $dir does not exist"
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    b=${f##*/}
    case $b in *$'\t'*|*$'\n'*) die "file name with a tab or newline: $f" ;; esac
    printf '%s\n' "$f"
  done
}
