#!/usr/bin/env bash
# Checks that scripts/run.sh's package list holds what the build needs and no test tool,
# and that scripts/test.sh's list adds the test tools.
set -u
root="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run_list=$(bash "$root/scripts/install-deps.sh" --list) || fail "install-deps.sh --list failed"
test_list=$(bash "$root/scripts/install-deps.sh" --test --list) || fail "install-deps.sh --test --list failed"

for package in chromium chromium-driver libgtest-dev libgmock-dev libbenchmark-dev libimage-exiftool-perl libxml2-utils \
  curl jq python3; do
  grep -qx "$package" <<<"$run_list" && fail "the run list installs $package"
  grep -qx "$package" <<<"$test_list" || fail "the test list lacks $package"
done
for package in cmake ninja-build libboost1.81-dev libraw-dev libavcodec-dev; do
  grep -qx "$package" <<<"$run_list" || fail "the run list lacks $package"
  grep -qx "$package" <<<"$test_list" || fail "the test list lacks $package"
done
grep -q 'install-deps.sh"$' "$root/scripts/run.sh" || fail "run.sh does not install the run list alone"
grep -q 'install-deps.sh --test$' "$root/scripts/test.sh" || fail "test.sh does not install the test list"
bash "$root/scripts/install-deps.sh" --no-such-flag >/dev/null 2>&1 && fail "an unknown flag was accepted"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "package list checks passed"
