#!/usr/bin/env bash
# run.sh -- compare VEK with other compressors on a corpus of files.
#
# Usage: bench/run.sh [CORPUS_DIR [OUT_DIR]]
#        bench/run.sh --report OUT_DIR RESULTS.tsv...
#   CORPUS_DIR  directory of input files (default ./corpus); every regular,
#               non-hidden file in it is one input.  The standard corpus
#               (twelve real files of 4-123 MB, ~150 MB downloaded from the
#               Debian archive) is built by make-corpus.sh from the
#               project's shared bench folder:  bash make-corpus.sh CORPUS_DIR
#   OUT_DIR     where the report goes (default bench/results/):
#                 report.md                 machine description + tables
#                 results.tsv               raw measurements, one line per file x codec
#                 ratio-vs-compress.png     ratio vs compression speed (corpus totals)
#                 ratio-vs-decompress.png   ratio vs decompression speed (corpus totals)
#   --report    no measuring: the report and plots of results.tsv files from
#               earlier runs on the same corpus (say, parts of the matrix run
#               side by side on different cores), merged into OUT_DIR
#
# Environment:
#   VEK=/path/to/vek   use this binary instead of building build/release/vek
#   CODECS="vek-1 xz-9e" run only these codecs (default: the whole matrix, some
#                      hours).  Ids: vek (as shipped), vek-1core, vek-1 .. vek-9
#                      (vek -N -T1), xz-1 .. xz-9, xz-9e, zstd-1 .. zstd-19,
#                      zstd-22 (--ultra --long=27), brotli-1 .. brotli-11,
#                      bzip2-9, 7z-9; a family at once: vek-levels, xz-levels,
#                      zstd-levels, brotli-levels
#   PIN=CPU            run every command under taskset -c CPU
#   WORKDIR=DIR        scratch space for compressed/restored files (default: a
#                      fresh directory under ${TMPDIR:-/tmp}); needs about
#                      twice the size of the largest input
#
# Every compression and decompression runs alone, one after another, each codec
# single-threaded.  Wall time and peak RSS come from GNU time (-f '%e %M');
# the time used in the tables is the same run's wall time taken around it with
# bash's microsecond clock, since %e has only 10 ms resolution (both are kept
# in results.tsv).  Every round trip is checked with cmp; a failure is marked
# FAILED in the tables and makes the script exit 1 after writing the report.
# MB/s means 10^6 bytes of original data per second; RSS is in MiB.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"


