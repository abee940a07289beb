#!/usr/bin/env bash
# What a session leaves resident: the real `tavrin` (the optimised build `make run` starts), on a private
# Xvfb with a tray host (trayer) and Mesa's software renderer, driven as a person would with xdotool:
#   - a fresh start's idle: resident memory (VmRSS, and its anonymous part) SETTLE seconds after the
#     launch (30);
#   - a session, ROUNDS times (default 2): the pointer resting far to the left and then far to the right
#     (a whole body walks over), the menu card opened from the status icon, another character picked in
#     it (each of the three in turn; the settings must name it within ten seconds), the letters played
#     (below) by a character with a whole body (the robot has none), the card opened again and the chat
#     book opened from it, then the locker ("Make it yours"), the work board, plans, the audit log and the
#     files, each closed again; the peak resident memory over the session (read every half second);
#   - then the first character picked again and the pointer left over the stage, and resident memory
#     REST seconds later (120), as a user who leaves the program alone after using it.
# The letters come out from the classic menu (a right click on the status icon), whose "Play with
# Letters" row is clicked at its place: with no call, the three characters and a whole body shown, the
# menu (StatusMenu.h) has 15 rows and two separators above that row and 6 rows and a separator below it.
# The menu must be exactly as tall as that layout (MENU_ROW, MENU_SEPARATOR: pixels at a scale of 1),
# else the script stops with the menu closed, having clicked nothing. Then a letter's tile is clicked,
# the first in word order that no other window of ours (the stage, its rail) lies over (the character
# walks there and lifts it: a panel about a tile's size shows it in the hand), then the free slot at
# either end of the shelf that none lies over (the tile is dropped there: that panel goes), and the
# menu's same row, now "Put the Letters Away": the shelf must go. The slots are found along a line of
# the shelf window's image (tiles and free slots are light, the rest dark). Anything not seen in time
# stops the script, saying what it waited for.
# The card's buttons are clicked at their places in the card (CARD_* below, points from the card
# window's top-left corner, as the card lays them out at a scale of 1) once its fade-in is over.
#
#   bash bench/session-memory.sh                      # builds build-run and measures
#   ROUNDS=1 REST=60 bash bench/session-memory.sh     # shorter
#   BUILD=/path/to/build bash bench/session-memory.sh # another build folder (configured here if new)
#   PROGRAM=/path/to/tavrin bash bench/session-memory.sh # a program already built (nothing is built)
#   SMAPS=/path/to/folder bash bench/session-memory.sh   # also keeps /proc/PID/smaps fresh and after the rest
#   LETTERS=0 bash bench/session-memory.sh            # no letters (an older program whose shelf the script cannot read)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-run}
settle=${SETTLE:-30}
rest=${REST:-120}
rounds=${ROUNDS:-2}
jobs=${JOBS:-2}
first_character=${CHARACTER:-chief-of-staff}
characters=(robot genie chief-of-staff)
portraits=(robot chief-of-staff genie) # the card's portraits, in the cast's order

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
display_width=$(xwininfo -root | awk '/^ +Width:/ { print $2 }')

