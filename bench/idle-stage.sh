#!/usr/bin/env bash
# What the idle stage costs: the real `tavrin`, built RelWithDebInfo, on a private Xvfb with Mesa's
# software renderer, the robot standing idle with no call. For each of RUNS launches (default 5):
#   - exec to the first frame handed to the screen (the program's own log line: from the kernel's start
#     time of the process, 10 ms ticks) and the processor time spent until then;
#   - resident memory (VmRSS, and the anonymous part of it) SETTLE seconds after the launch (30);
#   - processor time over the next IDLE seconds (60), as % of one core: the whole process, its main
#     thread, the software renderer's threads (llvmpipe-*) and the rest; and the frames drawn per second
#     over that time (the program logs its frame count every second) and the processor time per frame;
#   - the main thread's voluntary context switches per second over that time (each wait in the event
#     loop, for a lock or for the software renderer's threads is one);
# and the medians. Before each measured launch the program is started once in a new private HOME, with
# empty caches (Qt's QML and shader caches, Mesa's, GStreamer's plug-in registry), for its first frame
# only: the "cold" columns, a user's very first start (which reads the shader cache the build ships,
# scripts/shader-cache.sh, as a user's does). The measured launch then finds the caches that one
# left, as every start after a user's first does: the "warm" columns.
#
# Processor-time figures are what to compare on a loaded machine: wall-clock ones (the first frame) grow
# with the load, which is printed beside them (1-minute load average, /proc/loadavg).
#
#   bash bench/idle-stage.sh                         # builds build-perf and measures
#   RUNS=3 IDLE=20 bash bench/idle-stage.sh          # shorter
#   BUILD=/path/to/build bash bench/idle-stage.sh    # another build folder (configured here if new)
#   PROGRAM=/path/to/tavrin bash bench/idle-stage.sh # a program already built (nothing is built)
#   PROFILE=1 bash bench/idle-stage.sh               # also `perf record` the idle window of the last run
#   CHARACTER=chief-of-staff bash bench/idle-stage.sh  # another character (the robot unless given)
#   WHOLE_BODY=0 bash bench/idle-stage.sh            # a human in head and shoulders (whole body unless 0)
#   COMPOSITOR=1 bash bench/idle-stage.sh            # under a compositing manager (xcompmgr), as most desktops
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-perf}
runs=${RUNS:-5}
settle=${SETTLE:-30}
idle=${IDLE:-60}
jobs=${JOBS:-4}

