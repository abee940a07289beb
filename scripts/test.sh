#!/usr/bin/env bash
# Runs the whole ctest suite. Starts what the tests need and stops it afterwards:
#  - one Xvfb with a 24-bit screen for the tests labelled `gui`,
#  - a system tray host (trayer) on that display for the tray test,
#  - a PulseAudio daemon with null devices for tests labelled `audio` (they run one at a time and add
#    the devices they need, such as a microphone that hears a spoken sentence: testing/MicrophoneSpeech),
#  - LiveKit's Node client SDK for the conformance test, installed with `npm ci` from its lock file.
# A test that fails is run once more, but a second attempt saves the run only from a crash inside an
# outside library that scripts/sanitize/outside-crashes names (GStreamer's SCTP code), or from
# LeakSanitizer's own tracer crashing at the exit (below): a test that failed an assertion, timed out or
# crashed anywhere else fails the run even when its second attempt passed. The tests that needed a second
# attempt are listed at the end, with why. The build without sanitizers cannot tell where a crash was:
# there a test that crashed (a segmentation fault) and then passed is listed and forgiven, and the
# sanitizer build, which names the library, fails on any other crash.
# TEST_ATTEMPTS=1 turns the second attempt off.
# A build made with TAVRIN_SANITIZE (`make sanitize`) runs with the sanitizers' options below, each test
# through scripts/sanitize/attempt.sh: any report, a leak at exit included, fails the attempt that made
# it, whichever of our programs it came from, and fails the run even when the second attempt passed. The
# reports forgiven when the second attempt passes are a crash inside an outside library listed in
# scripts/sanitize/outside-crashes, and LeakSanitizer's own failure to run its leak check (its tracer
# crashed). A report written outside any test fails the run too.
# TEST_JOBS sets how many tests run at once (default: one per core). Arguments after the build folder go
# to ctest (`bash scripts/test.sh build-asan -L 'gui|audio'`).
set -euo pipefail
build=${1:-build}
[ $# -eq 0 ] || shift
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

run_dir=$(mktemp -d /tmp/tavrin-test.XXXXXX)
reports=""
if grep -q '^TAVRIN_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  reports="$run_dir/sanitizer-reports"
  mkdir -p "$reports/attempts" "$reports/outside"
  export TAVRIN_SANITIZER_REPORTS="$reports/attempts"
  # handle_abort: a program that aborts (a failed assertion in a library, at the exit of a test) leaves a
  # report with the aborting thread's stack, which tells whose assertion it was.
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:handle_abort=1:log_path=$reports/outside/asan"
  export LSAN_OPTIONS="suppressions=$here/scripts/sanitize/leaks.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/outside/ubsan"
fi
# One GStreamer plug-in registry for the run: every test process has a cache folder of its own
# (TempHome), where GStreamer would scan all its plug-ins again at its first start (a second of a loaded
# machine for each process that starts it, more in the sanitizer build).
export GST_REGISTRY_1_0="$run_dir/gstreamer-registry.bin"
# One Mesa shader cache for the run, for the same reason: each test process's own cache folder starts
# empty, and the software renderer compiled the same shaders again in every GUI test (about half a second
# of a core for a character's stage). Mesa's cache is keyed by the shader and the driver, so a shader read
# from it is the one a compile would give.
export MESA_SHADER_CACHE_DIR="$run_dir/mesa-shader-cache"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the pipe.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$run_dir/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display_number <&3 || { echo "test: Xvfb did not start"; cat "$run_dir/xvfb.log"; exit 1; }
exec 3<&-
export DISPLAY=":$display_number"

# A light tray, wide enough for the icons of the tray tests (they run one at a time).
trayer --expand false --transparent true --alpha 0 --tint 0xe0e0e0 --edge top --align right \
       --widthtype pixel --width 200 --heighttype pixel --height 24 >"$run_dir/trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xdotool search --classname '^trayer$' >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --classname '^trayer$' >/dev/null 2>&1 || { echo "test: trayer did not start"; cat "$run_dir/trayer.log"; exit 1; }
export TAVRIN_REQUIRE_TRAY=1

if command -v pulseaudio >/dev/null; then
  export PULSE_RUNTIME_PATH="$run_dir/pulse"
  mkdir -p "$PULSE_RUNTIME_PATH"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    -L "module-null-sink sink_name=tavrin_null" -L "module-native-protocol-unix" \
    >"$run_dir/pulse.log" 2>&1 &
  pids+=($!)
fi

# LiveKit's Node client SDK for the conformance test: installed again only when the lock file changed.
node_dir="$build/testing/livekit-node"
if ! cmp -s "$node_dir/package-lock.json" "$node_dir/node_modules/.tavrin-lock.json"; then
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error) ||
    { echo "test: npm ci failed for $node_dir"; exit 1; }
  cp "$node_dir/package-lock.json" "$node_dir/node_modules/.tavrin-lock.json"
fi
export TAVRIN_REQUIRE_NODE_SDK=1

jobs=${TEST_JOBS:-$(nproc)}
attempts=${TEST_ATTEMPTS:-2}
cd "$build"
status=0
ctest --output-on-failure -j "$jobs" --timeout 300 --repeat "until-pass:$attempts" "$@" 2>&1 | tee "$run_dir/ctest.log" ||
  status=$?

# A failed attempt prints "Test #<n>: <name> ...***Failed" (or ***Timeout, ***Exception); a passing one
# "Test #<n>: <name> ...   Passed".
# A parameterised test's name may hold blanks and is followed by its parameter ("  # GetParam() = …").
test_names() {
  sed -nE "/Test +#[0-9]+: .*$1/{s/^.*Test +#[0-9]+: //; s/ +# GetParam\(\) = .*$//; s/ \.+ *$1.*$//; p}" \
    "$run_dir/ctest.log" | sort -u
}
failed_once=$(test_names '\*\*\*')
passed=$(test_names 'Passed')
retried=$(comm -12 <(echo "$failed_once") <(echo "$passed"))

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
      for report in "$reports/attempts/${test//[^A-Za-z0-9_.-]/_}".*/*; do
        [ -e "$report" ] || continue
        outside_crash "$report" && why="forgiven: a crash inside an outside library" && break
        leak_check_failed "$report" && why="forgiven: LeakSanitizer's own tracer crashed" && break
      done
    elif grep -E 'Test +#[0-9]+: ' "$run_dir/ctest.log" | grep -F ": $test " | grep -qF '***Exception: SegFault'; then
      why="forgiven: a crash; the sanitizer build tells whether it was inside an outside library"
    fi
    echo "  $test ($why)"
    [[ "$why" == forgiven* ]] || status=1
  done <<<"$retried"
  [ "$status" -eq 0 ] || echo "test: a test passed only on its second attempt"
fi
exit "$status"