home="$work/home"
mkdir -p "$home/.config/Tavrin" "$home/.local/share" "$home/.cache"
printf '{"setupDone": true, "character": "%s", "wholeBody": true}\n' "$first_character" \
       >"$home/.config/Tavrin/defaults.json"

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local limit=$1 _
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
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
# The colour of a point of the display, "r g b".
colour_at() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    awk -F'[(),]' 'NR == 2 { print $3, $4, $5 }'
}
# Whether the card is drawn in full: its fade-in is over (a click during it is lost) once the Talk button
# (CARD_READY) shows its orange at full strength.
card_drawn() {
  local r g b
  read -r r g b < <(colour_at $((card_x + ${CARD_READY% *})) $((card_y + ${CARD_READY#* })))
  [ "${r:-0}" -ge 240 ] && [ "${g:-0}" -ge 130 ] && [ "${g:-0}" -le 180 ] && [ "${b:-255}" -le 60 ]
}
# Clicks the status icon with the given button, then prints the first window of the program that was
# not visible before (waiting up to ten seconds for one).
window_from_icon() {
  local before after w x y
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
  read -r x y < <(icon_at) || { echo "session-memory: no status icon" >&2; return 1; }
  xdotool mousemove "$x" "$y" click "$1"
  for _ in $(seq 100); do
    after=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
    w=$(comm -13 <(echo "$before") <(echo "$after") | head -1)
    [ -n "$w" ] && echo "$w" && return 0
    sleep 0.1
  done
  return 1
}
# Opens the menu card and waits until it is drawn; sets card_x, card_y (its top-left corner).
open_card() {
  local w
  w=$(window_from_icon 1) || { echo "session-memory: the menu card did not open"; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$w")"
  card_x=$X card_y=$Y
  wait_for 100 card_drawn && return 0
  echo "session-memory: the menu card was not drawn"
  return 1
}
click_in_card() { xdotool mousemove $((card_x + $1)) $((card_y + $2)) click 1; }
close_all() { xdotool key Escape; sleep 1; xdotool key Escape; sleep 1; }

# Where the card's buttons are (points from its top-left corner).
CARD_READY=${CARD_READY:-"60 104"} # the Talk button's left end
CARD_CHAT=${CARD_CHAT:-"287 104"}
CARD_LOCKER=${CARD_LOCKER:-"305 147"}
CARD_PANELS=${CARD_PANELS:-"121 602;287 602;121 676;287 676"} # work board, plans, audit log, files
card_portrait() { # the n-th portrait (0, 1, 2) of "Who's in your corner"
  echo "$((${CARD_PORTRAIT_X:-80} + $1 * ${CARD_PORTRAIT_STEP:-76})) ${CARD_PORTRAIT_Y:-197}"
}

saved_character_is() { grep -q "\"character\": \"$1\"" "$home/.config/Tavrin/defaults.json"; }
pick() {
  local i
  for i in "${!portraits[@]}"; do
    [ "${portraits[$i]}" = "$1" ] || continue
    open_card && { read -r x y < <(card_portrait "$i"); click_in_card "$x" "$y"; }
    wait_for 100 saved_character_is "$1" || { echo "session-memory: $1 was not picked"; exit 1; }
    sleep 6 # the new character is built and shown, its first frames compiled
    close_all
  done
}

# The classic menu, opened from the status icon and checked against its layout; clicks the letters' row.
MENU_ROW=${MENU_ROW:-22}
MENU_SEPARATOR=${MENU_SEPARATOR:-2}
click_letters_row() {
  local w
  w=$(window_from_icon 3) || { echo "session-memory: the classic menu did not open"; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$HEIGHT" -eq $((22 * MENU_ROW + 3 * MENU_SEPARATOR)) ]; then
    xdotool mousemove $((X + 60)) $((Y + 15 * MENU_ROW + 2 * MENU_SEPARATOR + MENU_ROW / 2))
    sleep 0.3
    xdotool click 1
    return 0
  fi
  xdotool key Escape
  echo "session-memory: the classic menu is ${HEIGHT} pixels tall, not laid out as expected; nothing clicked"
  return 1
}
# The shelf's window (the program's visible window as wide as the display), or nothing.
shelf_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$(xwininfo -id "$w" 2>/dev/null | awk '/^ +Width:/ { print $2 }')" = "$display_width" ] &&
      echo "$w" && return 0
  done
  return 1
}
# The program's visible windows about a tile's size (the tile carried in the hand).
carried_windows() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null || echo WIDTH=0 HEIGHT=0)"
    [ "$WIDTH" -ge 24 ] && [ "$WIDTH" -le 160 ] && [ "$HEIGHT" -ge 24 ] && [ "$HEIGHT" -le 160 ] && echo "$w"
  done
  return 0
}
shelf_out() { shelf=$(shelf_window); }
shelf_gone() { ! shelf_window >/dev/null; }
carrying() { [ -n "$(carried_windows)" ]; }
not_carrying() { [ -z "$(carried_windows)" ]; }
# Whether another visible window of the program than the shelf (the stage, its rail or bars) lies over
# a point of the display: a click there would reach that window.
covered() {
  local w ax ay ww wh
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$w" = "$shelf" ] && continue
    read -r ax ay ww wh < <(xwininfo -id "$w" 2>/dev/null | awk '
      /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
      /^ +Width:/ { w = $NF } /^ +Height:/ { h = $NF } END { print x, y, w, h }')
    [ -n "$wh" ] && [ "$1" -ge "$ax" ] && [ "$1" -lt $((ax + ww)) ] && [ "$2" -ge "$ay" ] &&
      [ "$2" -lt $((ay + wh)) ] && return 0
  done
  return 1
}
# Clicks the first of the given slots (indices into `slots`) that nothing else covers, once the pointer
# has rested there (the shelf takes a click only over a slot, which it checks 30 times a second).
click_slot() {
  local i
  for i in "$@"; do
    covered $((x + slots[i])) "$y" && continue
    xdotool mousemove $((x + slots[i])) "$y"; sleep 0.5; xdotool click 1
    return 0
  done
  return 1
}
play_letters() {
  local shape top slots x y
  click_letters_row || return 1
  wait_for 100 shelf_out || { echo "session-memory: the letters did not come out"; return 1; }
  # The shelf's drawn part: its extents within the window (the window is cut to what it paints).
  eval "$(xdotool getwindowgeometry --shell "$shelf")"
  shape=$(xwininfo -id "$shelf" -shape | awk '/Window shape extents/ { print $4 }')
  IFS='x+' read -r _ _ _ top <<<"$shape"
  import -window "$shelf" "$work/shelf.png"
  mapfile -t slots < <(convert "$work/shelf.png" -crop "x1+0+$((top + 6))" +repage -depth 8 txt:- | awk '
    BEGIN { start = -1 }
    NR > 1 { split($1, p, ","); c = $2; gsub(/[()]/, "", c); split(c, v, ",")
             light = v[1] > 200 && v[2] > 200 && v[3] > 200
             if (light && start < 0) start = p[1]
             if (!light && start >= 0) { if (p[1] - start >= 20) print int((start + p[1]) / 2); start = -1 } }')
  [ "${#slots[@]}" -ge 3 ] || { echo "session-memory: no slots found on the shelf"; return 1; }
  x=$X y=$((Y + top + 20))
  click_slot $(seq 1 $((${#slots[@]} - 2))) ||
    { echo "session-memory: every letter lies under another window of ours"; return 1; }
  wait_for 300 carrying || { echo "session-memory: the letter was not lifted"; return 1; }
  click_slot 0 $((${#slots[@]} - 1)) ||
    { echo "session-memory: both free end slots lie under another window of ours"; return 1; }
  wait_for 300 not_carrying || { echo "session-memory: the letter was not dropped"; return 1; }
  click_letters_row || return 1
  wait_for 100 shelf_gone || { echo "session-memory: the letters were not put away"; return 1; }
}

started=$(date +%s)
for round in $(seq "$rounds"); do
  for character in "${characters[@]}"; do
    kill -0 "$pid" 2>/dev/null ||
      { echo "session-memory: tavrin ended; its last words:"; tail -n 20 "$log"; exit 1; }
    xdotool mousemove 60 512; sleep 8     # the pointer rests far to the left: the character walks there
    xdotool mousemove 1220 512; sleep 8   # … and far to the right
    pick "$character"
    if [ "${LETTERS:-1}" = 1 ] && [ -f "$here/resources/$character.body" ]; then play_letters || exit 1; fi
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
