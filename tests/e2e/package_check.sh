#!/usr/bin/env bash
# The Debian packages: built by scripts/package.sh from a fresh copy of the sources, checked by
# lintian (no error, no warning), desktop-file-validate and appstreamcli, unpacked into a scratch
# root and run from there by the installed-program check. The packages' version is the programs'
# and the newest release's of the metainfo.
# Usage: package_check.sh SOURCE_DIR PYTHON APPLICATION_ID
set -euo pipefail
source="$1" python="$2" id="$3"
checks="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d /tmp/rk-e2e-package-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

"$source/scripts/package.sh" "$scratch/debs" >/dev/null
debs=("$scratch"/debs/rk7700-updater_*.deb "$scratch"/debs/rk7700-emu_*.deb)
[ ${#debs[@]} -eq 2 ] && [ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] || fail "missing packages"

lintian --version
lintian --fail-on error,warning "${debs[@]}" || fail "lintian"

root="$scratch/root"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"

for file in bin/rk7700-updater bin/rk7700-updater-tui bin/rk7700-updater-cli bin/rk7700-emu \
    share/man/man1/rk7700-updater.1.gz share/man/man1/rk7700-updater-tui.1.gz \
    share/man/man1/rk7700-updater-cli.1.gz \
    share/man/man1/rk7700-emu.1.gz share/bash-completion/completions/rk7700-emu \
    share/bash-completion/completions/rk7700-updater-cli \
    share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/48x48/apps/$id.png \
    share/locale/de/LC_MESSAGES/rk7700-updater.mo; do
    [ -f "$root/usr/$file" ] || fail "the packages do not install /usr/$file"
done

version="$(dpkg-deb -f "${debs[0]}" Version)"
release="$(grep -o -m1 '<release version="[^"]*"' "$root/usr/share/metainfo/$id.metainfo.xml")"
[ "$release" = "<release version=\"$version\"" ] ||
    fail "the metainfo's newest release is $release, the package's version $version"
for program in rk7700-updater rk7700-updater-tui rk7700-updater-cli rk7700-emu; do
    shown="$("$root/usr/bin/$program" --version)"
    [ "$shown" = "$program $version" ] || fail "$program --version says '$shown', not $version"
done

bash "$checks/installed_check.sh" --prefix "$root/usr" "$python"
