#!/usr/bin/env bash
# Checks that the release build of scripts/run.sh (tests and benchmarks off)
# has quillo-peer beside quillo-web, and that run.sh builds both: the
# README's "Try it with a second device" starts it from there.
set -u
root=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

options=(-DCMAKE_BUILD_TYPE=Release -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF)
configure=$(grep -A1 'cmake -S "$root" -B "$build"' "$root/scripts/run.sh" | tr -d '\\\n')
for option in "${options[@]}"; do
  grep -qF -- "$option" <<<"$configure" || fail "scripts/run.sh configures without $option: $configure"
done
build_line=$(grep -E '^cmake --build "\$build"' "$root/scripts/run.sh")
for target in quillo-web quillo-peer; do
  grep -qE -- "--target( [a-z-]+)* $target( |$)" <<<"$build_line" || fail "scripts/run.sh does not build $target: $build_line"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if cmake -S "$root" -B "$scratch" -G Ninja "${options[@]}" >"$scratch/configure.log" 2>&1; then
  targets=$(ninja -C "$scratch" -t targets all)
  for target in quillo-web quillo-peer; do
    grep -q "^app-web/$target:" <<<"$targets" || fail "the release build has no target $target"
  done
else
  cat "$scratch/configure.log"
  fail "the release build does not configure"
fi

[ "$failures" -eq 0 ] || exit 1
echo "release build targets checked"
