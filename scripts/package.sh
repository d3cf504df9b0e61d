#!/usr/bin/env bash
# Builds the Debian packages rk7700-updater and rk7700-emu with dpkg-buildpackage from a fresh
# copy of the sources (committed or not, build/ left out), so that nothing of an earlier build is
# reused; the .deb files land in OUTPUT (default build/packages).
# Usage: scripts/package.sh [OUTPUT]
set -euo pipefail
cd "$(dirname "$0")/.."
output="$(realpath -m "${1:-build/packages}")"

scratch="$(mktemp -d /tmp/rk-package-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/rk7700-updater"
git ls-files -z --cached --others --exclude-standard |
    grep -zv '^build/' | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' _ |
    tar --null -T - -cf - | tar -xf - -C "$scratch/rk7700-updater"

(
    cd "$scratch/rk7700-updater"
    DEB_BUILD_OPTIONS="nocheck parallel=${RK_PACKAGE_JOBS:-$(nproc)}" \
        dpkg-buildpackage -b -us -uc
) >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; exit 1; }

mkdir -p "$output"
rm -f "$output"/*.deb "$output"/*.changes "$output"/*.buildinfo
cp "$scratch"/*.deb "$scratch"/*.changes "$scratch"/*.buildinfo "$output"/
ls "$output"/*.deb
