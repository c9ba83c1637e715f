#!/bin/bash
# Sweeps tilemesh over process shapes inside a Slurm allocation, srun starting
# the processes of every run. The arguments are mmbench's own (sizes, block
# counts, shapes, --out ...). From the checkout's top folder, after the bench
# build (cmake --preset bench && cmake --build --preset bench):
#
#   salloc --nodes=1 --ntasks=8 scripts/cluster/sweep.sh --sizes 2048 --numblocks 16 --ranks 1x8,2x4,8x1
#
# What srun is told that it does not take from the allocation:
#   --mpi=pmix                 Debian's Open MPI, started by srun, meets its
#                              peers through PMIx; without it every process
#                              stops in MPI_Init ("OPAL ERROR: Unreachable")
#   --cpus-per-task={threads}  since Slurm 22.05 a step no longer inherits the
#                              allocation's --cpus-per-task
#   --exact                    each run gets the cores it asks for, no more
# and mmbench takes shapes of more cores than its own machine has, since srun
# places the processes (--ranks-beyond-cpus).
#
# MMBENCH names another mmbench (default: the bench build's).
set -euo pipefail
exec "${MMBENCH:-build/bench/mmbench/mmbench}" --programs tilemesh --ranks-beyond-cpus \
  --rank-launcher 'srun --mpi=pmix --ntasks={ranks} --cpus-per-task={threads} --cpu-bind=cores --exact' \
  "$@"