# ------------------------------------------------------------------ codecs --
# id | label | extension | compress command | decompress command | curve | point.
# Commands run under sh with $IN and $OUT set; they must exec the tool so that
# GNU time measures the tool itself. The plots join the points of one curve
# (a compressor's levels) in the table's order and mark each with its point
# name.
codec_table() {
  local n
  echo 'vek|vek|vek|exec "$VEK" c "$IN" "$OUT" >/dev/null|exec "$VEK" d "$IN" "$OUT" >/dev/null|vek as shipped|'
  echo 'vek-1core|vek on one core|vek|exec taskset -c "${PIN:-0}" "$VEK" c "$IN" "$OUT" >/dev/null|exec taskset -c "${PIN:-0}" "$VEK" d "$IN" "$OUT" >/dev/null|vek on one core|'
  for n in 1 2 3 4 5 6 7 8 9; do
    echo "vek-$n|vek -$n|vek|exec \"\$VEK\" -$n -T1 -c -- \"\$IN\" >\"\$OUT\"|exec \"\$VEK\" -d -c -- \"\$IN\" >\"\$OUT\"|vek|$n"
  done
  for n in 1 2 3 4 5 6 7 8 9; do
    echo "xz-$n|xz -$n|xz|exec xz -$n -T1 -c -- \"\$IN\" >\"\$OUT\"|exec xz -d -T1 -c -- \"\$IN\" >\"\$OUT\"|xz|$n"
  done
  echo 'xz-9e|xz -9e|xz|exec xz -9e -T1 -c -- "$IN" >"$OUT"|exec xz -d -T1 -c -- "$IN" >"$OUT"|xz|9e'
  for n in $(seq 1 19); do
    echo "zstd-$n|zstd -$n|zst|exec zstd -$n --single-thread -q -c -- \"\$IN\" >\"\$OUT\"|exec zstd -d -q -c -- \"\$IN\" >\"\$OUT\"|zstd|$n"
  done
  echo 'zstd-22|zstd -22 --long=27|zst|exec zstd --ultra -22 --long=27 --single-thread -q -c -- "$IN" >"$OUT"|exec zstd -d --long=27 -q -c -- "$IN" >"$OUT"|zstd|22L'
  for n in $(seq 1 11); do
    echo "brotli-$n|brotli -q$n -w24|br|exec brotli -q $n --lgwin=24 -c -- \"\$IN\" >\"\$OUT\"|exec brotli -d -c -- \"\$IN\" >\"\$OUT\"|brotli|$n"
  done
  echo 'bzip2-9|bzip2 -9|bz2|exec bzip2 -9 -c -- "$IN" >"$OUT"|exec bzip2 -d -c -- "$IN" >"$OUT"|bzip2 -9|'
  echo '7z-9|7z lzma2 -mx9|7z|exec 7z a -t7z -m0=lzma2 -mx=9 -mmt=1 -bd "$OUT" "$IN" >/dev/null|exec 7z e -so -bd "$IN" >"$OUT"|7z -mx9|'
}
CODEC_TABLE=$(codec_table)
ALL_IDS=$(printf '%s\n' "$CODEC_TABLE" | cut -d'|' -f1 | tr '\n' ' ')
# CODECS may name a whole family: vek-levels, xz-levels, zstd-levels, brotli-levels.
expand_ids() {
  local id
  for id in ${1//,/ }; do
    case $id in
      *-levels) printf '%s\n' "$CODEC_TABLE" | cut -d'|' -f1 | grep -E "^${id%-levels}-[0-9]+e?\$" | tr '\n' ' ' ;;
      *) printf '%s ' "$id" ;;
    esac
  done
}
IDS=$(expand_ids "${CODECS:-$ALL_IDS}")
for id in $IDS; do
  printf '%s\n' "$CODEC_TABLE" | cut -d'|' -f1 | grep -qxF -- "$id" \
    || die "unknown codec '$id' in CODECS (known: $ALL_IDS and the families vek-levels xz-levels zstd-levels brotli-levels)"
done
codec_field() { printf '%s\n' "$CODEC_TABLE" | awk -F'|' -v id="$1" -v n="$2" '$1==id{print $n}'; }

# ------------------------------------------------------------------- tools --
ensure_peers() {
  local need=() sudo=
  command -v xz      >/dev/null || need+=(xz-utils)
  command -v zstd    >/dev/null || need+=(zstd)
  command -v brotli  >/dev/null || need+=(brotli)
  command -v bzip2   >/dev/null || need+=(bzip2)
  command -v 7z      >/dev/null || need+=(p7zip-full)
  command -v gnuplot >/dev/null || need+=(gnuplot-nox)
  [ -x /usr/bin/time ] && /usr/bin/time -f '%e' true >/dev/null 2>&1 || need+=(time)
  [ ${#need[@]} -eq 0 ] && return 0
  command -v apt-get >/dev/null || die "missing tools (${need[*]}) and no apt-get to install them"
  [ "$(id -u)" = 0 ] || sudo=sudo
  log "installing missing peers: ${need[*]}"
  $sudo apt-get update -qq >&2 || die "apt-get update failed"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${need[@]}" >&2 || die "apt-get install ${need[*]} failed"
}

tool_version() { # id -> one line naming the tool's version
  case $1 in
    vek*)    printf '%s (sha256 %s)\n' "$VEK" "$({ sha256sum < "$VEK" || echo ?; } 2>/dev/null | cut -c1-16)" ;;
    xz-*)    xz --version | head -n1 ;;
    zstd-*)  zstd --version | head -n1 | tr -d '*' | sed 's/^ *//; s/ *$//' ;;
    brotli*) brotli --version 2>&1 | head -n1 ;;
    bzip2*)  bzip2 --help 2>&1 | head -n1 ;;
    7z*)     7z 2>&1 | grep -m1 -i 'p7zip\|7-zip' || echo 7z ;;
  esac
}

