#!/usr/bin/env bash
# Runs each libFuzzer target for the given number of seconds, with its corpus kept in fuzz/corpus-<name>,
# starting from fuzz/inputs/<name>/ and using the dictionary fuzz/<name>.dict when there is one.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
status=0
for f in "$build"/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$here/fuzz/corpus-$name"
  mkdir -p "$corpus"
  starts=()
  [ -d "$here/fuzz/inputs/$name" ] && starts+=("$here/fuzz/inputs/$name")
  options=()
  [ -f "$here/fuzz/$name.dict" ] && options+=("-dict=$here/fuzz/$name.dict")
  echo "== $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" "$corpus" "${starts[@]}" || status=1
done
exit $status
