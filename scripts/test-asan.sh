#!/usr/bin/env bash
# Builds everything but the benchmarks under AddressSanitizer and UndefinedBehaviorSanitizer
# (preset asan, build/asan) and runs every test there. Any sanitizer report ends the
# program that made it with an error, so the test fails; leak reports count too, except
# those in scripts/lsan.supp (system libraries only).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/setup.sh" --packages-only
cd "$(dirname "$here")"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan "$@"
