# shellcheck shell=bash
# A private X display for the scripts that run the real `tavrin` (bench/idle-stage.sh,
# bench/session-memory.sh, scripts/shader-cache.sh); sourced, not run.
#   private_display_start WORK   starts Xvfb (1280x1024, 24 bits) and sets `display_number`; on the script's
#                                exit every tracked process ends and WORK is removed
#   private_display_track PID    ends PID on exit too (`pids` holds them; appending to it does the same)
#   private_tray_start           a tray host (trayer) at the top right of the display, once it is mapped
pids=()
private_display_work=""

private_display_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$private_display_work" ] || rm -rf "$private_display_work"
}

private_display_track() { pids+=("$1"); }

private_display_start() {
  private_display_work=$1
  trap private_display_cleanup EXIT
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$1/xvfb.log" 2>&1 &
  pids+=($!)
  if ! read -r -t 20 display_number <&3; then
    echo "$(basename "$0"): Xvfb did not start"
    cat "$1/xvfb.log"
    return 1
  fi
  exec 3<&-
}

private_tray_start() {
  DISPLAY=":$display_number" trayer --expand false --transparent true --alpha 0 --tint 0xe0e0e0 --edge top \
    --align right --widthtype pixel --width 200 --heighttype pixel --height 24 \
    >"$private_display_work/trayer.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    DISPLAY=":$display_number" xdotool search --classname '^trayer$' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}
