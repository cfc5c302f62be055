#!/usr/bin/env bash
# Builds and runs the benchmarks; they print figures, they assert nothing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/setup.sh"
bin="$(dirname "$here")/build/default/bin"
status=0
for bench in "$bin"/bench_*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench" "$@" || status=1
done
exit $status
