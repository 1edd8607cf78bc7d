#!/usr/bin/env bash
# Installs what building and running the server needs when missing (no test tools), builds a
# release build (the server and quillo-peer) and starts the server in the foreground. Extra arguments go to the server and
# replace the defaults below.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
source "$root/scripts/lib/server-arguments.sh"
source "$root/scripts/lib/build-jobs.sh"
build_jobs

"$root/scripts/install-deps.sh"

# Once configured, ninja re-runs CMake by itself when a CMakeLists.txt changes.
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring the release build in $build…"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF >/dev/null
fi
if [ ! -x "$build/app-web/quillo-web" ] || [ ! -x "$build/app-web/quillo-peer" ]; then
  echo "Building with $jobs parallel jobs (the first build takes about 20 minutes on 2 cores; QUILLO_JOBS=N sets fewer)…"
fi
# The server, and quillo-peer, a second device to try it with (README, "Try it with a second device").
cmake --build "$build" --target quillo-web quillo-peer -j "$jobs"

server_arguments "$root/app-web/public" 127.0.0.1:8080 "$@"
echo "Starting the server (stop it with Ctrl-C): quillo-web ${server_args[*]}"
exec "$build/app-web/quillo-web" "${server_args[@]}"
