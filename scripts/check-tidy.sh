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

# Each source once (the fuzz replay main is compiled into every replay program), and only the
# tree's own. A source found clean before is checked again only when it, a header it includes
# (as its object's dependency file lists them), its compile command, .clang-tidy or clang-tidy
# changed: the keys of clean sources are kept in a cache outside the tree, so that a fresh clone
# of the same sources finds them too. A source not built since it or a header changed has no key
# and is always checked.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/rk7700-tidy"
mkdir -p "$cache"
keys="$(mktemp)"
list="$(mktemp)"
trap 'rm -f "$keys" "$list"' EXIT
python3 - "$database" "$PWD" "$cache" "$keys" "$(clang-tidy --version)" >"$list" <<'EOF'
import hashlib, json, os, shlex, sys
database, root, cache, keys, version = sys.argv[1], sys.argv[2], *sys.argv[3:]
build = os.path.dirname(os.path.abspath(database))
settings = open(".clang-tidy", "rb").read()
digests = {}


def digest(path):
    if path not in digests:
        try:
            with open(path, "rb") as file:
                digests[path] = hashlib.sha256(file.read()).hexdigest()
        except OSError:
            digests[path] = None
    return digests[path]


# The key of a clone elsewhere is the same: the tree's and the build folder's paths are named.
def relative(text):
    return text.replace(build, "<build>").replace(root, "<root>")


def key(entry):
    command = shlex.split(entry["command"])
    if "-o" not in command:
        return None
    output = os.path.join(entry["directory"], command[command.index("-o") + 1])
    try:
        with open(output + ".d") as file:
            listed = file.read().replace("\\\n", " ")
        built = os.path.getmtime(output)
    except OSError:
        return None
    hashed = hashlib.sha256(version.encode() + settings)
    hashed.update(relative(entry["command"]).encode())
    # The listed paths are absolute or, from ccache's base folder on, the compiler's own.
    listed = {os.path.normpath(os.path.join(entry["directory"], path))
              for path in listed.split(":", 1)[1].split()}
    for path in sorted(listed):
        # A file that cannot be read gives no key: the source is checked. So does one changed
        # since the object was built, whose list may lack a header it includes now.
        if digest(path) is None or os.path.getmtime(path) > built:
            return None
        hashed.update(f"{relative(path)} {digest(path)}\n".encode())
    return hashed.hexdigest()


entries = {}
for entry in json.load(open(database)):
    path = os.path.join(entry["directory"], entry["file"])
    if path.startswith(root + os.sep):
        entries.setdefault(path, entry)
with open(keys, "w") as out:
    for path in sorted(entries):
        known = key(entries[path])
        if known and os.path.exists(os.path.join(cache, known)):
            continue
        if known:
            out.write(known + "\n")
        print(path)
EOF
mapfile -t sources <"$list"

# The database is written for GCC: clang's own warnings for those flags are the compiler's
# business, not findings, and a GCC-only warning option must not stop clang.
tidy() {
    [ ${#sources[@]} -eq 0 ] && return 0
    printf '%s\n' "${sources[@]}" |
        xargs -d '\n' -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet --extra-arg=-Wno-error \
            --extra-arg=-Wno-unknown-warning-option
}
if ! tidy 2>&1 | { grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' || true; }; then
    echo "check-tidy: the findings above fail the check" >&2
    exit 1
fi
# Every source checked now is clean: it is not checked again until its key changes.
(cd "$cache" && xargs -r touch <"$keys")
echo "check-tidy: ${#sources[@]} sources checked, all clean (the others were clean before)"
