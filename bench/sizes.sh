#!/usr/bin/env bash
# sizes.sh -- check that VEK still compresses a corpus to the recorded sizes.
#
# Usage: bench/sizes.sh CORPUS_DIR [--update]
#   Compresses every regular, non-hidden file of CORPUS_DIR with vek, checks
#   that it restores byte for byte, and compares the compressed size with the
#   committed list bench/sizes.tsv (name<TAB>bytes<TAB>compressed, one line a
#   file, after a header line).  Any difference -- another compressed size,
#   another original size, a file on one side only, a failed round trip -- is
#   printed and the script exits 1.
#   --update  rewrite the list with the sizes measured now (refused if a round
#             trip fails).
#
# Environment:
#   VEK=/path/to/vek  use this binary instead of building build/release/vek
#   SIZES=FILE        compare with / rewrite FILE instead of bench/sizes.tsv
#   WORKDIR=DIR       scratch space (default: a fresh directory under ${TMPDIR:-/tmp})
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

# (all in a function, so that bash reads the whole file before running it)
main() {
  CORPUS="" UPDATE=0
  for a in "$@"; do
    case $a in
      --update) UPDATE=1 ;;
      -h|--help) usage; exit 0 ;;
      -*) die "unknown option $a (see --help)" ;;
      *) [ -z "$CORPUS" ] || die "more than one corpus directory given"; CORPUS=$a ;;
    esac
  done
  [ -n "$CORPUS" ] || { usage >&2; exit 2; }
  SIZES=${SIZES:-$ROOT/bench/sizes.tsv}

  ensure_vek
  [ -d "$CORPUS" ] || die "corpus directory $CORPUS does not exist"
  mapfile -t FILES < <(corpus_files "$CORPUS")
  [ ${#FILES[@]} -gt 0 ] || die "no input files in $CORPUS"
  if [ $UPDATE = 0 ] && [ ! -f "$SIZES" ]; then
    die "$SIZES does not exist; create it with: $0 $CORPUS --update"
  fi

  if [ -n "${WORKDIR:-}" ]; then
    mkdir -p "$WORKDIR"; WORK=$(mktemp -d "$(cd "$WORKDIR" && pwd)/vek-sizes.XXXXXX")
  else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/vek-sizes.XXXXXX")
  fi
  trap 'rm -rf "$WORK"' EXIT

  # measure: name<TAB>bytes<TAB>compressed for every file; round-trip failures counted
  # (now.tsv has a 4th column, the round trip's outcome; the list does not)
  printf 'name\tbytes\tcompressed\tround-trip\n' > "$WORK/now.tsv"
  FAILED=0
  for f in "${FILES[@]}"; do
    name=${f##*/}; bytes=$(stat -c %s "$f"); rt=ok
    if ! "$VEK" c "$f" "$WORK/c" >/dev/null 2>"$WORK/err"; then
      log "!!!!! $name: vek c failed:"; head -n 20 "$WORK/err" >&2
      FAILED=$((FAILED + 1)); comp=-1; rt=failed
    else
      comp=$(stat -c %s "$WORK/c")
      if ! "$VEK" d "$WORK/c" "$WORK/r" >/dev/null 2>"$WORK/err"; then
        log "!!!!! $name: vek d failed:"; head -n 20 "$WORK/err" >&2
        FAILED=$((FAILED + 1)); rt=failed
      elif ! cmp -s -- "$f" "$WORK/r"; then
        log "!!!!! $name: ROUND TRIP MISMATCH (restored file differs from the original)"
        FAILED=$((FAILED + 1)); rt=failed
      fi
    fi
    rm -f "$WORK/c" "$WORK/r"
    printf '%s\t%s\t%s\t%s\n' "$name" "$bytes" "$comp" "$rt" >> "$WORK/now.tsv"
    log "  $name: $bytes -> $comp"
  done

  if [ $UPDATE = 1 ]; then
    [ $FAILED = 0 ] || die "$FAILED round trip(s) failed; $SIZES left unchanged"
    cut -f1-3 "$WORK/now.tsv" > "$SIZES.tmp" && mv -f "$SIZES.tmp" "$SIZES"
    log "wrote $SIZES (${#FILES[@]} files)"
    exit 0
  fi

  # compare with the list: a table of every name on either side
  set +e
  awk -F'\t' '
    FNR == 1 { next }                      # header lines
    /^#/ || NF == 0 { next }
    FILENAME == ARGV[1] { if (!($1 in seen)) order[++n] = $1; seen[$1] = 1; eb[$1] = $2; ec[$1] = $3; next }
                        { if (!($1 in seen)) order[++n] = $1; seen[$1] = 1; nb[$1] = $2; nc[$1] = $3; rt[$1] = $4 }
    END {
      printf "%-30s %11s %11s %11s %9s %9s  %s\n", "file", "bytes", "recorded", "now", "change", "change%", "check"
      bad = 0
      for (i = 1; i <= n; i++) {
        k = order[i]
        if (!(k in nc))      { st = "MISSING from the corpus"; bad++ }
        else if (!(k in ec)) { st = "NOT IN THE LIST"; bad++ }
        else if (rt[k] != "ok") { st = "ROUND TRIP FAILED"; bad++ }
        else if (eb[k] != nb[k]) { st = "ORIGINAL SIZE DIFFERS (recorded " eb[k] ")"; bad++ }
        else if (ec[k] != nc[k]) { st = "SIZE DIFFERS"; bad++ }
        else st = "ok"
        both = (k in ec) && (k in nc) && nc[k] >= 0
        ch = both ? sprintf("%+d", nc[k] - ec[k]) : "-"
        pc = (both && ec[k] > 0) ? sprintf("%+.3f%%", 100 * (nc[k] - ec[k]) / ec[k]) : "-"
        printf "%-30s %11s %11s %11s %9s %9s  %s\n", k, (k in nb ? nb[k] : "-"), (k in ec ? ec[k] : "-"), \
          ((k in nc) && nc[k] >= 0 ? nc[k] : "-"), ch, pc, st
      }
      exit bad > 0
    }' "$SIZES" "$WORK/now.tsv"
  cmp_rc=$?
  set -e
  if [ $cmp_rc != 0 ] || [ $FAILED != 0 ]; then
    log ""
    log "!!!!! sizes.sh: compressed sizes differ from $SIZES or a round trip failed."
    log "      If the change is intended, record it with: $0 $CORPUS --update"
    exit 1
  fi
  log "all ${#FILES[@]} compressed sizes match $SIZES"
}

main "$@"; exit
