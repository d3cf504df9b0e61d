#!/usr/bin/env bash
# Peak memory and time of `rk7700-updater-cli history` and of one update (with its append to the
# history) on hostile history files: garbage lines, a 10 MB line of "[", deep nesting, a 100 MB
# history, a symbolic link, a FIFO, a FIFO held full by another process, a directory. Each run
# has a limit of LIMIT seconds; one that reaches it is reported as "hung".
# Usage: [BUILD_DIR=dir] [LIMIT=s] scripts/bench-history.sh   (run it in its own IPC namespace:
#        XDG_RUNTIME_DIR=$(mktemp -d) unshare --ipc -- scripts/bench-history.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench-history}"
limit="${LIMIT:-30}"

cmake --preset default -B "$build" -DRK_WERROR=ON >/dev/null
cmake --build "$build" -j6 --target rk7700-updater-cli rk7700-emu >/dev/null
cli="$(realpath "$build/app/cli/rk7700-updater-cli")"
emu="$(realpath "$build/emulator/daemon/rk7700-emu")"

scratch="$(mktemp -d)"
holder=""
daemon=""
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

record='{"start":"2026-12-19T10:00:00Z","model":"RK-7700","firmware_before":"1.00 (kA)","image":"1.01 (kA)","outcome":"confirmed","description":"","phases_ms":{"prepare":500,"write":9000,"verify":4000,"commit":4900,"replug":600,"confirm":700},"firmware_after":"1.01 (kA)"}'

# Makes the history of case $1 at $2.
make_history() {
    local file="$2"
    # `yes` ends by SIGPIPE once `head` has enough.
    set +o pipefail
    case "$1" in
    garbage) yes 'not a record of the update history' | head -n 20000 >"$file" ;;
    brackets) head -c 10000000 /dev/zero | tr '\0' '[' >"$file" ;;
    nesting) { python3 -c 'print("[" * 60000 + "]" * 60000)'; echo "$record"; } >"$file" ;;
    large) yes "$record" | head -c 100000000 >"$file" ;;
    symlink) mkdir -p "$scratch/elsewhere"
        yes "$record" | head -n 1000 >"$scratch/elsewhere/kept.jsonl"
        ln -s "$scratch/elsewhere/kept.jsonl" "$file" ;;
    fifo) mkfifo "$file" ;;
    fifo-full) mkfifo "$file" ;;
    directory) mkdir "$file" ;;
    esac
    set -o pipefail
}

# For the case fifo-full: another process that holds the FIFO at $1 full (a reader before may
# have drained it).
fill_fifo() {
    if [ -n "$holder" ]; then kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""; fi
    python3 -c 'import os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK)
try:
    while True:
        os.write(fd, b"x" * 4096)
except BlockingIOError:
    pass
sys.stdout.write("full\n")
sys.stdout.flush()
time.sleep(3600)' "$1" >"$scratch/holder" &
    holder=$!
    until [ -s "$scratch/holder" ]; do sleep 0.05; done
}

# Runs "$@" with the limit; prints its peak memory in MiB and its time, or "hung".
measure() {
    local out="$scratch/time.txt"
    if timeout -s KILL "$limit" /usr/bin/time -v -o "$out" "$@" >"$scratch/stdout" \
        2>"$scratch/stderr"; then :; fi
    if ! grep -q 'Maximum resident' "$out" 2>/dev/null; then
        echo "hung (killed after $limit s)"
        return
    fi
    awk -F': ' '/Maximum resident/ { rss = $2 / 1024 } /Elapsed/ { wall = $2 }
        END { printf "%6.1f MiB %s s", rss, wall }' "$out"
    echo " ($(wc -l <"$scratch/stderr") lines on stderr)"
}

printf '%-10s %-40s %s\n' case history update
for case in garbage brackets nesting large symlink fifo fifo-full directory; do
    export XDG_STATE_HOME="$scratch/state-$case"
    mkdir -p "$XDG_STATE_HOME/rk7700-updater"
    file="$XDG_STATE_HOME/rk7700-updater/history.jsonl"
    make_history "$case" "$file"
    [ "$case" = fifo-full ] && fill_fifo "$file"
    history="$(measure "$cli" history)"
    "$emu" serve >/dev/null 2>&1 &
    daemon=$!
    for _ in $(seq 100); do "$emu" status >/dev/null 2>&1 && break; sleep 0.1; done
    "$emu" plug >/dev/null
    [ "$case" = fifo-full ] && fill_fifo "$file"
    update="$(measure "$cli" update --yes --no-wait)"
    kill "$daemon"; wait "$daemon" 2>/dev/null || true; daemon=""
    if [ -n "$holder" ]; then kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""; fi
    link=""
    if [ "$case" = symlink ]; then
        link="; still a link: $([ -L "$file" ] && echo yes || echo no), its target holds"
        link="$link $(wc -l <"$scratch/elsewhere/kept.jsonl") lines"
    fi
    printf '%-10s %-40s %s%s\n' "$case" "$history" "$update" "$link"
done
