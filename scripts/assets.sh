#!/usr/bin/env bash
# Regenerates the character assets made by our own tools from the given build folder:
#   tools/robotgen → resources/robot.usdz
#   tools/humangen → resources/chief-of-staff.{usdz,json,body} and resources/genie.{usdz,json,body}
#   tools/weargen  → resources/wear-<id>.usdz, one per wearable
#   tools/portraitgen → resources/portraits/<id>.png, rendered from the character scenes above (on a
#                      private X server when there is no display)
# The generators are deterministic: a clean checkout regenerates the committed files byte for byte
# (git status shows no change). The portraits are the same pixels for the same Mesa software renderer.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target robotgen humangen weargen portraitgen >/dev/null
"$build/bin/robotgen" "$here/resources/robot.usdz"
"$build/bin/humangen" "$here/resources"
"$build/bin/weargen" "$here/resources"
if [ -n "${DISPLAY:-}" ]; then
  TAVRIN_RESOURCES="$here/resources" "$build/bin/portraitgen" "$here/resources/portraits"
else
  TAVRIN_RESOURCES="$here/resources" xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/portraitgen" "$here/resources/portraits"
fi
for f in robot.usdz chief-of-staff.usdz chief-of-staff.json chief-of-staff.body genie.usdz genie.json genie.body \
  portraits/robot.png portraits/chief-of-staff.png portraits/genie.png; do
  echo "assets: resources/$f ($(stat -c %s "$here/resources/$f") bytes)"
done
echo "assets: resources/wear-*.usdz ($(cat "$here"/resources/wear-*.usdz | wc -c) bytes in $(ls "$here"/resources/wear-*.usdz | wc -l) files)"
