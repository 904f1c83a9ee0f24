#!/usr/bin/env bash
# Runs clang-tidy (with .clang-tidy) and cppcheck over the program's sources.
# Findings placed in system headers (the analyzer's view of Qt's own slot
# objects) are not ours and are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || cmake --preset default >/dev/null
run-clang-tidy -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option "$(pwd)/(app|db|run|sync|registry|ui|util)/" 2>/dev/null \
  | grep -E 'warning:|error:' | grep -v '/usr/include/' | sort -u || true
cppcheck --quiet --enable=warning,performance,portability --std=c++20 --inline-suppr \
  --suppress=missingIncludeSystem -I . app db run sync registry ui util 2>&1 || true
