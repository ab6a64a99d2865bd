#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build for SECONDS each (default 60),
# one after the other, from its seeds and a corpus that persists in the build
# folder between runs. Builds the fuzz targets first. Prints per target the
# executions, the coverage libFuzzer reports and the verdict; exits non-zero
# when any target found a crash, a leak, a timeout or an out-of-memory input
# (the input is kept in build-sanitize/fuzz/artifacts/<target>/).
#   scripts/fuzz.sh [SECONDS] [TARGET...]   (TARGET: e.g. package_walk_fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

build_dir=$(scripts/build.sh --sanitize velmora_fuzzers | tail -n 1)
manifest=$build_dir/fuzz_targets.txt
work=$build_dir/fuzz
mkdir -p "$work"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

wanted() {
  [ $# -eq 1 ] && return 0
  local name=$1
  shift
  for target in "$@"; do [ "$target" = "$name" ] && return 0; done
  return 1
}

failed=0
total_executions=0
printf '%-24s %12s %8s %8s %8s  %s\n' target executions exec/s cov ft result
while IFS='|' read -r name program options seeds; do
  [ -n "$name" ] || continue
  wanted "$name" "$@" || continue
  corpus=$work/corpus/$name
  artifacts=$work/artifacts/$name/
  log=$work/logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # shellcheck disable=SC2086  # options and seed folders are blank-separated lists
  if "$program" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
      $options "$corpus" $seeds >"$log" 2>&1; then
    result=clean
  else
    result="FAILED: see $log"
    failed=1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  # The last status line carries the final coverage: "cov: N ft: M".
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if [ "$result" != clean ]; then
    crash=$(grep -o "Test unit written to .*" "$log" | tail -n 1 | sed 's/Test unit written to //')
    [ -n "$crash" ] && result="FAILED: $crash (log $log)"
  fi
  total_executions=$((total_executions + ${executions:-0}))
  printf '%-24s %12s %8s %8s %8s  %s\n' "$name" "${executions:--}" "${speed:--}" "${cov:--}" "${ft:--}" "$result"
done <"$manifest"
echo "total executions: $total_executions"
exit $failed
