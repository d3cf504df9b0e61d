#!/usr/bin/env bash
# Lint: every project source that a configured build folder compiles passes the checks of
# .clang-tidy; any finding fails.
# Usage: scripts/check-tidy.sh [BUILD_DIR]   (build/default when omitted)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
    echo "check-tidy: $database is missing: configure $build first" >&2
    exit 2
fi

# Each source once (the fuzz replay main is compiled into every replay program), and only
# the tree's own.
mapfile -t sources < <(python3 - "$database" "$PWD" <<'EOF'
import json, os, sys
database, root = sys.argv[1], sys.argv[2] + os.sep
files = {os.path.join(entry["directory"], entry["file"]) for entry in json.load(open(database))}
print("\n".join(sorted(f for f in files if f.startswith(root))))
EOF
)

# The database is written for GCC: clang's own warnings for those flags are the compiler's
# business, not findings, and a GCC-only warning option must not stop clang.
tidy() {
    printf '%s\n' "${sources[@]}" |
        xargs -d '\n' -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet --extra-arg=-Wno-error \
            --extra-arg=-Wno-unknown-warning-option
}
if ! tidy 2>&1 | { grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' || true; }; then
    echo "check-tidy: the findings above fail the check" >&2
    exit 1
fi
echo "check-tidy: ${#sources[@]} sources clean"
