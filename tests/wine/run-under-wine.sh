#!/usr/bin/env bash
# Runs one Windows program under wine in an X display of its own (Xvfb), with
# the prefix named by WINEPREFIX, and waits until that prefix's wine server has
# ended so the next program starts cleanly.
#
# usage: run-under-wine.sh [--window-manager] [--dump-screen-when READY_FILE DUMP_FILE] -- program [args...]
#   --window-manager      run openbox in the display (editors need one)
#   --dump-screen-when    once READY_FILE appears, write an xwd dump of the
#                         whole screen to DUMP_FILE (the program reads it)
set -uo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the test prefix}"
export WINEDEBUG=-all
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

window_manager=0
ready_file=""
dump_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --window-manager) window_manager=1; shift ;;
    --dump-screen-when) ready_file=$2; dump_file=$3; shift 3 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
finish() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "run-under-wine: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

if [ $window_manager -eq 1 ]; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # The editor's first map must find the manager running.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
fi

# A ready file left by an earlier run must not trigger the dump.
[ -n "$ready_file" ] && rm -f "$ready_file" "$dump_file"

# The server ends as soon as its last program does.
wineserver -p0 2>/dev/null
wine "$@" &
program=$!
if [ -n "$ready_file" ]; then
  while kill -0 "$program" 2>/dev/null; do
    if [ -e "$ready_file" ]; then
      # Give the first paint a moment after the editor said where it is.
      sleep 1
      xwd -root -silent -out "$dump_file.part" && mv "$dump_file.part" "$dump_file"
      break
    fi
    sleep 0.1
  done
fi
wait "$program"
rc=$?
wineserver -w 2>/dev/null
exit $rc
