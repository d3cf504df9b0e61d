#!/usr/bin/env bash
# The test command: installs what is missing, checks the formatting, then configures, builds and
# runs the whole suite for each preset given, with warnings as errors (its ci form: default is
# built in build/ci, asan in build/ci-asan, tsan in build/ci-tsan).
# Usage: scripts/test.sh [PRESET...]   (default, asan or tsan; default when none is given)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("${@:-default}")

ci_presets=()
for preset in "${presets[@]}"; do
    case "$preset" in
        default) ci_presets+=(ci) ;;
        asan | tsan) ci_presets+=("ci-$preset") ;;
        *) echo "usage: scripts/test.sh [default|asan|tsan]..." >&2; exit 2 ;;
    esac
done

scripts/install-deps.sh
scripts/check-format.sh
scripts/check-layers.sh
# The compiler's work is kept in ccache's cache under paths relative to the sources, so that a
# fresh clone elsewhere finds what an earlier run of the same sources compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Most tests wait (on timers, on the daemon, on other processes) rather than compute, so CTest
# runs twice as many at once as there are cores.
jobs="$(nproc)"
for preset in "${ci_presets[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    # The sources are the same in every preset: one build's compile commands serve the checks.
    if [ "$preset" = "${ci_presets[0]}" ]; then
        scripts/check-tidy.sh "build/$preset"
    fi
    ctest --preset "$preset" -j "$((2 * jobs))"
done
