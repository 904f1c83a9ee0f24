#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build build -j"$jobs"
QT_QPA_PLATFORM=offscreen ctest --preset default -j"$jobs"
