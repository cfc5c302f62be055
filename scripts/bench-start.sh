#!/usr/bin/env bash
# Start-up time and memory of kelo against a bare Qt window, on a virtual X display with
# its own session bus (as on a desktop): builds what it needs and runs bench_kelo_start.
#
#   scripts/bench-start.sh [RUNS] [OTHER_KELO]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
"$here/setup.sh" kelo qt_floor_window bench_kelo_start
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    dbus-run-session -- "$root/build/default/bin/bench_kelo_start" "$@"
