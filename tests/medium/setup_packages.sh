#!/usr/bin/env bash
# Installs what the medium tests use, once before all of them: run side by
# side, each would otherwise wait on apt's lock, or fail on it.
set -euo pipefail
. "$(dirname "$0")/../../scripts/packages.sh"
ensure_packages "${MEDIUM_TEST_PACKAGES[@]}"
