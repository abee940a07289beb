#!/usr/bin/env bash
# Runs every benchmark program and prints medians of repeated runs.
set -euo pipefail
build=${1:-build-bench}
status=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
       --benchmark_display_aggregates_only=true || status=1
done
exit $status
