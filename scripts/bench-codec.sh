#!/usr/bin/env bash
# Measures XCodecLZW against compress -b12 (encode) and compress -d (decode) on the same
# three 10 MB inputs in one run: text from /usr/share/doc, executables from /usr/bin and
# random bytes. Then KWSortedCollection against std::multiset<std::string>.
# Figures are medians over the repetitions, in MB/s of uncompressed data; a closing table
# gives the times, the speed of XCodecLZW over compress and the peak memory of each.
# Usage: scripts/bench-codec.sh [REPETITIONS]   (10 by default)
# BUILD_DIR overrides the build directory (build/bench-codec by default).
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions="${1:-10}"
build="${BUILD_DIR:-build/bench-codec}"
data="$build/bench-data"
size=$((10 * 1024 * 1024))

scripts/install-deps.sh
command -v compress >/dev/null || { echo "compress (ncompress) is missing" >&2; exit 1; }
cmake --preset default -B "$build" -DRK_BUILD_BENCH=ON -DRK_BUILD_TESTS=OFF -DRK_WERROR=ON
cmake --build "$build" -j "$(nproc)" --target codec_bench sorted_collection_bench

# Concatenates the regular files under a directory, in a fixed order, up to 10 MB.
gather() {
    find "$1" -type f "${@:2}" -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c "$size" || true
}

mkdir -p "$data"
[ -s "$data/text.bin" ] || gather /usr/share/doc ! -name '*.gz' >"$data/text.bin"
[ -s "$data/exec.bin" ] || gather /usr/bin -size +100k >"$data/exec.bin"
[ -s "$data/random.bin" ] || head -c "$size" /dev/urandom >"$data/random.bin"
for name in text exec random; do
    if [ "$(stat -c %s "$data/$name.bin")" -ne "$size" ]; then
        echo "could not gather 10 MB for $name" >&2
        exit 1
    fi
    # compress exits with 2 when its output is larger than its input (random bytes).
    compress -b12 -c <"$data/$name.bin" >"$data/$name.Z" || [ $? -eq 2 ]
done

aggregates=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true)
"$build/bench/codec_bench" "$data" "${aggregates[@]}" \
    --benchmark_out="$data/codec.json" --benchmark_out_format=json
python3 - "$data/codec.json" <<'EOF'
import json, sys
medians = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("aggregate_name") == "median":
        operation, name, coder = run["run_name"].split("/")[:3]
        medians[operation, name, coder] = run
print(f"{'':14}{'XCodecLZW ms':>13}{'compress ms':>13}{'speed':>8}{'XCodecLZW MiB':>15}{'compress MiB':>14}")
for operation in ("encode", "decode"):
    for name in ("text", "exec", "random"):
        ours, peer = medians[operation, name, "XCodecLZW"], medians[operation, name, "compress"]
        print(f"{operation + ' ' + name:14}{ours['real_time']:13.1f}{peer['real_time']:13.1f}"
              f"{peer['real_time'] / ours['real_time']:7.2f}x"
              f"{ours['peak_MiB']:15.1f}{peer['peak_MiB']:14.1f}")
EOF
"$build/bench/sorted_collection_bench" "${aggregates[@]}"
