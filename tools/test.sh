#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: once in the normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# SU_SKIP_ASAN=1 leaves the sanitizer pass out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
cmake --preset default >/dev/null
cmake --build build -j"$jobs"
ctest --preset default -j"$jobs"
if [ "${SU_SKIP_ASAN:-0}" != 1 ]; then
  cmake --preset asan >/dev/null
  cmake --build build-asan -j"$jobs"
  ctest --preset asan -j"$jobs"
fi
