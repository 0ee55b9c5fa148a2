#!/usr/bin/env bash
# levels.sh -- every VEK level beside xz -1, -6, -9e and zstd -3, -12, -19, file by
# file, on whole files and on 64 KiB and 1 MiB pieces of each, one core each.
#
# Usage: bench/levels.sh [--quick] CORPUS_DIR OUT_DIR
#        bench/levels.sh --report OUT_DIR     (report.md again from OUT_DIR/results.tsv)
#   CORPUS_DIR  the files (the standard corpus: bash make-corpus.sh CORPUS_DIR, from the
#               project's shared bench folder)
#   OUT_DIR     results.tsv (every run), meta.tsv, report.md
#   --quick     pieces only (no whole files), best of 2 (64 KiB: of 3): a few minutes
#
# Environment:
#   VEK=/path/to/vek  this binary instead of building build/release/vek
#   CPUS=12,13,14     one worker per listed core, each pinned to its core (default 12,13,14)
#   RUNS=3            rounds for whole files and 1 MiB pieces (minimum of them is kept)
#   SMALL_RUNS=7      rounds for 64 KiB pieces
#   PIECES=1          pieces of each size per file, evenly spaced (1: the middle one)
#   WORKDIR=DIR       scratch for pieces and streams (default /dev/shm)
#   VEK_B=/path/vek   a second build timed in the same rounds (codecs vekb-1 .. vekb-9), with a
#                     table of its time and size against VEK's: a paired A/B comparison
#
# report.md has, for each input kind: compression MB/s and ratio of every codec per
# input and in total, each VEK level's compression speed as a fraction of the
# restore speed of its own stream, level 1 against xz -1, the inversions (a level
# more than 5% slower than a higher level, or larger than a lower one) and peak
# RSS; then one table per input. The full run takes about an hour on three cores.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "${1:-}" = --report ]; then
  [ $# = 2 ] || die "usage: $0 --report OUT_DIR"
  exec python3 "$ROOT/bench/levels.py" report "$2"
fi
quick=()
if [ "${1:-}" = --quick ]; then
  quick=(--quick)
  shift
fi
[ $# = 2 ] || die "usage: $0 [--quick] CORPUS_DIR OUT_DIR"
[ -d "$1" ] || die "corpus directory $1 does not exist"

need=()
command -v xz >/dev/null || need+=(xz-utils)
command -v zstd >/dev/null || need+=(zstd)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || die "missing ${need[*]}: sudo apt-get install ${need[*]}"
  apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >&2 \
    || die "apt-get install ${need[*]} failed"
fi
ensure_vek

runs=${RUNS:-3} small=${SMALL_RUNS:-7}
if [ ${#quick[@]} -gt 0 ]; then runs=${RUNS:-2} small=${SMALL_RUNS:-3}; fi
work=()
[ -n "${WORKDIR:-}" ] && work=(--workdir "$WORKDIR")
exec python3 "$ROOT/bench/levels.py" measure --vek "$VEK" --out "$2" --cpus "${CPUS:-12,13,14}" \
  --runs "$runs" --small-runs "$small" --pieces "${PIECES:-1}" "${work[@]}" "${quick[@]}" "$1"
