#!/usr/bin/env bash
# tilemesh against tilegrid on the same total of cores, as an mmbench sweep:
# for each process count P, tilemesh (plain and packed) runs P processes of
# T = CPUS / P threads, each process bound to T cores of its own, and
# tilegrid one process of CPUS threads; ScaLAPACK's pdgemm runs on the same
# shapes when it is built. mmbench interleaves the runs, repeats them to a
# tight median, checks the dumps and records the slowest process's split of
# the timed span into broadcasts, waits and block products.
#
# usage: bench/tilemesh_vs_tilegrid.sh [build-dir] [mmbench options...]   (default build/release)
#
# Settings from the environment:
#   SIZE       matrix size (default 2048)
#   NUMBLOCKS  block count (default 16)
#   CPUS       cores to use (default: all usable, nproc)
#   PROCESSES  process counts (default "2 4 CPUS")
#
# As root, Open MPI needs OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1.

set -euo pipefail

build=${1:-build/release}
shift $(($# > 0 ? 1 : 0))
cpus=${CPUS:-$(nproc)}
ranks=()
for processes in ${PROCESSES:-2 4 $cpus}; do
  ranks+=("${processes}x$((cpus / processes))")
done

exec "$build/mmbench/mmbench" --programs tilegrid,tilemesh,tilemesh-packed \
  --sizes "${SIZE:-2048}" --numblocks "${NUMBLOCKS:-16}" --threads "$cpus" \
  --ranks "$(IFS=,; echo "${ranks[*]}")" --peak off "$@"