# the commit of the work tree, read from .git without running git (best effort)
source_commit() {
  local g=$ROOT/.git head ref
  [ -f "$g/HEAD" ] || { echo unknown; return; }
  head=$(cat "$g/HEAD")
  case $head in
    "ref: "*) ref=${head#ref: }
      if [ -f "$g/$ref" ]; then cat "$g/$ref"
      else awk -v r="$ref" '$2==r{print $1}' "$g/packed-refs" 2>/dev/null | grep . || echo "none yet (${ref#refs/heads/})"; fi ;;
    *) echo "$head" ;;
  esac
}

machine_description() {
  local cpu cores threads mem
  cpu=$(awk -F': *' '/^model name/{print $2; exit}' /proc/cpuinfo)
  threads=$(grep -c '^processor' /proc/cpuinfo)
  cores=$(awk -F': *' '/^physical id/{p=$2} /^core id/{c[p" "$2]=1} END{print length(c)}' /proc/cpuinfo)
  [ "$cores" -gt 0 ] 2>/dev/null || cores=$threads
  mem=$(awk '/^MemTotal/{printf "%.1f GiB", $2/1048576}' /proc/meminfo)
  echo "# VEK benchmark"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| date | $(date -u '+%Y-%m-%d %H:%M:%S UTC') |"
  echo "| CPU | ${cpu:-unknown} |"
  echo "| cores | $cores physical, $threads logical (online: $(nproc)) |"
  echo "| RAM | $mem |"
  echo "| kernel | $(uname -srm) |"
  echo "| OS | $(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-?}") |"
  echo "| VEK source | commit $(source_commit) |"
  echo "| corpus | $CORPUS_ABS ($NFILES files, $TOTAL_BYTES bytes) |"
  echo
  echo "Tools:"
  echo
  local id
  for id in $IDS; do echo "- \`$(codec_field "$id" 2)\`: $(tool_version "$id")"; done
  echo
  echo "Every run alone; every peer single-threaded; \`vek\` as shipped (compression on up to"
  echo "four threads, no more than the cores it may use; decompression on one), \`vek on one"
  echo "core\` pinned with taskset, which makes it one thread. Input in the page cache; compressed and"
  echo "restored files in \`$WORK\`. MB/s = 10^6 bytes of original data per second."
  echo "RSS = peak resident set size (MiB). \"VEK/peer time\" = VEK's time divided by"
  echo "the peer's time (above 1: VEK is slower)."
  echo
}

