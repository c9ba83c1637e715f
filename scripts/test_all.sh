#!/usr/bin/env bash
# The project's whole test run, as CI runs it: the optimised build and its
# tests, the whole suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, the fuzz target's
# corpus replay and a bounded fuzzing run. Stops at the first failing step.
# Afterwards scripts/robustness_report.sh turns the results into the
# robustness table of docs/robustness.md.
#
#   FUZZ_SECONDS  CPU seconds of fuzzing (default 60), spent by two workers at
#                 once (libFuzzer's fork mode), so half as long on the clock
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-60}
summary=()

print_summary() {
  echo
  echo "==== summary"
  printf '  %s\n' "${summary[@]}"
}

step() {
  local name=$1
  shift
  local started=$SECONDS
  echo
  echo "==== $name: $*"
  if "$@"; then
    summary+=("passed  $name ($((SECONDS - started)) s)")
  else
    summary+=("FAILED  $name ($((SECONDS - started)) s)")
    print_summary
    exit 1
  fi
}

# New inputs go to a scratch corpus in the build tree, so the committed
# seeds stay as they are; the seeds are read as a second corpus.
fuzz_run() {
  local scratch=build/fuzz/corpus
  local log=build/fuzz/fuzz-run.log
  mkdir -p "$scratch"
  # Rounded up: libFuzzer takes a limit of 0 for none, so FUZZ_SECONDS=1
  # must not become one.
  if build/fuzz/fuzz/numparse_fuzz -fork=2 -max_total_time="$(((fuzz_seconds + 1) / 2))" \
      -artifact_prefix=build/fuzz/ "$scratch" fuzz/corpus > "$log" 2>&1; then
    grep -E '^#[0-9]+:' "$log" | tail -n 1
  else
    tail -n 40 "$log"
    return 1
  fi
}

# A preset's workflow (configure, build, test), with jobs for the CPUs this
# process may use, as the build presets fix none: a build job each,
# and two tests each and six more, since the MPI cases spend most of their
# time waiting for mpiexec to start and end its processes and the progress
# tests wait on mmbench's clock: on 2 CPUs the release tests took 93 s with
# 4 jobs, 69 s with 8 and 55 s with 12.
cpus=$(nproc)
# The tests a step skipped are listed after it with their reasons, which
# ctest's own output leaves out.
workflow() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$cpus" &&
    ctest --preset "$1" -j "$((2 * cpus + 6))" && bash scripts/skipped_tests.sh "build/$1"
}

step "release build and tests" workflow release
step "AddressSanitizer + UndefinedBehaviorSanitizer" workflow asan
step "ThreadSanitizer" workflow tsan
step "fuzz target and corpus replay" workflow fuzz
step "fuzzing for ${fuzz_seconds} CPU s" fuzz_run
step "robustness table" bash scripts/robustness_report.sh
print_summary
