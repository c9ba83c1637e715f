#!/usr/bin/env bash
# tilemesh against tilegrid on the same total of cores: for each process
# count P, tilemesh runs P processes of T = CPUS / P threads (each process
# bound to T cores of its own) and tilegrid one process of P * T threads,
# their repeats interleaved so that a change in the machine's load hits both
# alike. Prints the median seconds of each, their ratio, and the medians of
# tilemesh's own breakdown (TILEMESH_BREAKDOWN) of the timed span into
# broadcasts and block products, for its slowest process and on average.
#
# usage: bench/tilemesh_vs_tilegrid.sh [build-dir]     (default build/release)
#
# Settings from the environment:
#   SIZE       matrix size (default 2048)
#   NUMBLOCKS  block count (default 16)
#   CPUS       cores to use (default: all usable, nproc)
#   PROCESSES  process counts (default "2 4 CPUS")
#   REPEATS    runs of each program per process count (default 5)
#
# As root, Open MPI needs OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1.

set -euo pipefail

build=${1:-build/release}
tilemesh=$build/tilemesh/tilemesh
tilegrid=$build/tilegrid/tilegrid
for program in "$tilemesh" "$tilegrid"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: build first (tilemesh needs MPI)" >&2
    exit 1
  fi
done

size=${SIZE:-2048}
numblocks=${NUMBLOCKS:-16}
cpus=${CPUS:-$(nproc)}
processes=${PROCESSES:-2 4 $cpus}
repeats=${REPEATS:-5}

seconds_of() { sed -n 's/.*time for multiplication = //p'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

run_tilegrid() {
  OMP_NUM_THREADS=$1 OMP_PROC_BIND=close OMP_PLACES=cores OMP_DYNAMIC=false \
    "$tilegrid" "$size" "$numblocks" | seconds_of
}

# Prints "seconds comm_slowest comm_mean products_slowest products_mean".
run_tilemesh() {
  local p=$1 t=$2 log
  log=$(mktemp)
  OMP_NUM_THREADS=$t OMP_PROC_BIND=close OMP_PLACES=cores OMP_DYNAMIC=false TILEMESH_BREAKDOWN=1 \
    mpirun -q -np "$p" --map-by "slot:PE=$t" --bind-to core \
    -x OMP_NUM_THREADS -x OMP_PROC_BIND -x OMP_PLACES -x OMP_DYNAMIC -x TILEMESH_BREAKDOWN \
    "$tilemesh" "$size" "$numblocks" > "$log.out" 2> "$log"
  printf '%s ' "$(seconds_of < "$log.out")"
  sed -n -E 's/^Communication: ([^ ]+) s slowest process, ([^ ]+) s mean; block products: ([^ ]+) s slowest process, ([^ ]+) s mean$/\1 \2 \3 \4/p' "$log"
  rm -f "$log" "$log.out"
}

echo "size $size, numblocks $numblocks, $cpus CPUs; median of $repeats interleaved runs"
echo
echo "| processes x threads | tilegrid threads | tilegrid s | tilemesh s | tilemesh / tilegrid | broadcasts s (slowest, mean) | block products s (slowest, mean) |"
echo "|---|--:|--:|--:|--:|--:|--:|"
for p in $processes; do
  t=$((cpus / p))
  ((t >= 1)) || { echo "skipping $p processes: more than $cpus CPUs" >&2; continue; }
  grid_times=() mesh_rows=()
  for ((r = 0; r < repeats; r++)); do
    grid_times+=("$(run_tilegrid $((p * t)))")
    mesh_rows+=("$(run_tilemesh "$p" "$t")")
  done
  grid=$(printf '%s\n' "${grid_times[@]}" | median)
  column() { printf '%s\n' "${mesh_rows[@]}" | awk -v c="$1" '{ print $c }' | median; }
  mesh=$(column 1)
  echo "| $p x $t | $((p * t)) | $grid | $mesh | $(ratio "$mesh" "$grid") | $(column 2), $(column 3) | $(column 4), $(column 5) |"
done
