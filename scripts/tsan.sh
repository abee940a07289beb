#!/usr/bin/env bash
# Runs the character's threaded tests under ThreadSanitizer (built by `make tsan`): the driver with its
# render, audio, build and main threads at once, the lip sync's analysis thread, and the voice meter.
# Any race report fails the run.
set -euo pipefail
build=${1:-build-tsan}
here=$(cd "$(dirname "$0")/.." && pwd)
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp"
"$build/PlimMac/Character/character_thread_tests"
