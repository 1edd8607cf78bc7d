#!/usr/bin/env bash
# Installs what is missing, builds everything with internal checks on and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_ASSERTIONS=ON -DQUILLO_QUICK_TESTS=OFF >/dev/null
cmake --build build/test -j "$jobs"
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 300
