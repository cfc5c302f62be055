#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for SECONDS (default 60) on its seed corpus
# in fuzz/corpus, with its dictionary from fuzz/dict. Inputs under fuzz/crashers run first,
# so a fault found once stays found. New corpus entries go to a temporary folder; inputs
# that fail are kept in build/fuzz/artifacts. Fails when any target finds a fault. The
# targets run side by side, one for each processor (KELO_FUZZ_JOBS sets another number),
# each on a processor of its own for its SECONDS.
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

# One target for its time; its line of results goes to $work/<target>.result, with what it
# found below the line. Fails when the target found a fault.
fuzz_one() {
    local target=$1 fuzzer="build/fuzz/bin/$1" result=ok
    local out="$work/$target.result" log="$work/$target.log"
    if [ ! -x "$fuzzer" ]; then
        echo "fuzz: no target $target" >"$out"
        return 1
    fi
    mkdir -p "$work/$target"
    local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                -artifact_prefix="$artifacts/$target-")
    [ -f "fuzz/dict/$target.dict" ] && args+=(-dict="fuzz/dict/$target.dict")
    local dirs=("$work/$target" "fuzz/corpus/$target")
    [ -d "fuzz/crashers/$target" ] && dirs+=("fuzz/crashers/$target")
    "$fuzzer" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || result=FAILED
    local runs corpus
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    corpus=$(find "$work/$target" -type f | wc -l)
    echo "fuzz: $target: $result, ${runs:-?} inputs in ${seconds} s, $corpus new corpus entries" >"$out"
    if [ "$result" != ok ]; then
        {
            grep -E -A40 '^(==[0-9]+==ERROR|.*runtime error|check failed|ERROR: libFuzzer)' "$log" |
                head -n 12 || tail -n 60 "$log"
            grep -h 'Test unit written to' "$log" || true
        } >>"$out"
        return 1
    fi
}

jobs=${KELO_FUZZ_JOBS:-$(nproc)}
((jobs >= 1)) || jobs=1
status=0
running=0
for target in "${targets[@]}"; do
    if ((running >= jobs)); then
        wait -n || status=1
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
while ((running > 0)); do
    wait -n || status=1
    running=$((running - 1))
done
# The results in the order of the targets; what a failing one found goes to the error output.
for target in "${targets[@]}"; do
    head -n 1 "$work/$target.result"
    tail -n +2 "$work/$target.result" >&2
done
exit $status
