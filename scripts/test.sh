#!/usr/bin/env bash
# Runs the whole ctest suite. Starts what the tests need and stops it afterwards:
#  - one Xvfb with a 24-bit screen for the tests labelled `gui`,
#  - a system tray host (trayer) on that display for the tray test,
#  - a PulseAudio daemon with null devices for tests labelled `audio` (they run one at a time and add
#    the devices they need, such as a microphone that hears a spoken sentence: testing/MicrophoneSpeech),
#  - LiveKit's Node client SDK for the conformance test, installed with `npm ci` from its lock file.
# A build made with TAVRIN_SANITIZE (`make sanitize`) runs with the sanitizers' options below: any
# report, a leak at exit included, fails the test, whichever of our programs it came from. Each report
# is also written to a file, and the run fails when any was written, also one from a program whose exit
# status its test does not read (a tool expected to fail); the reports are printed at the end.
# TEST_JOBS sets how many tests run at once (default: one per core).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

run_dir=$(mktemp -d /tmp/tavrin-test.XXXXXX)
reports=""
if grep -q '^TAVRIN_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  reports="$run_dir/sanitizer-reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:log_path=$reports/asan"
  export LSAN_OPTIONS="suppressions=$here/scripts/sanitize/leaks.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
fi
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
cd "$build"
status=0
ctest --output-on-failure -j "$jobs" --timeout 300 || status=$?
if [ -n "$reports" ] && [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== sanitizer report $(basename "$report")"
    cat "$report"
  done
  echo "test: the sanitizers reported $(ls "$reports" | wc -l) time(s)"
  status=1
fi
exit "$status"
