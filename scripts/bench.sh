#!/usr/bin/env bash
# Builds the release launcher and runs the benchmark: the launcher against
# find, a cat pipe and the shell a user would write, side by side.
# Usage: scripts/bench.sh [--quick] [--markdown FILE]   (default FILE: bench/results.md)
#   --quick   small trees, one run each: for CI, so that the benchmark cannot rot
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" findutils strace xdotool
ensure_static_libraries

quick=()
markdown=bench/results.md
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=(--quick) ;;
        --markdown) markdown=$2; shift ;;
        *) echo "usage: $0 [--quick] [--markdown FILE]" >&2; exit 2 ;;
    esac
    shift
done

cmake --preset release >/dev/null
cmake --build --preset release
build/release/bench/launcher_bench --launcher build/release/launcher \
    "${quick[@]}" --markdown "$markdown"
echo "Written to $markdown"
