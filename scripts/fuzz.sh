#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for SECONDS (default 60) on its seed corpus
# in fuzz/corpus, with its dictionary from fuzz/dict. Inputs under fuzz/crashers run first,
# so a fault found once stays found. New corpus entries go to a temporary folder; inputs
# that fail are kept in build/fuzz/artifacts. Fails when any target finds a fault.
#
#   scripts/fuzz.sh [SECONDS] [TARGET ...]     e.g. scripts/fuzz.sh 600 fuzz_soap_answer
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
shift || true
"$here/setup.sh" --packages-only
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}

status=0
for target in "${targets[@]}"; do
    fuzzer="build/fuzz/bin/$target"
    [ -x "$fuzzer" ] || { echo "fuzz: no target $target" >&2; status=1; continue; }
    mkdir -p "$work/$target"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$artifacts/$target-")
    [ -f "fuzz/dict/$target.dict" ] && args+=(-dict="fuzz/dict/$target.dict")
    dirs=("$work/$target" "fuzz/corpus/$target")
    [ -d "fuzz/crashers/$target" ] && dirs+=("fuzz/crashers/$target")
    log="$work/$target.log"
    if "$fuzzer" "${args[@]}" "${dirs[@]}" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    corpus=$(find "$work/$target" -type f | wc -l)
    echo "fuzz: $target: $result, ${runs:-?} inputs in ${seconds} s, $corpus new corpus entries"
    if [ "$result" != ok ]; then
        grep -E -A40 '^(==[0-9]+==ERROR|.*runtime error|check failed|ERROR: libFuzzer)' "$log" | head -n 12 >&2 ||
            tail -n 60 "$log" >&2
        grep -h 'Test unit written to' "$log" >&2 || true
    fi
done
exit $status
