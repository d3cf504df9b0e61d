#!/usr/bin/env bash
# Makes po/rk7700-updater.pot, the template of every text to translate, from the sources (the
# keywords tr and N_) and the interface description, and merges it into each language's .po.
# With --check it changes nothing: it fails when the template in po/ is not what the sources
# give, or when a language lacks a translation or has one marked fuzzy.
# Usage: scripts/update-po.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

template="$scratch/rk7700-updater.pot"
find app platform ui -name '*.cpp' -o -name '*.h' | LC_ALL=C sort >"$scratch/sources"
echo resources/halven_nib.ui >>"$scratch/sources"
find desktop -name "*.in" | LC_ALL=C sort >>"$scratch/sources"
# C++ by the keywords tr and N_, the interface description by its translatable properties.
xgettext --from-code=UTF-8 --keyword=tr --keyword=N_ --add-comments=Translators: \
    --package-name=rk7700-updater --msgid-bugs-address=maintainers@rk7700.org --no-location \
    --sort-output -o "$template" --files-from="$scratch/sources" 2>"$scratch/warnings" ||
    { cat "$scratch/warnings" >&2; exit 1; }

if [ "${1:-}" = "--check" ]; then
    status=0
    if ! diff -u <(grep -v '^"POT-Creation-Date' po/rk7700-updater.pot) \
                 <(grep -v '^"POT-Creation-Date' "$template") >&2; then
        echo "po/rk7700-updater.pot is out of date: run scripts/update-po.sh" >&2
        status=1
    fi
    while read -r language; do
        [ -n "$language" ] || continue
        if ! msgcmp "po/$language.po" "$template"; then
            status=1
        fi
        stats="$(LC_ALL=C msgfmt --check --statistics -o /dev/null "po/$language.po" 2>&1)"
        case "$stats" in
        *fuzzy* | *untranslated*)
            echo "po/$language.po is incomplete: $stats" >&2
            status=1
            ;;
        esac
    done <po/LINGUAS
    exit $status
fi

cp "$template" po/rk7700-updater.pot
while read -r language; do
    [ -n "$language" ] || continue
    msgmerge --quiet --update --backup=none --no-location --sort-output "po/$language.po" \
        po/rk7700-updater.pot
done <po/LINGUAS
