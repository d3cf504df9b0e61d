#!/usr/bin/env bash
# Layers: every target includes only what it links, and links only what its layer may depend on
# (scripts/check_layers.py holds the table of allowed dependencies).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/check_layers.py "$PWD"
