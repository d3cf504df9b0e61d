#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan and UBSan) and runs the fuzz targets side by
# side for a bounded time. Seeds and past crashes come from fuzz/corpus/<target>/; what the
# fuzzers learn goes to the build directory, and so do new crashes (artifacts/<target>/),
# which are to be kept as fuzz/corpus/<target>/regression_<what>.bin once fixed.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (all *_fuzz targets when none is named)
# BUILD_DIR overrides the build directory (build/fuzz by default).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [TARGET...]" >&2
    exit 2
fi
seconds="$1"
shift
build="${BUILD_DIR:-build/fuzz}"

scripts/install-deps.sh
cmake --preset fuzz -B "$build" -DRK_WERROR=ON

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(cmake --build "$build" --target help | grep -o '[A-Za-z0-9_]*_fuzz$' | sort -u)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

pids=()
for target in "${targets[@]}"; do
    binary="$(find "$build/fuzz" -type f -perm -u+x -name "$target" | head -n 1)"
    if [ -z "$binary" ]; then
        echo "no fuzz target $target in $build/fuzz" >&2
        exit 2
    fi
    work="$build/fuzz-corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    echo "fuzzing $target for ${seconds}s (log: $build/$target.log)"
    "$binary" "$work" "${seeds[@]}" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
        -print_final_stats=1 >"$build/$target.log" 2>&1 &
    pids+=("$!")
done

failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "${targets[$i]}: no crash ($(grep -h 'stat::number_of_executed_units' "$build/${targets[$i]}.log" | awk '{print $2}') runs)"
    else
        echo "${targets[$i]}: FAILED, see $build/${targets[$i]}.log and $build/artifacts/${targets[$i]}/"
        failed=1
    fi
done
exit "$failed"