# ------------------------------------------------------------- measuring --
# measure TAG CMD: run CMD (a string for sh, with IN/OUT exported) under GNU
# time.  Sets M_RC, M_WALL (s, µs clock), M_E (s, GNU time %e), M_RSS (KiB).
measure() {
  local tag=$1 cmd=$2 t0 t1 line
  rm -f "$WORK/time.txt"
  t0=$EPOCHREALTIME
  local pin=()
  [ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")
  if /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "${pin[@]}" sh -c "$cmd" 2>"$WORK/$tag.err"; then M_RC=0; else M_RC=$?; fi
  t1=$EPOCHREALTIME
  line=$(tail -n1 "$WORK/time.txt" 2>/dev/null || true)
  M_E=${line%% *}; M_RSS=${line##* }
  [[ $M_E =~ ^[0-9.]+$ ]] || M_E=0
  [[ $M_RSS =~ ^[0-9]+$ ]] || M_RSS=0
  M_WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", b-a}')
}

run_one() { # file codec-id -> one line appended to results.tsv
  local f=$1 id=$2 name orig ext ccmd dcmd comp=0 status=ok
  local ct=0 ce=0 crss=0 dt=0 de=0 drss=0 e
  name=${f##*/}; orig=$(stat -c %s "$f")
  ext=$(codec_field "$id" 3); ccmd=$(codec_field "$id" 4); dcmd=$(codec_field "$id" 5)
  rm -f "$WORK"/c.* "$WORK/restored" "$WORK/comp.err" "$WORK/decomp.err"
  export IN=$f OUT=$WORK/c.$ext
  measure comp "$ccmd"
  ct=$M_WALL ce=$M_E crss=$M_RSS
  if [ "$M_RC" != 0 ] || [ ! -f "$OUT" ]; then
    status="compress-failed(rc=$M_RC)"
  else
    comp=$(stat -c %s "$OUT")
    export IN=$WORK/c.$ext OUT=$WORK/restored
    measure decomp "$dcmd"
    dt=$M_WALL de=$M_E drss=$M_RSS
    if [ "$M_RC" != 0 ]; then status="decompress-failed(rc=$M_RC)"
    elif ! cmp -s -- "$f" "$OUT"; then status="roundtrip-mismatch"
    fi
  fi
  if [ "$status" != ok ]; then
    FAILURES=$((FAILURES + 1))
    log ""
    log "!!!!! ROUND TRIP FAILED: $(codec_field "$id" 2) on $name: $status"
    for e in comp decomp; do
      [ -s "$WORK/$e.err" ] && { log "----- stderr of $e:"; head -n 20 "$WORK/$e.err" >&2; }
    done
    log ""
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$name" "$orig" "$id" "$(codec_field "$id" 2)" "$comp" "$ct" "$dt" "$crss" "$drss" "$status" "$ce" "$de" \
    >> "$RESULTS"
  awk -v n="$name" -v l="$(codec_field "$id" 2)" -v o="$orig" -v c="$comp" -v ct="$ct" -v dt="$dt" \
      -v cr="$crss" -v dr="$drss" -v s="$status" 'BEGIN{
    printf "  %-22s ratio %7.3f  c %8.2f MB/s  d %8.2f MB/s  RSS %6.0f/%6.0f MiB  %s\n", l,
      (c>0 ? o/c : 0), (ct>0 ? o/1e6/ct : 0), (dt>0 ? o/1e6/dt : 0), cr/1024, dr/1024, s }' >&2
  rm -f "$WORK"/c.* "$WORK/restored"
}

# ---------------------------------------------------------------- report --
# write_report: markdown tables from results.tsv (total first, then per file)
# plus the gnuplot data file of the totals.
write_report() {
  awk -F'\t' -v plotdat="$RESDIR/plot.dat" -v idorder="$IDS" -v curves="$(codec_curves)" '
  function f2(x)  { return sprintf("%.2f", x) }
  function f3(x)  { return sprintf("%.3f", x) }
  function mbs(bytes, t) { return (t > 0 && bytes > 0) ? f2(bytes / 1e6 / t) : "-" }
  function rel(v, p) { return (v > 0 && p > 0) ? f2(v / p) : "-" }
  # table KEY TITLE: KEY is a file name or "TOTAL"
  function table(k, title,   i, id, r) {
    print "## " title
    print ""
    print "| codec | ratio | compressed bytes | comp MB/s | decomp MB/s | comp RSS MiB | decomp RSS MiB | VEK/peer comp time | VEK/peer decomp time |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= nid; i++) {
      id = ids[i]
      if (!((k, id) in st)) continue
      if (st[k, id] != "ok") {
        print "| " lab[id] " | **FAILED: " st[k, id] "** | - | | | | | | |"
        continue
      }
      r = "| " lab[id] " | " ((comp[k, id] > 0 && orig[k] > 0) ? f3(orig[k] / comp[k, id]) : "-") " | " comp[k, id]
      r = r " | " mbs(orig[k], ct[k, id]) " | " mbs(orig[k], dt[k, id])
      r = r " | " sprintf("%.1f", crss[k, id] / 1024) " | " sprintf("%.1f", drss[k, id] / 1024)
      if (((k, "vek") in st) && st[k, "vek"] == "ok")
        r = r " | " rel(ct[k, "vek"], ct[k, id]) " | " rel(dt[k, "vek"], dt[k, id]) " |"
      else
        r = r " | - | - |"
      print r
    }
    print ""
  }
  NR == 1 { next }   # header line
  {
    k = $1; id = $3
    if (!(k in orig)) { files[++nf] = k; orig[k] = $2; orig["TOTAL"] += $2 }
    lab[id] = $4; comp[k, id] = $5; ct[k, id] = $6; dt[k, id] = $7
    crss[k, id] = $8; drss[k, id] = $9; st[k, id] = $10
    if (!(("TOTAL", id) in st)) st["TOTAL", id] = "ok"
    if ($10 != "ok") {
      if (!(id in nfail)) firstfail[id] = k
      nfail[id]++
      st["TOTAL", id] = "failed on " nfail[id] " file(s), the first " firstfail[id]
    }
    comp["TOTAL", id] += $5; ct["TOTAL", id] += $6; dt["TOTAL", id] += $7
    if ($8 > crss["TOTAL", id]) crss["TOTAL", id] = $8
    if ($9 > drss["TOTAL", id]) drss["TOTAL", id] = $9
  }
  END {
    nid = split(idorder, ids, " ")
    nc = split(curves, cl, ";")
    for (i = 1; i <= nc; i++) { split(cl[i], cf, "|"); curve[cf[1]] = cf[2]; point[cf[1]] = cf[3] }
    table("TOTAL", "Total over " nf " files (" orig["TOTAL"] " bytes; RSS = largest over the files)")
    for (i = 1; i <= nf; i++) table(files[i], files[i] " (" orig[files[i]] " bytes)")
    printf "" > plotdat
    for (i = 1; i <= nid; i++) {
      id = ids[i]
      if (st["TOTAL", id] != "ok" || comp["TOTAL", id] <= 0) continue
      if (ct["TOTAL", id] <= 0 || dt["TOTAL", id] <= 0) continue
      printf "%s\t%s\t%.6f\t%.6f\t%.6f\t%s\t%s\n", id, lab[id], orig["TOTAL"] / comp["TOTAL", id],
        orig["TOTAL"] / 1e6 / ct["TOTAL", id], orig["TOTAL"] / 1e6 / dt["TOTAL", id], curve[id],
        point[id] >> plotdat
    }
  }' "$RESULTS"
}

# id|curve|point; of every codec
codec_curves() { printf '%s\n' "$CODEC_TABLE" | awk -F'|' '{printf "%s|%s|%s;", $1, $6, $7}'; }

# plot_labels COL: gnuplot commands that fix the axis ranges and place one
# label per point of plot.dat (speed in column COL), each on the first side of
# its point (right, left, above, below, ...) where it overlaps no other label
# and no point.  Positions are worked out in graph units (0..1, log x).
plot_labels() {
  awk -F'\t' -v col="$1" '
  function overlaps(x0, y0, x1, y1,   j) {
    if (x0 < 0.005 || x1 > 0.995 || y0 < 0.005 || y1 > 0.995) return 1
    for (j = 1; j <= nbox; j++)
      if (x0 < bx1[j] && x1 > bx0[j] && y0 < by1[j] && y1 > by0[j]) return 1
    for (j = 1; j <= n; j++)
      if (px[j] > x0 - 0.006 && px[j] < x1 + 0.006 && py[j] > y0 - 0.009 && py[j] < y1 + 0.009) return 1
    return 0
  }
  { n++; lab[n] = ($7 != "" ? $7 : $2); lx[n] = log($col) / log(10); ry[n] = $3 }
  END {
    xmin = xmax = lx[1]; ymin = ymax = ry[1]
    for (i = 2; i <= n; i++) {
      if (lx[i] < xmin) xmin = lx[i]
      if (lx[i] > xmax) xmax = lx[i]
      if (ry[i] < ymin) ymin = ry[i]
      if (ry[i] > ymax) ymax = ry[i]
    }
    xs = xmax - xmin; if (xs < 0.5) xs = 0.5
    ys = ymax - ymin; if (ys < 0.05 * ymax) ys = 0.05 * ymax
    x0 = xmin - 0.25 * xs - 0.1; x1 = xmax + 0.25 * xs + 0.1
    y0 = ymin - 0.15 * ys; y1 = ymax + 0.15 * ys
    printf "set xrange [%g:%g]\nset yrange [%g:%g]\n", 10^x0, 10^x1, y0, y1
    # x tics at 1, 2, 5 times the powers of ten (a log axis alone may show only one)
    t = ""
    for (e = int(x0) - 1; e <= int(x1) + 1; e++)
      for (m = 1; m <= 5; m += (m == 1 ? 1 : 3))
        if (log(m) / log(10) + e >= x0 && log(m) / log(10) + e <= x1) t = t (t == "" ? "" : ", ") sprintf("%g", m * 10^e)
    if (t != "") printf "set xtics (%s)\n", t
    for (i = 1; i <= n; i++) { px[i] = (lx[i] - x0) / (x1 - x0); py[i] = (ry[i] - y0) / (y1 - y0) }
    cw = 0.0085; ch = 0.03; pad = 0.012    # one character, one line, a gap: in graph units
    # candidate places of the label centre, as (dx, dy) steps from the point
    nc = split("1 0  -1 0  0 1  0 -1  1 1  -1 1  1 -1  -1 -1  0 2  0 -2  1 2  -1 2  1 -2  -1 -2", c, " ")
    for (i = 1; i <= n; i++) {
      w = length(lab[i]) * cw; h = ch; placed = 0
      for (k = 1; k <= nc; k += 2) {
        cx = px[i] + c[k] * (w / 2 + pad); cy = py[i] + c[k + 1] * (h / 2 + pad / 2) * 1.2
        if (!overlaps(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)) { placed = 1; break }
      }
      if (!placed) { cx = px[i] + w / 2 + pad; cy = py[i] }
      nbox++; bx0[nbox] = cx - w / 2; bx1[nbox] = cx + w / 2; by0[nbox] = cy - h / 2; by1[nbox] = cy + h / 2
      gsub(/"/, "", lab[i])
      printf "set label %d \"%s\" at graph %.4f, graph %.4f center front\n", i, lab[i], cx, cy
    }
  }' "$RESDIR/plot.dat"
}

# draw_plots: ratio against compression / decompression speed, log-scale x.
# One curve per compressor through its levels (each point named by its
# level), VEK's in red; codecs without levels are single points.
draw_plots() {
  [ -s "$RESDIR/plot.dat" ] || { log "no complete codec totals to plot"; return 0; }
  local term='pngcairo size 1100,760 font ",11"'
  gnuplot -e 'set terminal pngcairo' -e 'exit' >/dev/null 2>&1 || term='png size 1100,760'
  # one gnuplot data block per curve, in the order of first appearance
  awk -F'\t' '!($6 in rows) { order[++k] = $6 } { rows[$6] = rows[$6] $0 "\n" }
    END { for (i = 1; i <= k; i++) printf "%s\n\n", rows[order[i]] }' "$RESDIR/plot.dat" > "$RESDIR/curves.dat"
  local colours=('#3060c0' '#20a040' '#e08000' '#8040c0' '#808080' '#00a0a0' '#a06030' '#c040a0')
  local what col plot="" curve i=0 peer=0 lc lw
  while IFS= read -r curve; do
    if [ "$curve" = vek ]; then lc='#d02020' lw=2.5
    else lc=${colours[$((peer % ${#colours[@]}))]} lw=1.5; peer=$((peer + 1)); fi
    [ -n "$plot" ] && plot+=", "
    plot+="'$RESDIR/curves.dat' index $i using COL:3 with linespoints pt 7 ps 1.1 lw $lw lc rgb '$lc' title '$curve'"
    i=$((i + 1))
  done < <(awk -F'\t' '!($6 in n) { n[$6] = 1; print $6 }' "$RESDIR/plot.dat")
  for what in compress decompress; do
    [ $what = compress ] && col=4 || col=5
    gnuplot >&2 <<EOF || log "gnuplot failed for $what plot"
set terminal $term
set output '$RESDIR/ratio-vs-$what.png'
set datafile separator "\t"
set title "Compression ratio vs ${what}ion speed (total over $NFILES files, $TOTAL_BYTES bytes)"
set xlabel "${what}ion speed, MB/s (log scale)"
set ylabel "ratio (original / compressed)"
set logscale x
set grid xtics ytics mxtics
set key outside right top
$(plot_labels $col)
plot ${plot//COL/$col}
EOF
  done
}

# report_only OUT_DIR RESULTS...: the report of earlier runs, merged.
report_only() {
  RESDIR=$1; shift
  [ $# -gt 0 ] || die "--report needs OUT_DIR and at least one results.tsv"
  mkdir -p "$RESDIR"; RESDIR=$(cd "$RESDIR" && pwd)
  local merged=$RESDIR/results.merged.tsv f
  head -n1 "$1" > "$merged"
  for f in "$@"; do tail -n +2 "$f"; done >> "$merged"
  RESULTS=$RESDIR/results.tsv
  mv -f "$merged" "$RESULTS"
  # codecs in table order
  IDS=$(awk -F'\t' -v all="$ALL_IDS" 'BEGIN { n = split(all, a, " "); for (i = 1; i <= n; i++) pos[a[i]] = i }
    NR > 1 && !($3 in seen) { seen[$3] = 1; print pos[$3] "\t" $3 }' "$RESULTS" | sort -n | cut -f2 | tr '\n' ' ')
  NFILES=$(awk -F'\t' 'NR > 1 && !($1 in f) { f[$1] = 1; n++ } END { print n }' "$RESULTS")
  TOTAL_BYTES=$(awk -F'\t' 'NR > 1 && !($1 in f) { f[$1] = 1; t += $2 } END { printf "%d", t }' "$RESULTS")
  CORPUS_ABS="(merged: $*)" WORK="(the runs' own)" VEK=${VEK:-vek}
  { machine_description; write_report; } > "$RESDIR/report.md.tmp"
  mv -f "$RESDIR/report.md.tmp" "$RESDIR/report.md"
  draw_plots
  log "wrote $RESDIR/report.md, $RESDIR/ratio-vs-compress.png, $RESDIR/ratio-vs-decompress.png"
}

# ------------------------------------------------------------------ main --
# (all in a function, so that bash has read the whole file before it runs:
# editing the script during a long run cannot derail it)
main() {
  case ${1:-} in -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
  if [ "${1:-}" = --report ]; then shift; report_only "$@"; exit 0; fi
  [ $# -le 2 ] || die "too many arguments (see --help)"
  CORPUS=${1:-./corpus}
  RESDIR=${2:-$ROOT/bench/results}

  ensure_peers
  case " $IDS " in *" vek"*) ensure_vek ;; esac
  export VEK=${VEK:-}

  [ -d "$CORPUS" ] || die "corpus directory $CORPUS does not exist"
  mapfile -t FILES < <(corpus_files "$CORPUS")
  NFILES=${#FILES[@]}
  [ "$NFILES" -gt 0 ] || die "no input files in $CORPUS (build the corpus with make-corpus.sh, see --help)"
  CORPUS_ABS=$(cd "$CORPUS" && pwd)
  TOTAL_BYTES=0
  for f in "${FILES[@]}"; do TOTAL_BYTES=$((TOTAL_BYTES + $(stat -c %s "$f"))); done

  mkdir -p "$RESDIR"
  RESDIR=$(cd "$RESDIR" && pwd)
  if [ -n "${WORKDIR:-}" ]; then
    mkdir -p "$WORKDIR"; WORK=$(mktemp -d "$(cd "$WORKDIR" && pwd)/vek-bench.XXXXXX")
  else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/vek-bench.XXXXXX")
  fi
  trap 'rm -rf "$WORK"' EXIT

  RESULTS=$RESDIR/results.tsv
  printf 'file\tbytes\tcodec\tlabel\tcompressed\tcomp_s\tdecomp_s\tcomp_rss_kib\tdecomp_rss_kib\tstatus\tcomp_s_gnutime\tdecomp_s_gnutime\n' > "$RESULTS"
  FAILURES=0
  log "corpus: $CORPUS_ABS ($NFILES files, $TOTAL_BYTES bytes); codecs: $IDS"
  i=0
  for f in "${FILES[@]}"; do
    i=$((i + 1))
    log "[$i/$NFILES] ${f##*/} ($(stat -c %s "$f") bytes)"
    cat -- "$f" > /dev/null   # into the page cache, so no codec pays for the disk
    for id in $IDS; do run_one "$f" "$id"; done
  done

  { machine_description; write_report; } > "$RESDIR/report.md.tmp"   # also writes plot.dat
  mv -f "$RESDIR/report.md.tmp" "$RESDIR/report.md"
  draw_plots
  cat "$RESDIR/report.md"
  log "wrote $RESDIR/report.md, $RESDIR/results.tsv, $RESDIR/ratio-vs-compress.png, $RESDIR/ratio-vs-decompress.png"
  if [ "$FAILURES" -gt 0 ]; then
    log "!!!!! $FAILURES ROUND TRIP(S) FAILED -- see the FAILED rows in $RESDIR/report.md"
    exit 1
  fi
}

main "$@"; exit
