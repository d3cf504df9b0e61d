#!/usr/bin/env bash
# Builds and runs the KWString benchmark, then prints the median of each case and the ratio
# KWString / std::string (1.0 = as fast; the goal is 1.5 or less).
# Usage: [BUILD_DIR=dir] scripts/bench-strings.sh [REPETITIONS]   (default 15 repetitions)
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions="${1:-15}"
build="${BUILD_DIR:-build/bench-strings}"

cmake --preset default -B "$build" -DRK_BUILD_BENCH=ON -DRK_BUILD_TESTS=OFF -DRK_WERROR=ON >/dev/null
cmake --build "$build" --target kwstring_bench -j "$(nproc)" >/dev/null

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
"$build/bench/kwstring_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$results"

python3 - "$results" <<'PY'
import json
import sys

with open(sys.argv[1]) as f:
    report = json.load(f)
medians = {}
for run in report["benchmarks"]:
    if run.get("aggregate_name") == "median":
        case, kind = run["run_name"].split("/", 1)
        medians.setdefault(case, {})[kind] = (run["real_time"], run["time_unit"])

print(f"{'case':<18}{'KWString':>16}{'std::string':>16}{'ratio':>8}")
for case, kinds in medians.items():
    (kw, unit), (std, _) = kinds["KWString"], kinds["std::string"]
    print(f"{case:<18}{kw:>13.3f} {unit:<2}{std:>13.3f} {unit:<2}{kw / std:>8.2f}")
PY
