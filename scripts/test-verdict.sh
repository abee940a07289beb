#!/usr/bin/env bash
# The verdict on a run of the suite: scripts/test.sh runs ctest, then this on what it left.
#   test-verdict.sh <ctest log> <ctest's exit status> [<sanitizer reports folder>]
# Exits 0 when the run passed. Prints the tests that needed a second attempt, each with why it was or was
# not forgiven, and the tests that failed every attempt; for each, the GoogleTest cases that failed or
# did not finish (a unit test runs a whole suite: cmake/TavrinTestSuites.cmake).
#
# A second attempt saves the run only from a crash inside an outside library that
# scripts/sanitize/outside-crashes names (GStreamer's SCTP code), or from LeakSanitizer's own tracer
# crashing at the exit (below): a test that failed an assertion, timed out or crashed anywhere else fails
# the run even when its second attempt passed. The build without sanitizers cannot tell where a crash
# was: there a test that crashed (a segmentation fault) and then passed is listed and forgiven, and the
# sanitizer build, which names the library, fails on any other crash.
# In the sanitizer build (a reports folder given) any report fails the run whichever attempt made it,
# except the two forgiven above when a second attempt passed, and so does a report written outside any
# test (reports/outside). Each attempt's reports are in reports/attempts/<test>.XXXXXX
# (scripts/sanitize/attempt.sh).
set -uo pipefail
log=$1
status=$2
reports=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)

# A failed attempt prints "Test #<n>: <name> ...***Failed" (or ***Timeout, ***Exception); a passing one
# "Test #<n>: <name> ...   Passed".
# A parameterised test's name may hold blanks and is followed by its parameter ("  # GetParam() = …").
test_names() {
  sed -nE "/Test +#[0-9]+: .*$1/{s/^.*Test +#[0-9]+: //; s/ +# GetParam\(\) = .*$//; s/ \.+ *$1.*$//; p}" \
    "$log" | sort -u
}
failed_once=$(test_names '\*\*\*(Failed|Timeout|Exception)')
passed=$(test_names 'Passed +[0-9.]+ sec')
retried=$(comm -12 <(echo "$failed_once") <(echo "$passed"))
failed_always=$(comm -23 <(echo "$failed_once") <(echo "$passed"))

