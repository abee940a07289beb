#!/usr/bin/env bash
# What a session leaves resident: the real `tavrin` (the optimised build `make run` starts), on a private
# Xvfb with a tray host (trayer) and Mesa's software renderer, driven as a person would with xdotool:
#   - a fresh start's idle: resident memory (VmRSS, and its anonymous part) SETTLE seconds after the
#     launch (30);
#   - a session, ROUNDS times (default 2): the pointer resting far to the left and then far to the right
#     (a whole body walks over), the menu card opened from the status icon, another character picked in
#     it (each of the three in turn), the card opened again and the chat book opened from it, then the
#     locker ("Make it yours"), the work board, plans, the audit log and the files, each closed again; the peak resident memory over the session (read
#     every half second);
#   - then the first character picked again and the pointer left over the stage, and resident memory
#     REST seconds later (120), as a user who leaves the program alone after using it.
# Letters are not played: only the agent's tool and the classic menu's "Play with Letters" show them, and
# that menu item is reached only by walking the menu with the keyboard past "Quit Tavrin", blind.
# The card's buttons are clicked at their places in the card (CARD_* below, points from the card
# window's top-left corner, as the card lays them out at a scale of 1).
#
#   bash bench/session-memory.sh                      # builds build-run and measures
#   ROUNDS=1 REST=60 bash bench/session-memory.sh     # shorter
#   BUILD=/path/to/build bash bench/session-memory.sh # another build folder (configured here if new)
#   PROGRAM=/path/to/tavrin bash bench/session-memory.sh # a program already built (nothing is built)
#   SMAPS=/path/to/folder bash bench/session-memory.sh   # also keeps /proc/PID/smaps fresh and after the rest
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-run}
settle=${SETTLE:-30}
rest=${REST:-120}
rounds=${ROUNDS:-2}
jobs=${JOBS:-2}
first_character=${CHARACTER:-chief-of-staff}
characters=(robot genie chief-of-staff)

program=${PROGRAM:-}
if [ -z "$program" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF \
          >/dev/null
  fi
  cmake --build "$build" -j "$jobs" --target tavrin >/dev/null
  program="$build/bin/tavrin"
fi

# shellcheck source=scripts/private-display.sh
source "$here/scripts/private-display.sh"
work=$(mktemp -d /tmp/tavrin-session.XXXXXX)
private_display_start "$work" || exit 1
export DISPLAY=":$display_number"
private_tray_start

home="$work/home"
mkdir -p "$home/.config/Tavrin" "$home/.local/share" "$home/.cache"
printf '{"setupDone": true, "character": "%s", "wholeBody": true}\n' "$first_character" \
       >"$home/.config/Tavrin/defaults.json"

rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' /proc/"$pid"/status; }
anon() { awk '/^RssAnon/ { printf "%.1f", $2 / 1024 }' /proc/"$pid"/status; }
load() { cut -d' ' -f1 /proc/loadavg; }

log="$work/tavrin.log"
xdotool mousemove 1140 824 # over where the stage will stand: nothing to walk to
env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" LIBGL_ALWAYS_SOFTWARE=1 \
    TAVRIN_LOG=stderr "$program" >"$log" 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 600); do
  grep -q 'first frame drawn' "$log" && break
  kill -0 "$pid" 2>/dev/null || { echo "session-memory: tavrin ended; it said:"; cat "$log"; exit 1; }
  sleep 0.1
done
sleep "$settle"
fresh=$(rss) fresh_anon=$(anon)
keep_smaps() { [ -z "${SMAPS:-}" ] || { mkdir -p "$SMAPS" && cp /proc/"$pid"/smaps "$SMAPS/$1.smaps"; }; }
keep_smaps fresh

# The peak, read every half second from here on.
(
  peak=0
  while kill -0 "$pid" 2>/dev/null; do
    now=$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status 2>/dev/null || echo 0)
    [ "${now:-0}" -gt "$peak" ] && peak=$now && echo "$peak" >"$work/peak"
    sleep 0.5
  done
) &
pids+=($!)

