#!/usr/bin/env bash
# Runs the whole ctest suite. Starts what the tests need and stops it afterwards:
#  - one Xvfb with a 24-bit screen for the tests labelled `gui`,
#  - a system tray host (trayer) on that display for the tray test,
#  - a PulseAudio daemon with null devices for tests labelled `audio` (they run one at a time and add
#    the devices they need, such as a microphone that hears a spoken sentence: testing/MicrophoneSpeech),
#  - LiveKit's Node client SDK for the conformance test, installed with `npm ci` from its lock file.
# A test that fails is run once more, but a second attempt saves the run only from a crash inside an
# outside library that scripts/sanitize/outside-crashes names (GStreamer's SCTP code), or from
# LeakSanitizer's own tracer crashing at the exit: a test that failed an assertion, timed out or crashed
# anywhere else fails the run even when its second attempt passed. scripts/test-verdict.sh gives the
# verdict: it lists at the end the tests that needed a second attempt, with why, and the GoogleTest cases
# that failed in them. The build without sanitizers cannot tell where a crash was: there a test that
# crashed (a segmentation fault) and then passed is listed and forgiven, and the sanitizer build, which
# names the library, fails on any other crash.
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

bash "$here/scripts/test-verdict.sh" "$run_dir/ctest.log" "$status" "$reports" || status=$?
exit "$status"
