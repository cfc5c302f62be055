#!/usr/bin/env bash
# Sets up (packages, build of the two programs) and starts kelo. Without a display it
# starts a virtual one (Xvfb) and says how to look at it and how to end it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/setup.sh" kelo updater
kelo="$(dirname "$here")/build/default/bin/kelo"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "run-kelo: starting kelo"
    exec "$kelo" "$@"
fi

# No display: a virtual one on the first free display number.
n=99
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
cat <<MSG
run-kelo: no display found; kelo runs on the virtual display $DISPLAY (Xvfb), so nothing is shown on screen.
  look at it:  DISPLAY=$DISPLAY import -window root kelo.png   (then open kelo.png)
  end it:      press Ctrl+C here, or: pkill -TERM -x kelo
MSG
echo "run-kelo: starting kelo"
"$kelo" "$@" &
app=$!
trap 'kill -TERM "$app" 2>/dev/null || true' INT TERM
wait "$app" || true
wait "$app" 2>/dev/null || true
