#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts the server in the
# foreground. Extra arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target quillo-web
exec build/release/app-web/quillo-web --public-dir app-web/public --bind-address 127.0.0.1:8080 "$@"
