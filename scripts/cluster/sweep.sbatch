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
set -euo pipefail
sweep=(--sizes 8192 --numblocks 32,64 --ranks 1x32,4x8,8x8,16x8 --check-size 256)
if (($#)); then
  sweep=("$@")
fi
exec scripts/cluster/sweep.sh "${sweep[@]}" --out "$SLURM_SUBMIT_DIR/mmbench-results/tilemesh-$SLURM_JOB_ID"
