#!/usr/bin/env bash
# Runs the program under Xvfb and checks its window from the outside, as a window manager sees it.
set -euo pipefail
program=${1:?program}
if [ -z "${INSIDE_XVFB:-}" ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
export XDG_DATA_HOME
XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT

start() {
  "$program" &
  pid=$!
  window=""
  # Bounds only a hang reaches: a sanitizer build starting on a fully loaded machine takes its time.
  for _ in $(seq 1200); do
    window=$(xdotool search --limit 1 --name '^Corvalix$' 2>/dev/null || true)
    [ -n "$window" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window titled Corvalix"; kill $pid; exit 1; }
}

ends() {  # ends WHAT: the program must exit by itself, successfully
  for _ in $(seq 600); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then echo "still running after $1"; kill -9 $pid; exit 1; fi
  wait $pid || { echo "exit status $? after $1"; exit 1; }
}

start
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
echo "$hints" | grep -q "minimum size: 390 by 560" || { echo "minimum size not 390 x 560: $hints"; kill $pid; exit 1; }
geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}')
[ "$geometry" = "1280x800" ] || { echo "initial frame $geometry, not 1280x800"; kill $pid; exit 1; }
# The Quit shortcut goes through the App, which lets it exit.
# Under load the window may not take the focus at once: press again until it ends (a second request
# while the first is pending asks nothing new).
for _ in $(seq 60); do
  xdotool windowfocus "$window" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+q 2>/dev/null || true
  for _ in $(seq 20); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null || break
done
ends "the Quit shortcut"

# So does the session ending (SIGTERM).
start
kill -TERM $pid
ends "SIGTERM"
echo "window check passed"
