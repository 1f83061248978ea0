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
targets=(settings naming engine)
# One target: runs it and writes its verdict line to $out/$target.result (first word "ok" or "FAULT").
fuzz_one() {
  local target=$1 work status execs stats log
  work=$(mktemp -d)
  cp "$root/tests/fuzz/corpus/$target/"* "$work/"
  local args=(-max_total_time="$seconds" -max_len=2700 -timeout=20 -print_final_stats=1
              -artifact_prefix="$out/crashes/$target-" "$work")
  if [ "$runs" -gt 0 ]; then
    local per=$(( (runs + jobs - 1) / jobs ))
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
    echo "ok fuzz $target: $execs executions, no fault" >"$out/$target.result"
  else
    { echo "FAULT fuzz $target: FAULT after $execs executions (see $log)"
      grep -a -m3 -E 'oracle:|naming:|settings:|ERROR' "$log" | iconv -f cp932 -t utf-8 -c; } >"$out/$target.result"
  fi
  rm -rf "$work"
}

# Side by side when there are cores for them (each target is one process, or JOBS of them); one after another
# otherwise, so that each gets the time it is given.
cores=$(nproc 2>/dev/null || echo 1)
pids=()
for target in "${targets[@]}"; do
  rm -f "$out/$target.result"
  if [ $(( ${#targets[@]} * jobs )) -le "$cores" ]; then
    fuzz_one "$target" &
    pids+=($!)
  else
    fuzz_one "$target"
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
passed=0
failed=0
for target in "${targets[@]}"; do
  if [ "$(head -c 3 "$out/$target.result" 2>/dev/null)" = "ok " ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  if [ -f "$out/$target.result" ]; then
    sed -e '1s/^ok //' -e '1s/^FAULT //' "$out/$target.result"
  else
    echo "fuzz $target: no verdict"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