program=${PROGRAM:-}
if [ -z "$program" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_TESTS=OFF \
          -DTAVRIN_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" -j "$jobs" --target tavrin shader-cache >/dev/null
  program="$build/bin/tavrin"
fi

# shellcheck source=scripts/private-display.sh
source "$here/scripts/private-display.sh"
work=$(mktemp -d /tmp/tavrin-idle.XXXXXX)
private_display_start "$work" || exit 1
if [ "${COMPOSITOR:-0}" = 1 ]; then
  DISPLAY=":$display_number" xcompmgr >"$work/xcompmgr.log" 2>&1 &
  private_display_track $!
fi

# A new private HOME with empty caches and set-up done (no set-up window).
new_home() {
  home="$work/home-$1"
  mkdir -p "$home/.config/Tavrin" "$home/.local/share" "$home/.cache"
  printf '{"setupDone": true, "character": "%s", "wholeBody": %s}\n' "${CHARACTER:-robot}" \
         "$([ "${WHOLE_BODY:-1}" = 1 ] && echo true || echo false)" >"$home/.config/Tavrin/defaults.json"
}

tick=$(getconf CLK_TCK)
load() { cut -d' ' -f1 /proc/loadavg; }
# utime + stime of a /proc stat file, in clock ticks (fields counted after the name's parenthesis).
ticks() { sed 's/.*) //' "$1" 2>/dev/null | awk '{print $12 + $13}'; }
# Processor ticks of the process's threads, grouped: main, llvmpipe (the software renderer), other.
thread_ticks() {
  local pid=$1 main=0 pipe=0 other=0 t name n
  for t in /proc/"$pid"/task/*; do
    n=$(ticks "$t/stat") || continue
    [ -n "$n" ] || continue
    name=$(cat "$t/comm" 2>/dev/null || true)
    if [ "${t##*/}" = "$pid" ]; then main=$((main + n));
    elif [[ $name == llvmpipe* ]]; then pipe=$((pipe + n));
    else other=$((other + n)); fi
  done
  echo "$main $pipe $other"
}
# The last "N frames drawn in S s" line of the log, as "N S".
frames() { grep 'frames drawn in' "$log" | tail -1 | sed -E 's/.*\] ([0-9]+) frames drawn in ([0-9.]+) s.*/\1 \2/'; }
# Voluntary context switches of a thread.
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "$1" 2>/dev/null; }
percent() { awk -v t="$1" -v s="$2" -v hz="$tick" 'BEGIN { printf "%.1f", 100 * t / hz / s }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Starts tavrin; sets `pid` and `log`; waits for the first frame and sets `first` and `first_cpu`.
launch() {
  log="$work/run-$1.log"
  env -u QT_QPA_PLATFORM DISPLAY=":$display_number" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
      XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" LIBGL_ALWAYS_SOFTWARE=1 TAVRIN_LOG=stderr \
      TAVRIN_FRAME_STATS=1 \
      "$program" >"$log" 2>&1 &
  pid=$!
  first="" first_cpu=""
  for _ in $(seq 600); do
    line=$(grep -m1 'first frame drawn' "$log" || true)
    if [ -n "$line" ]; then
      first=$(sed -E 's/.*drawn ([0-9.]+) s after.*/\1/' <<<"$line")
      first_cpu=$(sed -E 's/.*started, ([0-9.]+) s of processor.*/\1/' <<<"$line")
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "idle-stage: no first frame in run $1; tavrin said:"; cat "$log"; exit 1
}
finish() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

echo "tavrin: $program"
echo "columns: first frame on the screen with empty caches, a first start (cold: wall s, processor s), and"
echo "  with the caches an earlier start left (warm: wall s, processor s);"
echo "  resident and anonymous MB after ${settle} s; processor time over ${idle} s as % of one core (process,"
echo "  main thread, llvmpipe threads, others); frames per second; processor ms per frame; the main"
echo "  thread's voluntary context switches per second; 1-minute load"
echo "machine: $(nproc) cores; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "${COMPOSITOR:-0}" = 1 ] && echo "under a compositing manager (xcompmgr)"

columns='%-6s %6s %6s %7s %6s %7s %7s %7s %7s %7s %7s %6s %7s %7s %6s\n'
# shellcheck disable=SC2059
printf "$columns" run 'cold s' 'cpu s' 'warm s' 'cpu s' 'rss MB' 'anon MB' 'proc %' 'main %' 'pipe %' \
       'other %' fps 'ms/frm' 'csw/s' load
: >"$work/results"
for run in $(seq "$runs"); do
  new_home "$run"
  launch "$run-cold"
  cold=$first cold_cpu=$first_cpu
  finish
  launch "$run"
  # Settle from the launch on, then read the memory and start the processor-time window.
  sleep "$(awk -v s="$settle" -v f="$first" 'BEGIN { w = s - f; print (w > 0 ? w : 0) }')"
  rss=$(awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' /proc/"$pid"/status)
  anon=$(awk '/^RssAnon/ { printf "%.1f", $2 / 1024 }' /proc/"$pid"/status)
  process0=$(ticks /proc/"$pid"/stat)
  read -r main0 pipe0 other0 < <(thread_ticks "$pid")
  wakes0=$(switches /proc/"$pid"/task/"$pid"/status)
  read -r frames0 at0 < <(frames)
  t0=$(date +%s.%N)
  if [ "${PROFILE:-0}" = 1 ] && [ "$run" = "$runs" ]; then
    perf record -g -o "$here/perf-idle.data" -p "$pid" -- sleep "$idle" >/dev/null 2>&1 || true
  else
    sleep "$idle"
  fi
  process1=$(ticks /proc/"$pid"/stat)
  read -r main1 pipe1 other1 < <(thread_ticks "$pid")
  wakes1=$(switches /proc/"$pid"/task/"$pid"/status)
  t1=$(date +%s.%N)
  sleep 1.2 # the next frame count, written after the window
  read -r frames1 at1 < <(frames)
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  finish
  row="$cold $cold_cpu $first $first_cpu $rss $anon $(percent $((process1 - process0)) "$seconds") \
$(percent $((main1 - main0)) "$seconds") $(percent $((pipe1 - pipe0)) "$seconds") \
$(percent $((other1 - other0)) "$seconds") \
$(awk -v n=$((frames1 - frames0)) -v a="$at0" -v b="$at1" 'BEGIN { printf "%.1f", n / (b - a) }') \
$(awk -v n=$((frames1 - frames0)) -v t=$((process1 - process0)) -v hz="$tick" \
      'BEGIN { printf "%.1f", (n > 0 ? 1000 * t / hz / n : 0) }') \
$(awk -v n=$((wakes1 - wakes0)) -v s="$seconds" 'BEGIN { printf "%.1f", n / s }') $(load)"
  echo "$row" >>"$work/results"
  # shellcheck disable=SC2059,SC2086
  printf "$columns" "$run" $row
done

medians=""
for column in $(seq 14); do
  medians="$medians $(awk -v c="$column" '{ print $c }' "$work/results" | median)"
done
# shellcheck disable=SC2059,SC2086
printf "$columns" median $medians
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
