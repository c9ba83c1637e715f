#!/bin/bash
#SBATCH --job-name=tilemesh-sweep
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=4
#SBATCH --cpus-per-task=8
#SBATCH --exclusive
#SBATCH --time=02:00:00
# 4 nodes x 32 cores, submitted from the checkout's top folder:
#
#   sbatch scripts/cluster/sweep.sbatch
#
# Arguments after the script's name replace the sweep below, and sbatch's own
# options the lines above (another cluster's shapes and sizes). The results go
# to mmbench-results/tilemesh-<job id> in the folder sbatch was called from;
# the dumps of the check runs are written by process 0 wherever it runs, so
# keep that folder on a file system every node sees.
#
# The default sweep: both kernels at two sizes; one node's 32 cores (1x32,
# the packed kernel's pool), then all 4 nodes with one process a node
# (4x32), two (8x16) and four (16x8), so that the path between the nodes
# is set against the one-node time on the same kind of cores. The model of
# what the network costs is in docs/design.md (the between-node section).
set -euo pipefail
sweep=(--programs tilemesh,tilemesh-packed --sizes 8192,16384 --numblocks 32,64
       --ranks 1x32,4x32,8x16,16x8 --check-size 256)
if (($#)); then
  sweep=("$@")
fi
exec scripts/cluster/sweep.sh "${sweep[@]}" --out "$SLURM_SUBMIT_DIR/mmbench-results/tilemesh-$SLURM_JOB_ID"
