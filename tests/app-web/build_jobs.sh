#!/usr/bin/env bash
# Checks how QUILLO_JOBS sets the parallel jobs of scripts/run.sh and scripts/test.sh.
set -u
source "$1/scripts/lib/build-jobs.sh"
failures=0

# QUILLO_JOBS | expected jobs, or "refused"
cases=(
  "|$(nproc)"
  "2|2"
  "16|16"
  "0|refused"
  "-1|refused"
  "two|refused"
  "2 |refused"
)

for entry in "${cases[@]}"; do
  given=${entry%%|*}
  expected=${entry#*|}
  if [ -z "$given" ]; then unset QUILLO_JOBS; else export QUILLO_JOBS="$given"; fi
  if build_jobs 2>/dev/null; then actual=$jobs; else actual=refused; fi
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: QUILLO_JOBS='$given': got '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "build job checks passed"
