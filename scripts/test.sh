#!/usr/bin/env bash
# Sets up (packages, build) and runs every test. Widget tests use Qt's offscreen
# platform, so no display is needed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/setup.sh"
cd "$(dirname "$here")"
ctest --preset default "$@"
