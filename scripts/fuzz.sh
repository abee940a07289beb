#!/usr/bin/env bash
# Runs each libFuzzer target for the given number of seconds, with its corpus kept in fuzz/corpus-<name>,
# starting from fuzz/inputs/<name>/ and the committed resources it reads (below), using the dictionary
# fuzz/<name>.dict and the libFuzzer flags in fuzz/<name>.options (one a line, # comments) when present.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)

# The committed files of resources/ each target also starts from, whole: the characters' scenes and
# the wearables for the scene loader, the characters' rig files for the rig reader.
declare -A resource_inputs=([usdz_fuzz]='*.usdz' [rig_file_fuzz]='*.body')

links=$(mktemp -d /tmp/tavrin-fuzz.XXXXXX)
trap 'rm -rf "$links"' EXIT

status=0
for f in "$build"/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$here/fuzz/corpus-$name"
  mkdir -p "$corpus"
  starts=()
  [ -d "$here/fuzz/inputs/$name" ] && starts+=("$here/fuzz/inputs/$name")
  if [ -n "${resource_inputs[$name]:-}" ]; then
    mkdir -p "$links/$name"
    for resource in "$here"/resources/${resource_inputs[$name]}; do
      [ -f "$resource" ] && ln -s "$resource" "$links/$name/"
    done
    starts+=("$links/$name")
  fi
  options=()
  [ -f "$here/fuzz/$name.dict" ] && options+=("-dict=$here/fuzz/$name.dict")
  if [ -f "$here/fuzz/$name.options" ]; then
    while read -r option; do
      [ -n "$option" ] && options+=("$option")
    done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$here/fuzz/$name.options")
  fi
  echo "== $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" "$corpus" "${starts[@]}" || status=1
done
exit $status
