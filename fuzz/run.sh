#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60),
# all three at once (VEK_FUZZ_WORKERS=N runs N processes of each). Exits non-zero if any target found a crash, a leak, a
# timeout or an out-of-memory, or if a saved regression still fails.
#
#   fuzz/run.sh [SECONDS]
#
# Findings are saved to fuzz/crashes/<target>-<kind>-<hash>; replay one with
#   build/fuzz/fuzz/<target> fuzz/crashes/<file>
# New corpus entries go to build/fuzz/corpus/<target> (the seeds in
# fuzz/corpus are only read), so a later run starts from what this one found.
set -u

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build/fuzz
crashes=$here/crashes
jobs=$(nproc 2>/dev/null || echo 2)

mkdir -p "$build"
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -DVEK_BUILD_FUZZ=ON -DVEK_BUILD_TESTS=OFF -DVEK_WERROR=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; echo "run.sh: configure failed" >&2; exit 2; }
cmake --build "$build" -j "$jobs" --target fuzz_decode fuzz_roundtrip fuzz_token_stream >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log"; echo "run.sh: build failed" >&2; exit 2; }

# The decoder maps 130 MiB and the encoder 258 MiB (192 MiB of it one calloc)
# per run, mostly never touched: the RSS limit leaves room for that under the
# sanitizers, and the malloc limit sits above the largest table so that only
# a runaway allocation trips it. A table that cannot be had comes back as
# out_of_memory instead of killing the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1:handle_abort=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
limits=(-rss_limit_mb=4096 -malloc_limit_mb=1024 -timeout=60)

mkdir -p "$crashes"
status=0
targets=(decode roundtrip token_stream)

# Saved regressions first: each must pass before fuzzing means anything.
for t in "${targets[@]}"; do
  shopt -s nullglob
  saved=("$here"/regressions/fuzz_"$t"-*)
  shopt -u nullglob
  [ ${#saved[@]} -eq 0 ] && continue
  for f in "${saved[@]}"; do
    if ! "$build/fuzz/fuzz_$t" "${limits[@]}" "$f" >"$build/regression-$(basename "$f").log" 2>&1; then
      echo "run.sh: regression $(basename "$f") still fails (log: $build/regression-$(basename "$f").log)"
      status=1
    fi
  done
done

# Input sizes: the decode seeds are whole streams, the largest (141 KB) long
# enough that decoding it slides the 128 KiB input buffer; a few KB of
# decisions already make token streams of several blocks; round trips get
# slow well before that (an input marked for growing becomes 128 KiB and more).
declare -A max_len=([decode]=160000 [roundtrip]=4096 [token_stream]=8192)

# VEK_FUZZ_WORKERS processes per target share one corpus directory and pick
# up each other's finds (libFuzzer reloads it every second).
workers=${VEK_FUZZ_WORKERS:-1}
pids=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  for ((w = 1; w <= workers; ++w)); do
    "$build/fuzz/fuzz_$t" "${limits[@]}" -max_len="${max_len[$t]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$crashes/fuzz_$t-" "$corpus" "$here/corpus/$t" >"$build/fuzz_$t.$w.log" 2>&1 &
    pids+=("$t:$w:$!")
  done
done

declare -A runs failed
for entry in "${pids[@]}"; do
  IFS=: read -r t w pid <<<"$entry"
  wait "$pid"
  rc=$?
  log=$build/fuzz_$t.$w.log
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -z "$n" ] && n=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
  runs[$t]=$(( ${runs[$t]:-0} + ${n:-0} ))
  if [ "$rc" -ne 0 ]; then
    failed[$t]=1
    echo "fuzz_$t (worker $w): FAILED (exit $rc), log: $log"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written|fuzz_)" "$log" | head -10 | sed 's/^/  /'
    status=1
  fi
done
for t in "${targets[@]}"; do
  if [ -n "${failed[$t]:-}" ]; then
    echo "fuzz_$t: ${runs[$t]} executions, FOUND A CRASH (saved in $crashes)"
  else
    echo "fuzz_$t: ${runs[$t]} executions in ${seconds}s ($workers process(es)), no crash"
  fi
done
exit $status
