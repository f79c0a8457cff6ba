#!/usr/bin/env bash
# Coverage-guided fuzzing of every parser of untrusted bytes (the harnesses
# in fuzz/harnesses), built with clang and -fsanitize=fuzzer,address,undefined
# in build/fuzz:
#
#   scripts/fuzz.sh --minutes N [--jobs J] [--update-corpus] [HARNESS...]
#
# Runs each harness (all, or those named) for N minutes, J at a time
# (default 4: the machine is shared), each on one core, starting from
# fuzz/corpus/<harness>, the seeds (make_seeds.py) and what earlier runs
# found (build/fuzz/corpus/<harness>). Prints per harness the executions,
# executions per second, edges covered, corpus size and findings (crashes,
# sanitizer reports, failed properties, hangs, out-of-memory: their inputs
# are kept in build/fuzz/findings/<harness>). --update-corpus then merges
# the corpus minimised (libFuzzer's -merge, inputs of at most the harness's
# length limit) into fuzz/corpus/<harness>; inputs named regress_* there
# (regression inputs of earlier findings) are always kept.
# Exit status: 0 without findings, 1 with any, 2 on a usage or build error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=
jobs=4
update=0
chosen=()
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=${2:-}; shift 2 ;;
    --jobs) jobs=${2:-}; shift 2 ;;
    --update-corpus) update=1; shift ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) chosen+=("$1"); shift ;;
  esac
done
if ! [[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]] || ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh --minutes N [--jobs J] [--update-corpus] [HARNESS...]" >&2
  exit 2
fi
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print s < 1 ? 1 : s }')

bash "$root/scripts/setup.sh"
build=$root/build/fuzz
deps=$root/build/deps
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root/fuzz/harnesses" -B "$build" -DONEFILE_FUZZ_MODE=fuzz \
    -DONEFILE_ZSTD_LIBRARY="$deps/zstd-host/lib/libzstd.a" -DONEFILE_ZSTD_INCLUDE="$deps/zstd-host/include" \
    >/dev/null || exit 2
fi
cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 2; }

all=$(sed -n 's/^set(ONEFILE_HARNESSES \(.*\)/\1/p; s/^    \(.*\))$/\1/p' "$root/fuzz/harnesses/harnesses.cmake" |
  tr '\n' ' ')
if [ ${#chosen[@]} -eq 0 ]; then
  read -r -a chosen <<<"$all"
fi
for h in "${chosen[@]}"; do
  [ -x "$build/fuzz_$h" ] || { echo "fuzz.sh: no harness '$h' (harnesses: $all)" >&2; exit 2; }
done
[ -d "$build/seeds" ] || python3 "$root/fuzz/harnesses/make_seeds.py" "$build/seeds"

max_len() {
  case $1 in
    pe_resources) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# One harness: its corpus directories, its findings directory, its log.
run_one() {
  local h=$1 work=$build/corpus/$1 found=$build/findings/$1
  mkdir -p "$work" "$found" "$build/seeds/$h" "$root/fuzz/corpus/$h"
  rm -f "$found"/*
  set +e
  "$build/fuzz_$h" -max_total_time="$seconds" -max_len="$(max_len "$h")" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$found/" \
    "$work" "$root/fuzz/corpus/$h" "$build/seeds/$h" >"$build/$h.log" 2>&1
  echo $? >"$build/$h.status"
  set -e
}

echo "fuzz.sh: ${#chosen[@]} harnesses, $seconds s each, $jobs at a time"
running=0
for h in "${chosen[@]}"; do
  run_one "$h" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

findings=0
printf '%-18s %12s %9s %7s %8s %9s %s\n' harness executions exec/s edges features corpus findings
for h in "${chosen[@]}"; do
  log=$build/$h.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n 1 || true)
  edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")
  found=$(find "$build/findings/$h" -type f | wc -l)
  status=$(cat "$build/$h.status")
  if [ "$status" != 0 ] && [ "$found" = 0 ]; then
    found=1  # ended by something that left no input (see the log)
  fi
  printf '%-18s %12s %9s %7s %8s %9s %s\n' "$h" "${execs:-?}" "${rate:-?}" "${edges:-?}" "${features:-?}" \
    "${corpus:-?}" "$found"
  if [ "$found" != 0 ]; then
    findings=$((findings + found))
    echo "  log: $log; inputs: $build/findings/$h" >&2
    grep -m 3 -E 'ERROR|property failed|runtime error|SUMMARY' "$log" | sed 's/^/  /' >&2 || true
  fi
done

if [ $update = 1 ] && [ $findings = 0 ]; then
  for h in "${chosen[@]}"; do
    dest=$root/fuzz/corpus/$h fresh=$build/merge/$h
    rm -rf "$fresh" && mkdir -p "$fresh"
    "$build/fuzz_$h" -merge=1 -max_len="$(max_len "$h")" -close_fd_mask=3 "$fresh" "$dest" "$build/corpus/$h" \
      "$build/seeds/$h" >"$build/$h.merge.log" 2>&1
    find "$dest" -maxdepth 1 -type f ! -name 'regress_*' -delete
    cp "$fresh"/* "$dest"/ 2>/dev/null || true
    echo "fuzz.sh: fuzz/corpus/$h: $(find "$dest" -type f | wc -l) inputs, $(du -sk "$dest" | cut -f1) KB"
  done
fi
[ $findings = 0 ] || { echo "fuzz.sh: $findings findings" >&2; exit 1; }
echo "fuzz.sh: no findings"