# The status icon: the small square window of ours that the tray host took in (its middle).
icon_at() {
  xwininfo -root -tree | awk '/"Tavrin": \("tavrin" "Tavrin"\)/ {
    split($(NF - 1), s, /[x+]/)
    if (s[1] <= 48 && s[1] == s[2]) { split($NF, a, "+"); print a[2] + int(s[1] / 2), a[3] + int(s[2] / 2); exit }
  }' | grep .
}
# Opens the menu card; sets card_x, card_y (its top-left corner).
open_card() {
  local before after w x y
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
  read -r x y < <(icon_at) || { echo "session-memory: no status icon"; return 1; }
  xdotool mousemove "$x" "$y" click 1
  for _ in $(seq 100); do
    after=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
    w=$(comm -13 <(echo "$before") <(echo "$after") | head -1)
    if [ -n "$w" ]; then
      eval "$(xdotool getwindowgeometry --shell "$w")"
      card_x=$X card_y=$Y
      return 0
    fi
    sleep 0.1
  done
  echo "session-memory: the menu card did not open"
  return 1
}
click_in_card() { xdotool mousemove $((card_x + $1)) $((card_y + $2)) click 1; }
close_all() { xdotool key Escape; sleep 1; xdotool key Escape; sleep 1; }

# Where the card's buttons are (points from its top-left corner).
CARD_CHAT=${CARD_CHAT:-"287 104"}
CARD_LOCKER=${CARD_LOCKER:-"305 147"}
CARD_PANELS=${CARD_PANELS:-"121 602;287 602;121 676;287 676"} # work board, plans, audit log, files
card_portrait() { # the n-th portrait (0, 1, 2) of "Who's in your corner"
  echo "$((${CARD_PORTRAIT_X:-80} + $1 * ${CARD_PORTRAIT_STEP:-76})) ${CARD_PORTRAIT_Y:-197}"
}

pick() {
  local i
  for i in "${!characters[@]}"; do
    [ "${characters[$i]}" = "$1" ] || continue
    open_card && { read -r x y < <(card_portrait "$i"); click_in_card "$x" "$y"; }
    sleep 6 # the new character is built and shown, its first frames compiled
    close_all
  done
}

started=$(date +%s)
for round in $(seq "$rounds"); do
  for character in "${characters[@]}"; do
    xdotool mousemove 60 512; sleep 8     # the pointer rests far to the left: the character walks there
    xdotool mousemove 1220 512; sleep 8   # … and far to the right
    pick "$character"
    if open_card; then
      read -r x y <<<"$CARD_CHAT"; click_in_card "$x" "$y"; sleep 4; close_all
    fi
    if open_card; then
      read -r x y <<<"$CARD_LOCKER"; click_in_card "$x" "$y"; sleep 4; close_all
    fi
    IFS=';' read -r -a panels <<<"$CARD_PANELS"
    for panel in "${panels[@]}"; do
      if open_card; then
        read -r x y <<<"$panel"; click_in_card "$x" "$y"; sleep 3; close_all
      fi
    done
  done
  echo "round $round done after $(($(date +%s) - started)) s"
done
pick "$first_character"
xdotool mousemove 1140 824
sleep "$rest"
after=$(rss) after_anon=$(anon)
keep_smaps after
peak=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/peak")

echo "tavrin: $program"
echo "machine: $(nproc) cores; load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %8s %8s\n' '' 'rss MB' 'anon MB'
printf '%-28s %8s %8s\n' "fresh start, ${settle} s idle" "$fresh" "$fresh_anon"
printf '%-28s %8s %8s\n' 'session peak' "$peak" '-'
printf '%-28s %8s %8s\n' "${rest} s after the session" "$after" "$after_anon"
echo "what the program said of it:"
grep -E 'Memory|handed back|Character|switch' "$log" | tail -n 20 || true
