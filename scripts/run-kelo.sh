#!/usr/bin/env bash
# Sets up (packages, build) and starts kelo. Without a display it starts a virtual one
# (Xvfb) and says so.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/setup.sh"
kelo="$(dirname "$here")/build/default/bin/kelo"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$kelo" "$@"
fi
echo "run-kelo: no display found; starting kelo under Xvfb (a virtual display, nothing is shown on screen)."
exec xvfb-run -a -s "-screen 0 1280x800x24" "$kelo" "$@"
