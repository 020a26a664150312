#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for the given number of
# seconds (default 60), starting from its seed corpus in fuzz/seeds.
# Usage: scripts/fuzz.sh [seconds] [fuzzer...]
# Inputs found to add coverage go to build/fuzz/corpus/<fuzzer>, crashes to
# build/fuzz/crashes/<fuzzer>; the committed seeds are never written to.
# Ends non-zero when a fuzzer finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev

seconds=${1:-60}
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(info_plist path window_properties)

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target $(printf '%s_fuzzer ' "${fuzzers[@]}")

# The largest Info.plist the launcher reads is far beyond what helps here;
# 1 MiB leaves room for huge and deeply nested lists.
declare -A max_len=([info_plist]=1048576 [path]=4096 [window_properties]=65536)
rm -f "$build/faulty"

# One fuzzer runs on one processor for its whole time: as many side by
# side as there are processors.
run_one() {
    local fuzzer=$1
    local corpus=$build/corpus/$fuzzer crashes=$build/crashes/$fuzzer log=$build/$fuzzer.log
    mkdir -p "$corpus" "$crashes"
    if ! "$build/fuzz/${fuzzer}_fuzzer" "$corpus" "fuzz/seeds/$fuzzer" \
        -max_total_time="$seconds" -max_len="${max_len[$fuzzer]:-4096}" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
        return 1
    fi
}

failed=0
running=()
for fuzzer in "${fuzzers[@]}"; do
    if [ ${#running[@]} -ge "$(nproc)" ]; then
        wait "${running[0]%%:*}" || echo "${running[0]#*:}" >>"$build/faulty"
        running=("${running[@]:1}")
    fi
    echo "== $fuzzer: ${seconds}s" >&2
    run_one "$fuzzer" &
    running+=("$!:$fuzzer")
done
for entry in "${running[@]}"; do
    wait "${entry%%:*}" || echo "${entry#*:}" >>"$build/faulty"
done
for fuzzer in "${fuzzers[@]}"; do
    log=$build/$fuzzer.log
    if grep -qx "$fuzzer" "$build/faulty" 2>/dev/null; then
        failed=1
        tail -n 60 "$log" >&2
        echo "== $fuzzer FOUND A FAULT: inputs in $build/crashes/$fuzzer" >&2
    fi
    # What it ran: executions, time, coverage.
    echo "== $fuzzer" >&2
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|#[0-9]+[[:space:]]+DONE' "$log" >&2 || true
done
rm -f "$build/faulty"
exit $failed
