#!/usr/bin/env bash
# Makes the shader cache the program ships (Platform/Process/ShippedShaderCache.h): runs the built `tavrin`
# on a private Xvfb with Mesa's software renderer, once for each character in a new private HOME, each
# until its stage has drawn for a while, all with one Mesa single-file cache; then copies that cache to
#   OUT.foz and OUT_idx.foz
# for Mesa to read, read-only, on a user's very first start. Without Xvfb nothing is made (the program then
# compiles its shaders on its first start, as before) and the old files are removed.
#
#   bash scripts/shader-cache.sh build-run/bin/tavrin build-run/lib/tavrin/shader-cache
set -euo pipefail
program=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/private-display.sh
source "$here/private-display.sh"

rm -f "$out.foz" "$out""_idx.foz"
if ! command -v Xvfb >/dev/null; then
  echo "shader-cache: no Xvfb; the program compiles its shaders on its first start"
  exit 0
fi
work=$(mktemp -d /tmp/tavrin-shader-cache.XXXXXX)
private_display_start "$work" || exit 1
cache="$work/cache"

# The first frame, then two frame counts a second apart: the frames after the first one switch on the edge
# smoothing, which compiles shaders of its own.
for character in robot chief-of-staff genie; do
  home="$work/home-$character"
  mkdir -p "$home/.config/Tavrin"
  printf '{"setupDone": true, "character": "%s", "wholeBody": true}\n' "$character" \
         >"$home/.config/Tavrin/defaults.json"
  log="$work/$character.log"
  env -u QT_QPA_PLATFORM -u MESA_DISK_CACHE_READ_ONLY_FOZ_DBS -u MESA_DISK_CACHE_DATABASE \
      -u MESA_SHADER_CACHE_DISABLE -u MESA_GLSL_CACHE_DISABLE -u MESA_GLSL_CACHE_DIR \
      DISPLAY=":$display_number" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
      XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" MESA_SHADER_CACHE_DIR="$cache" \
      MESA_DISK_CACHE_SINGLE_FILE=1 DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" LIBGL_ALWAYS_SOFTWARE=1 \
      TAVRIN_LOG=stderr TAVRIN_FRAME_STATS=1 "$program" >"$log" 2>&1 &
  pid=$!
  private_display_track "$pid"
  for _ in $(seq 1200); do
    [ "$(grep -c 'frames drawn in' "$log")" -ge 2 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do # it quits at once unless something holds it; then it is ended
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q 'first frame drawn' "$log" || { echo "shader-cache: $character never drew; tavrin said:"; cat "$log"; }
done

# One folder per driver and renderer; the software renderer's is the one made here.
database=$(find "$cache" -path '*/llvmpipe/foz_cache.foz' | head -1)
if [ -z "$database" ]; then
  echo "shader-cache: Mesa kept no shader cache; nothing is shipped"
  exit 0
fi
mkdir -p "$(dirname "$out")"
cp "$database" "$out.foz.part"
cp "${database%.foz}_idx.foz" "$out""_idx.foz.part"
mv "$out.foz.part" "$out.foz"
mv "$out""_idx.foz.part" "$out""_idx.foz"
echo "shader-cache: $(stat -c %s "$out.foz") bytes of compiled shaders in $out.foz"
