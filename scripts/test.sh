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
# The media tests boot Debian's kernel under emulation, minutes of
# processor time each, to show what real FAT and ISO mounts do to the
# launcher's walk and start; the code they reach is what the host tests run
# under the sanitizers, so they run in the other builds only.
exclude=()
[ "$preset" != sanitize ] || exclude=(-LE media)
ctest --preset "$preset" -j "$((2 * $(nproc)))" "${exclude[@]}"
