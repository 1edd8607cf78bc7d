#!/usr/bin/env bash
# Installs what is missing (the test tools too), builds everything with internal checks on and
# compiler warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/build-jobs.sh
build_jobs
scripts/install-deps.sh --test
# Once configured, ninja re-runs CMake by itself when a CMakeLists.txt changes; a build
# folder configured without warnings as errors is configured again.
if [ ! -f build/test/build.ninja ] || ! grep -q '^QUILLO_WERROR:BOOL=ON$' build/test/CMakeCache.txt; then
  echo "Configuring the test build in build/test…"
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_ASSERTIONS=ON -DQUILLO_WERROR=ON >/dev/null
  echo "Building everything with $jobs parallel jobs (the first build takes about an hour on 2 cores; QUILLO_JOBS=N sets fewer)…"
fi
cmake --build build/test -j "$jobs"
echo "Running the tests…"
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 300
