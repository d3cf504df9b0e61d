#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs the whole suite.
# Usage: scripts/test.sh [PRESET]   (default, asan or tsan; default when omitted)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

scripts/install-deps.sh
scripts/check-format.sh
cmake --preset "$preset" -DRK_WERROR=ON
cmake --build --preset "$preset" -j "$(nproc)"
scripts/check-tidy.sh "build/$preset"
ctest --preset "$preset" -j "$(nproc)"
