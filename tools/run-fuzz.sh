#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each on a copy of its seed corpus.
#
#   tools/run-fuzz.sh [--runs N] [--time SECONDS] [BUILD_DIR]
#
# --runs N: N executions per target (the default, 10000: bounded and
# deterministic); --time SECONDS: run each target that long instead.
# BUILD_DIR defaults to build/fuzz. Crash, hang and leak inputs are kept in
# BUILD_DIR/artifacts. Exits 0 when every target ran clean, 1 on any failure, 77
# when clang or libFuzzer is missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
runs=10000
seconds=""
build=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; seconds=""; shift 2 ;;
    --time) seconds=$2; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "run-fuzz: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done
build=${build:-$root/build/fuzz}
case "$runs$seconds" in
*[!0-9]*) echo "run-fuzz: --runs and --time take a whole number" >&2; exit 2 ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run-fuzz: clang++ not found (Debian packages clang and libclang-rt-14-dev); fuzzing skipped" >&2
    exit 77
fi
mkdir -p "$build"
probe="$build/probe"
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" >"$probe.log" 2>&1; then
    cat "$probe.log" >&2
    echo "run-fuzz: clang++ cannot link libFuzzer (Debian package libclang-rt-14-dev); fuzzing skipped" >&2
    exit 77
fi
rm -f "$probe" "$probe.cpp" "$probe.log"

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --parallel 2

# The targets write their scratch files here: tmpfs when there is one.
scratch=$(mktemp -d "${FUZZ_SCRATCH:-/dev/shm}/torvane-fuzz.XXXXXX" 2>/dev/null ||
    mktemp -d "$build/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$build/artifacts" "$build/logs"

if [ -n "$seconds" ]; then
    limit="-max_total_time=$seconds"
else
    limit="-runs=$runs"
fi
failed=0
for corpus in "$root"/fuzz/corpus/*/; do
    target=$(basename "$corpus")
    # A copy, so that the inputs a run finds never land in the committed seeds.
    work="$build/corpus/$target"
    rm -rf "$work"
    mkdir -p "$work"
    cp "$corpus"* "$work/"
    log="$build/logs/$target.log"
    status=0
    TMPDIR=$scratch UBSAN_OPTIONS=print_stacktrace=1 "$build/$target" "$limit" -seed=1 \
        -timeout=10 -rss_limit_mb=2048 -error_exitcode=1 -timeout_exitcode=1 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work" \
        >"$log" 2>&1 || status=$?
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ "$status" -eq 0 ]; then
        echo "$target: ${executed:-?} executions, no failure"
    else
        failed=1
        echo "$target: FAILED (exit $status) after ${executed:-?} executions; log $log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|property broken|.*runtime error|artifact_prefix)' "$log" |
            head -n 6 || true
    fi
done
exit $failed
