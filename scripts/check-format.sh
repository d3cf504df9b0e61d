#!/usr/bin/env bash
# Lint: every C++ file of the project follows .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
