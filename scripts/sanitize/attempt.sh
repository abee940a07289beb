#!/usr/bin/env bash
# Runs one test program of the sanitizer build for ctest: cmake/Tavrin.cmake makes it the launcher of
# every test executable when TAVRIN_SANITIZE is on.
#
# Each run (one attempt at one test) writes its sanitizer reports into a folder of its own under
# $TAVRIN_SANITIZER_REPORTS, named after the test (its GoogleTest filter: `Suite.Case`, or `Suite` for a
# whole suite, `Suite.*`) and six characters of mktemp's, and so do the programs it starts, which inherit
# the options. A run that left a report fails, whatever its exit status: a report from a child program
# whose exit status the test does not read (a tool expected to fail) fails the test too. The reports are
# printed with the test's output; scripts/test-verdict.sh reads the folders that are left after the run.
# Without $TAVRIN_SANITIZER_REPORTS (ctest started by hand) the program runs as it is.
set -uo pipefail
reports=${TAVRIN_SANITIZER_REPORTS:-}
[ -n "$reports" ] || exec "$@"

name=$(basename "$1")
for arg in "$@"; do
  case "$arg" in
    --gtest_filter=*) name=${arg#--gtest_filter=} name=${name%.\*} ;;
    --gtest_list_tests) name="$name.list" ;;
  esac
done
dir=$(mktemp -d "$reports/${name//[^A-Za-z0-9_.-]/_}.XXXXXX")
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$dir/asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$dir/ubsan"

"$@"
status=$?
if [ -z "$(ls -A "$dir")" ]; then
  rmdir "$dir"
  exit "$status"
fi
for report in "$dir"/*; do
  echo "== sanitizer report $(basename "$report")" >&2
  cat "$report" >&2
done
[ "$status" -ne 0 ] || echo "attempt: the test passed, but the sanitizers reported" >&2
exit $((status == 0 ? 1 : status))