# The GoogleTest cases that failed in the failed attempts of test $1, from the output ctest prints after
# each failed attempt: "[  FAILED  ] Suite.Case" (", where GetParam() = …" after a parameterised one),
# and a case that started ("[ RUN      ] Suite.Case") and never ended: the attempt crashed or timed out
# there. A test of one case alone names no case.
failed_cases() {
  awk -v want="$1" '
    function flush() {
      if (mine && running != "") cases[running " (did not finish)"] = 1
      mine = 0; running = ""
    }
    /Test +#[0-9]+: / {
      flush()
      name = $0
      sub(/^.*Test +#[0-9]+: /, "", name)
      sub(/ +# GetParam\(\) = .*$/, "", name)
      sub(/ \.+ *(\*\*\*|Passed).*$/, "", name)
      mine = name == want && $0 ~ /\*\*\*(Failed|Timeout|Exception)/
      next
    }
    !mine { next }
    /^\[ RUN      \] / { running = substr($0, 14); next }
    /^\[       OK \] |^\[  SKIPPED \] / { running = ""; next }
    /^\[  FAILED  \] [A-Za-z_]/ {
      case_name = substr($0, 14)
      sub(/[ ,].*$/, "", case_name)
      if (case_name != want) cases[case_name] = 1
      running = ""
    }
    END {
      flush()
      for (c in cases) print c
    }' "$log" | sort | paste -sd, - | sed 's/,/, /g'
}

# " — cases: A, B" when test $1 names cases of its own.
with_cases() {
  local cases
  cases=$(failed_cases "$1")
  [ -z "$cases" ] || echo " — cases: $cases"
}

# A crash that scripts/sanitize/outside-crashes forgives: ASan caught a deadly signal on a thread whose
# stack has frames of system libraries only, one of them a library named there.
outside_crash() {
  grep -q 'ERROR: AddressSanitizer: SEGV' "$1" || return 1
  local stack
  stack=$(awk '/ERROR: AddressSanitizer/ { on = 1; next } on && /^ *#[0-9]+ / { print; seen = 1; next } on && seen { exit }' "$1")
  ! grep -qvE '\((/usr)?/lib/[^)]*\)$| in (start_thread|clone3?) ' <<<"$stack" &&
    grep -qFf <(grep -vE '^(#|$)' "$here/scripts/sanitize/outside-crashes") <<<"$stack"
}

# LeakSanitizer's own failure: at the exit its tracer, which stops the threads to look for leaks, crashed
# ("Tracer caught signal", a known intermittent fault of the sanitizer runtime under load). The report
# holds nothing else: the leak check did not run, and the second attempt's check, which did, was clean.
leak_check_failed() {
  grep -q '^Tracer caught signal' "$1" && grep -q 'LeakSanitizer has encountered a fatal error' "$1" &&
    ! grep -qE 'ERROR: AddressSanitizer|ERROR: LeakSanitizer: detected|runtime error:|SUMMARY:' "$1"
}

# The report folders of the attempts at test $1 (attempt.sh names them after the test, blanks and the
# like made "_", and adds six characters of its own).
attempt_reports() {
  local report
  for report in "$reports/attempts/${1//[^A-Za-z0-9_.-]/_}".??????/*; do
    [ -e "$report" ] && echo "$report"
  done
}

if [ -n "$reports" ]; then
  # Attempts that reported failed; when ctest passed, each of them was followed by a clean one.
  ctest_status=$status
  for report in "$reports"/outside/* "$reports"/attempts/*/*; do
    [ -e "$report" ] || continue
    attempt=$(basename "$(dirname "$report")")
    attempt=${attempt%.*}
    if [[ "$report" == "$reports/outside/"* ]]; then
      echo "== sanitizer report outside any test: $(basename "$report")"
      cat "$report"
      status=1
    elif [ "$ctest_status" -eq 0 ] && outside_crash "$report"; then
      echo "test: a crash inside an outside library in $attempt that its second attempt did not repeat" \
        "(scripts/sanitize/outside-crashes; printed above)"
    elif [ "$ctest_status" -eq 0 ] && leak_check_failed "$report"; then
      echo "test: LeakSanitizer's own tracer crashed at the exit of $attempt, so its leak check did not" \
        "run; the second attempt's check found nothing"
      cat "$report"
    else
      echo "== sanitizer report of $attempt: never forgiven by a second attempt"
      cat "$report"
      status=1
    fi
  done
  [ "$status" -eq 0 ] || echo "test: the sanitizer run failed"
fi

# Each test that passed only on its second attempt: forgiven for a crash the second attempt may forgive,
# otherwise it fails the run.
if [ -n "$retried" ]; then
  echo "test: tests that needed a second attempt:"
  while read -r test; do
    why="failed: a fault of the test or the code, never forgiven"
    if [ -n "$reports" ]; then
      while read -r report; do
        [ -n "$report" ] || continue
        outside_crash "$report" && why="forgiven: a crash inside an outside library" && break
        leak_check_failed "$report" && why="forgiven: LeakSanitizer's own tracer crashed" && break
      done <<<"$(attempt_reports "$test")"
    elif grep -E 'Test +#[0-9]+: ' "$log" | grep -F ": $test " | grep -qF '***Exception: SegFault'; then
      why="forgiven: a crash; the sanitizer build tells whether it was inside an outside library"
    fi
    echo "  $test ($why)$(with_cases "$test")"
    [[ "$why" == forgiven* ]] || status=1
  done <<<"$retried"
  [ "$status" -eq 0 ] || echo "test: a test passed only on its second attempt"
fi

if [ -n "$failed_always" ]; then
  echo "test: tests that failed at every attempt:"
  while read -r test; do
    echo "  $test$(with_cases "$test")"
  done <<<"$failed_always"
  status=1
fi
exit "$status"
