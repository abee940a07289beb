#!/usr/bin/env bash
# Regenerates the character assets made by our own tools from the given build folder:
#   tools/robotgen → resources/robot.usdz
#   tools/humangen → resources/chief-of-staff.{usdz,json,body} and resources/genie.{usdz,json,body}
#   tools/weargen  → resources/wear-<id>.usdz, one per wearable
#   tools/portraitgen → resources/portraits/<id>.png, rendered from the character scenes above (on a
#                      private X server when there is no display)
# The generators are deterministic: a clean checkout regenerates the committed files byte for byte
# (git status shows no change). The portraits are the same pixels for the same Mesa and LLVM (portraitgen
# pins the software renderer's instructions and threads, and writes its name to
# resources/portraits/renderer.txt); a portrait that differs from the committed one is named here with how
# many pixels differ and whether the renderer is another one.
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
# The portraits that differ from the committed ones, and why they may.
if git -C "$here" rev-parse -q --verify HEAD >/dev/null; then
  renderer=$(cat "$here/resources/portraits/renderer.txt")
  committed_renderer=$(git -C "$here" show HEAD:resources/portraits/renderer.txt 2>/dev/null || echo "an unrecorded renderer")
  committed=$(mktemp)
  trap 'rm -f "$committed"' EXIT
  for path in "$here"/resources/portraits/*.png; do
    f=resources/portraits/$(basename "$path")
    git -C "$here" cat-file -e "HEAD:$f" 2>/dev/null || continue
    git -C "$here" diff --quiet -- "$f" && continue
    git -C "$here" show "HEAD:$f" >"$committed"
    echo "assets: $f differs from the committed picture: $("$build/bin/portraitgen" --compare "$path" "$committed" || true)"
    if [ "$renderer" != "$committed_renderer" ]; then
      echo "assets:   drawn by $renderer; the committed portraits by $committed_renderer"
    else
      echo "assets:   drawn by the same renderer as the committed portraits ($renderer): the scene or the stage changed"
    fi
  done
fi
for f in robot.usdz chief-of-staff.usdz chief-of-staff.json chief-of-staff.body genie.usdz genie.json genie.body \
  portraits/robot.png portraits/chief-of-staff.png portraits/genie.png; do
  echo "assets: resources/$f ($(stat -c %s "$here/resources/$f") bytes)"
done
echo "assets: resources/wear-*.usdz ($(cat "$here"/resources/wear-*.usdz | wc -c) bytes in $(ls "$here"/resources/wear-*.usdz | wc -l) files)"
