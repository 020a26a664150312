#!/usr/bin/env bash
# Builds the release launcher and runs it on a copy of the sample medium.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"
ensure_static_libraries

cmake --preset launcher >/dev/null
cmake --build --preset launcher

medium=$(mktemp -d)
trap 'rm -rf "$medium"' EXIT
cp -a sample/medium/. "$medium/"
mkdir -p "$medium/Launcher.app/Contents/MacOS"
cp build/launcher/launcher "$medium/Launcher.app/Contents/MacOS/Launcher"

echo "Running $medium/Launcher.app/Contents/MacOS/Launcher"
start=$(date +%s%N)
status=0
"$medium/Launcher.app/Contents/MacOS/Launcher" || status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "The launcher ended with status $status after $elapsed_ms ms."
