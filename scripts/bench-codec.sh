#!/usr/bin/env bash
# Measures XCodecLZW against compress -b12 (encode) and compress -d (decode) on the same
# three 10 MB inputs in one run: text from /usr/share/doc, executables from /usr/bin and
# random bytes. Then KWSortedCollection against std::multiset<std::string>.
# Everything runs pinned to one CPU (CPU, the last one by default). Each round runs every
# measurement once, ours right before compress on the same work; the closing table gives the
# medians over the rounds of the CPU time of each (ours in process, compress as a process), the
# speed of XCodecLZW over compress, the peak memory of each as a whole process, and the size of
# input plus output that the peak memory is to be held against.
# Usage: scripts/bench-codec.sh [ROUNDS]   (10 by default)
# BUILD_DIR overrides the build directory (build/bench-codec by default), JOBS the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-10}"
cpu="${CPU:-$(($(nproc) - 1))}"
build="${BUILD_DIR:-build/bench-codec}"
data="$build/bench-data"
size=$((10 * 1024 * 1024))

scripts/install-deps.sh
command -v compress >/dev/null || { echo "compress (ncompress) is missing" >&2; exit 1; }
cmake --preset default -B "$build" -DRK_BUILD_BENCH=ON -DRK_BUILD_TESTS=OFF -DRK_WERROR=ON
cmake --build "$build" -j "${JOBS:-4}" --target codec_bench sorted_collection_bench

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

for round in $(seq "$rounds"); do
    taskset -c "$cpu" "$build/bench/codec_bench" "$data" --benchmark_min_time=0.3 \
        --benchmark_out="$data/codec-$round.json" --benchmark_out_format=json >/dev/null
done
python3 - "$data" "$rounds" <<'EOF'
import json, os, statistics, sys
data, rounds = sys.argv[1], int(sys.argv[2])
runs = {}
for round in range(1, rounds + 1):
    for run in json.load(open(f"{data}/codec-{round}.json"))["benchmarks"]:
        if "error_message" in run:
            sys.exit(f"{run['run_name']}: {run['error_message']}")
        runs.setdefault(tuple(run["run_name"].split("/")[:3]), []).append(run)
def median(operation, name, coder, field):
    return statistics.median(run[field] for run in runs[operation, name, coder])
def mebibytes(path):
    return os.path.getsize(path) / 2**20
print(f"medians of {rounds} rounds; ms of CPU time, peak resident MiB of the whole process")
print(f"{'':15}{'ours ms':>9}{'compress ms':>13}{'speed':>8}{'ours MiB':>10}{'compress MiB':>14}{'in+out MiB':>12}")
for operation in ("encode", "decode"):
    for name in ("text", "exec", "random"):
        ours = median(operation, name, "XCodecLZW", "real_time")
        peer = median(operation, name, "compress", "real_time")
        inout = mebibytes(f"{data}/{name}.bin") + mebibytes(f"{data}/{name}.lzw")
        print(f"{operation + ' ' + name:15}{ours:9.1f}{peer:13.1f}{peer / ours:7.2f}x"
              f"{median(operation, name, 'XCodecLZW', 'peak_MiB'):10.1f}"
              f"{median(operation, name, 'compress', 'peak_MiB'):14.1f}{inout:12.1f}")
EOF
taskset -c "$cpu" "$build/bench/sorted_collection_bench" --benchmark_repetitions="$rounds" \
    --benchmark_report_aggregates_only=true
