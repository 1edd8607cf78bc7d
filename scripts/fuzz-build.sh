#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz (fuzz/README.md says how to run
# them), with compiler warnings as errors: every harness, or the ones named.
#   scripts/fuzz-build.sh              every fuzz/fuzz_<name>
#   scripts/fuzz-build.sh url settings fuzz/fuzz_url and fuzz/fuzz_settings
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/build-jobs.sh
build_jobs
scripts/install-deps.sh --fuzz
if [ ! -f build/fuzz/build.ninja ]; then
  echo "Configuring the fuzz build in build/fuzz…"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_FUZZ=ON \
    -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF -DQUILLO_WERROR=ON >/dev/null
fi
targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("fuzz_$name"); done
else
  mapfile -t targets < <(ninja -C build/fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p')
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "No fuzz harnesses found in build/fuzz" >&2
  exit 1
fi
echo "Building ${#targets[@]} fuzz harnesses with $jobs parallel jobs…"
cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"
