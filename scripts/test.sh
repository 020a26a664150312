#!/usr/bin/env bash
# Builds the launcher and its tests and runs every test.
# Usage: scripts/test.sh [default|sanitize|release]   (default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${MEDIA_PACKAGES[@]}"

preset=${1:-default}
[ "$preset" = sanitize ] || ensure_static_libraries
cmake --preset "$preset"
cmake --build --preset "$preset"
# Twice as many tests as processors: most of them wait on desktops, X
# servers and the media tests' guest, and with one per processor half the
# processor time went unused.
ctest --preset "$preset" -j "$((2 * $(nproc)))"
