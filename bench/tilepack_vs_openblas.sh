#!/usr/bin/env bash
# Median GFLOP/s of tilepack, of tilegrid at its best block count and of
# OpenBLAS's dgemm on the same matrices, run side by side: for every size and
# team, the repeats of the three programs are interleaved so that a change in
# the machine's load hits all of them alike.
#
# usage: bench/tilepack_vs_openblas.sh [build-dir]     (default build/release)
#
# Settings from the environment:
#   SIZES             matrix sizes (default "1024 2048 4096")
#   TEAMS             team sizes (default "1 <all cores>")
#   REPEATS           runs of tilepack and of OpenBLAS per cell (default 5)
#   TILEGRID_REPEATS  runs of tilegrid per cell (default 3)
#   TILEGRID_BUDGET   seconds a cell of tilegrid may take (default 60)
#
# tilegrid is two orders of magnitude slower, so it is treated differently:
# its block edge (16, 32, 64 or 128) is chosen once per team, by one run of
# each at the first size, and then used at every size; at a larger size its
# time is estimated from the previous size's median (times the cube of the
# size ratio), its repeats are cut so that the cell stays within the budget,
# and the cell is skipped when even one run would not fit.
# OpenBLAS runs with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE removed from its
# environment, so that it picks its kernels for the machine it finds.

set -euo pipefail

build=${1:-build/release}
tilepack=$build/tilepack/tilepack
tilegrid=$build/tilegrid/tilegrid
reference=$build/bench/openblas_reference
for program in "$tilepack" "$tilegrid" "$reference"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: build first (the reference needs libopenblas-dev)" >&2
    exit 1
  fi
done

sizes=${SIZES:-1024 2048 4096}
teams=${TEAMS:-1 $(nproc)}
repeats=${REPEATS:-5}
tilegrid_repeats=${TILEGRID_REPEATS:-3}
tilegrid_budget=${TILEGRID_BUDGET:-60}

seconds_of() { sed -n 's/.*time for multiplication = //p'; }

run_tilepack() { OMP_NUM_THREADS=$1 "$tilepack" "$2" | seconds_of; }
run_tilegrid() { OMP_NUM_THREADS=$1 "$tilegrid" "$2" "$3" | seconds_of; }
run_reference() {
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS="$1" OPENBLAS_NUM_THREADS="$1" \
    "$reference" "$2"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
gflops() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", 2 * n * n * n / t / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

core=$(run_reference 1 8 | sed -n 's/^OpenBLAS dgemm (core \(.*\)),.*/\1/p')
echo "OpenBLAS core type: $core (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset for its runs)"
echo "median of $repeats runs (tilegrid: up to $tilegrid_repeats, budget ${tilegrid_budget}s per cell)"
echo
printf '%7s %6s %10s %10s %10s %9s %9s  %s\n' threads size tilepack OpenBLAS tilegrid \
  tp/OpenBLAS tp/tgrid "tilegrid numblocks, runs"

first_size=${sizes%% *}
for team in $teams; do
  best_edge=0
  best_time=
  for edge in 16 32 64 128; do
    (( first_size % edge == 0 )) || continue
    t=$(run_tilegrid "$team" "$first_size" $((first_size / edge)))
    if [[ -z $best_time ]] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then
      best_time=$t
      best_edge=$edge
    fi
  done

  previous_size=
  previous_tilegrid=
  for n in $sizes; do
    runs=$tilegrid_repeats
    if [[ -n $previous_tilegrid ]]; then
      estimate=$(awk -v t="$previous_tilegrid" -v a="$n" -v b="$previous_size" \
        'BEGIN { printf "%.1f", t * (a / b) ^ 3 }')
      runs=$(awk -v e="$estimate" -v b="$tilegrid_budget" -v r="$runs" \
        'BEGIN { k = int(b / e); print (k < r) ? k : r }')
    fi
    (( n % best_edge == 0 )) || runs=0
    numblocks=$((n / best_edge))

    tp_times=()
    ref_times=()
    grid_times=()
    for ((r = 0; r < repeats; ++r)); do
      tp_times+=("$(run_tilepack "$team" "$n")")
      ref_times+=("$(run_reference "$team" "$n" | seconds_of)")
      if ((r < runs)); then
        grid_times+=("$(run_tilegrid "$team" "$n" "$numblocks")")
      fi
    done

    tp=$(gflops "$n" "$(printf '%s\n' "${tp_times[@]}" | median)")
    ref=$(gflops "$n" "$(printf '%s\n' "${ref_times[@]}" | median)")
    if ((runs > 0)); then
      previous_tilegrid=$(printf '%s\n' "${grid_times[@]}" | median)
      grid=$(gflops "$n" "$previous_tilegrid")
      grid_ratio=$(ratio "$tp" "$grid")
      grid_note="$numblocks, $runs"
    else
      previous_tilegrid=
      grid="-"
      grid_ratio="-"
      grid_note="skipped: estimated ${estimate}s per run"
    fi
    previous_size=$n
    printf '%7s %6s %10s %10s %10s %9s %9s  %s\n' "$team" "$n" "$tp" "$ref" "$grid" \
      "$(ratio "$tp" "$ref")" "$grid_ratio" "$grid_note"
  done
done
echo "(GFLOP/s = 2 size^3 / median seconds / 1e9)"
