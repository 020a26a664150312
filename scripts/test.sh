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
ctest --preset "$preset" -j "$(nproc)"
