#!/usr/bin/env bash
# tilepack against the dgemm of OpenBLAS and of BLIS on the same matrices,
# beside the machine's measured peak, on every kernel path of tilepack that
# this CPU runs and for both timed calls: one mmbench sweep, then its table
# of median GFLOP/s with the slowest and fastest run, the ratio of
# tilepack's best path to the faster library and the verdict, ahead, level
# or behind, from the two's ratio round by round (mmbench libraries). mmbench
# interleaves the runs of every configuration round by round, repeats them
# to a confidence interval, validates each path and call, and records all of
# it in a results folder (OUT).
#
# usage: bench/tilepack_vs_libraries.sh [build-dir]     (default build/release)
#
# Settings from the environment:
#   SIZES    matrix sizes (default "256 512 1000 2048 3000 4096")
#   TEAMS    team sizes (default: 1, 2, 4, the largest odd count below all
#            the CPUs this process may use, and all of them)
#   REPEATS  counted runs of each configuration, at least (default 7)
#   PATHS    tilepack kernel paths (default: every path this CPU runs)
#   CALLS    which call is timed (default "first repeat"): first, the one
#            product of a program that multiplies once (tilepack's own);
#            repeat, a second product on the same, warm matrices (the
#            libraries' own)
#   LOCK     a file each run holds with flock(1), so that others may measure
#            between runs (default none; not the lock this script runs under)
#   BIND     mmbench's --bind: close (its default), spread or none
#   OUT      the results folder, new or empty (default
#            mmbench-results/tilepack-vs-libraries-<date-time>)
#
# mmbench runs OpenBLAS and BLIS with their own team variables
# (OPENBLAS_NUM_THREADS, BLIS_NUM_THREADS), without OPENBLAS_CORETYPE,
# OPENBLAS_L2_SIZE and BLIS_ARCH_TYPE, so that each picks its kernels for the
# machine it finds; where BLIS falls back to its generic kernels on a CPU
# with AVX-512F, it forces its AVX-512 ones with BLIS_ARCH_TYPE, and the
# table's first paragraph says which ran.

set -euo pipefail

build=${1:-build/release}
mmbench=$build/mmbench/mmbench
tilepack=$build/tilepack/tilepack
for program in "$mmbench" "$tilepack"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: build first" >&2
    exit 1
  fi
done

all=$(nproc)
odd=$(( all % 2 ? all - 2 : all - 1 ))
default_teams=$(printf '%s\n' 1 2 4 "$odd" "$all" | awk -v all="$all" '$1 >= 1 && $1 <= all && !seen[$1]++' |
  tr '\n' ' ')

if [[ -n ${PATHS:-} ]]; then
  paths=$PATHS
else
  paths=
  for path in baseline avx2 avx512; do
    if TILEPACK_KERNEL=$path OMP_NUM_THREADS=1 "$tilepack" 8 > /dev/null 2>&1; then
      paths+=" $path"
    fi
  done
fi

case ${CALLS:-first repeat} in
  first) calls=first ;;
  repeat) calls=repeat ;;
  "first repeat" | "repeat first") calls=both ;;
  *) echo "CALLS: '$CALLS' is none of first, repeat and \"first repeat\"" >&2; exit 1 ;;
esac

# "a b  c" as "a,b,c", mmbench's lists.
list() {
  local words IFS=' '
  read -r -a words <<< "$1"
  IFS=,
  echo "${words[*]}"
}

args=(run --programs tilepack --blis auto --sizes "$(list "${SIZES:-256 512 1000 2048 3000 4096}")"
      --threads "$(list "${TEAMS:-$default_teams}")" --repeat "${REPEATS:-7}"
      --tilepack-paths "$(list "$paths")" --timed-call "$calls")
[[ -n ${BIND:-} ]] && args+=(--bind "$BIND")
# mmbench's templates take '...' as one word, so a path with blanks holds.
[[ -n ${LOCK:-} ]] && args+=(--launcher "flock '$LOCK'")

out=${OUT:-mmbench-results/tilepack-vs-libraries-$(date +%Y%m%d-%H%M%S)}
args+=(--out "$out")

# mmbench's summary goes to standard error: standard output is the table's.
# A failed run (status 1) is in the table as such, and the status says so.
status=0
"$mmbench" "${args[@]}" >&2 || status=$?
if (( status <= 1 )); then
  "$mmbench" libraries "$out"
fi
exit "$status"
