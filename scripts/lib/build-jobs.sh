# Sourced by scripts/run.sh and scripts/test.sh: how many jobs a build and a
# test run start at once. QUILLO_JOBS sets it (a whole number from 1); without
# it, one per processor.

# build_jobs: sets the variable jobs, or prints why not and returns 1.
build_jobs() {
  jobs=${QUILLO_JOBS:-}
  if [ -z "$jobs" ]; then
    jobs=$(nproc)
    return 0
  fi
  if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "QUILLO_JOBS must be a whole number from 1, not '$jobs'" >&2
    return 1
  fi
}
