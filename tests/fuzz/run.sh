#!/usr/bin/env bash
# Runs each fuzz target on a copy of its seed corpus. usage: run.sh SECONDS [RUNS] [JOBS]
# SECONDS bounds each target's time; RUNS (optional) is the number of executions to reach, spread over
# JOBS parallel workers. Ends with "fuzz: P passed, F failed" (one per target); crashes are kept in
# build/fuzz/crashes.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
runs=${2:-0}
jobs=${3:-1}
out=$root/build/fuzz
bash "$root/tests/fuzz/build.sh" "$out" >/dev/null || { echo "fuzz: 0 passed, 3 failed (build)"; exit 1; }
mkdir -p "$out/crashes"
passed=0
failed=0
for target in settings naming engine; do
  work=$(mktemp -d)
  cp "$root/tests/fuzz/corpus/$target/"* "$work/"
  args=(-max_total_time="$seconds" -max_len=2700 -timeout=20 -print_final_stats=1
        -artifact_prefix="$out/crashes/$target-" "$work")
  if [ "$runs" -gt 0 ]; then
    per=$(( (runs + jobs - 1) / jobs ))
    args=(-runs="$per" -jobs="$jobs" -workers="$jobs" "${args[@]}")
  fi
  log=$out/$target.log
  (cd "$work" && "$out/fuzz_$target" "${args[@]}" >"$log" 2>&1)
  status=$?
  # With workers, libFuzzer copies each worker's log into its own output as the worker ends: count
  # from the workers' logs alone, or every execution is counted twice.
  stats=("$log")
  if compgen -G "$work/fuzz-*.log" >/dev/null; then stats=("$work"/fuzz-*.log); fi
  execs=$(cat "${stats[@]}" | grep -a 'stat::number_of_executed_units' | awk '{s += $2} END {print s + 0}')
  if [ "$status" = 0 ] && ! cat "$log" "${stats[@]}" | grep -aq 'ERROR: libFuzzer\|SUMMARY: \(Address\|Undefined\)'; then
    passed=$((passed + 1))
    echo "fuzz $target: $execs executions, no fault"
  else
    failed=$((failed + 1))
    echo "fuzz $target: FAULT after $execs executions (see $log)"
    grep -a -m3 -E 'oracle:|naming:|settings:|ERROR' "$log" | iconv -f cp932 -t utf-8 -c
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
