#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, to try sweep.sh and sweep.sbatch
# before a real cluster: munged, slurmctld and slurmd as root, on free ports,
# with their configuration, key, state and logs in DIR (new or empty). Once
# the node is idle it writes DIR/ready, prints the line to give the Slurm
# commands the cluster, and waits; Ctrl-C (or SIGTERM) cancels the cluster's
# jobs and stops the daemons, which also end should this script be killed.
#
#   scripts/cluster/one-node-slurm.sh DIR [CORES]     (CORES: the node's, default 2)
#
# (munged wants the folders above DIR open to all: /tmp/onenode will do.)
#
# then, in another shell, from the checkout's top folder:
#
#   export SLURM_CONF=DIR/slurm.conf
#   salloc --nodes=1 --ntasks=2 scripts/cluster/sweep.sh --sizes 256 --numblocks 4 --ranks 1x2,2x1
#
# Refused with status 77 and the reason on standard error where it cannot
# run: not root (slurmd starts a job's processes as the job's user), Debian's
# slurm-wlm or munge missing, fewer CPUs than CORES, a daemon that does not
# start (the end of its log is printed), or a Slurm without the PMIx plugin
# that sweep.sh's srun --mpi=pmix needs. The tests (tests/cluster) start
# their cluster with this script.
set -uo pipefail

readonly kRefused=77
readonly kStartSeconds=20

refuse() {
  echo "one-node-slurm.sh: $*" >&2
  exit "$kRefused"
}

dir=${1:?usage: one-node-slurm.sh DIR [CORES]}
cores=${2:-2}
[[ $cores =~ ^[1-9][0-9]*$ ]] || { echo "one-node-slurm.sh: CORES must be a whole number" >&2; exit 2; }

# The daemons live in sbin, which a user's PATH may lack.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin

((EUID == 0)) || refuse "needs root: slurmd starts a job's processes as the job's user"
for program in munged slurmctld slurmd scontrol sinfo squeue scancel srun salloc sbatch setpriv; do
  command -v "$program" > /dev/null || refuse "no $program here: install Debian's slurm-wlm and munge"
done
(($(nproc --all) >= cores)) || refuse "the node offers $cores cores, more than this machine has"
mkdir -p "$dir" || refuse "cannot create $dir"
dir=$(cd "$dir" && pwd)
[[ -z $(ls -A "$dir") ]] || { echo "one-node-slurm.sh: $dir is not empty" >&2; exit 2; }

host=$(hostname)
# Two ports nothing listens on at the time of asking, for slurmctld and slurmd.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("", 0))
print(*(x.getsockname()[1] for x in s))') || refuse "no free TCP ports for slurmctld and slurmd"

# munged wants its socket's folder open to all, and its key readable by itself alone.
mkdir -p "$dir"/{munge,key,state,spool,tmp,log}
chmod 0755 "$dir" "$dir/munge" && chmod 0700 "$dir/key" &&
  head -c 128 /dev/urandom > "$dir/key/munge.key" && chmod 0600 "$dir/key/munge.key" ||
  refuse "cannot prepare $dir"

# The controller's and the node's address are given, so the host name need
# not resolve; processes are tracked without cgroups, which a container may refuse.
cat > "$dir/slurm.conf" << EOF || refuse "cannot write $dir/slurm.conf"
ClusterName=onenode
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
TmpFS=$dir/tmp
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SwitchType=switch/none
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
NodeName=$host NodeAddr=127.0.0.1 Sockets=1 CoresPerSocket=$cores ThreadsPerCore=1 RealMemory=256 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
: > "$dir/plugstack.conf"
export SLURM_CONF=$dir/slurm.conf
# Open MPI's session folders stay in the cluster's folder.
export TMPDIR=$dir/tmp

daemons=()  # process ids, in the order started

# Jobs left are cancelled by id, so that no job step outlives the daemons;
# then the daemons stop, the last started first.
stop_cluster() {
  trap - EXIT INT TERM HUP
  rm -f "$dir/ready"
  if ((${#daemons[@]} == 3)); then
    for _ in $(seq 50); do
      jobs=$(timeout 5 squeue --noheader --format=%i 2> /dev/null) || break
      [[ -z $jobs ]] && break
      # shellcheck disable=SC2086
      timeout 5 scancel $jobs 2> /dev/null
      sleep 0.2
    done
  fi
  for ((i = ${#daemons[@]} - 1; i >= 0; --i)); do
    kill -TERM "${daemons[i]}" 2> /dev/null
    for _ in $(seq 50); do kill -0 "${daemons[i]}" 2> /dev/null || break; sleep 0.1; done
    kill -KILL "${daemons[i]}" 2> /dev/null
  done
  wait 2> /dev/null
}
trap 'stop_cluster; exit 0' INT TERM HUP
trap stop_cluster EXIT

# start_daemon NAME LOG READY-COMMAND ARGS...: NAME in the foreground of a
# child that dies with this script, ready once READY-COMMAND succeeds.
start_daemon() {
  local name=$1 log=$2 ready=$3
  shift 3
  setpriv --pdeathsig TERM "$name" "$@" > "$dir/log/$name.out" 2>&1 &
  daemons+=($!)
  for _ in $(seq $((kStartSeconds * 10))); do
    if ! kill -0 "$!" 2> /dev/null; then
      refuse "$name ended at start; the last lines of its log:
$(tail -n 12 "$log" 2> /dev/null || tail -n 12 "$dir/log/$name.out")"
    fi
    eval "$ready" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  refuse "$name was not ready within $kStartSeconds s; the last lines of its log:
$(tail -n 12 "$log" 2> /dev/null)"
}

start_daemon munged "$dir/log/munged.log" '[[ -S $dir/munge/munge.socket ]]' \
  --foreground --socket="$dir/munge/munge.socket" --key-file="$dir/key/munge.key" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
  --seed-file="$dir/munge/munged.seed"
start_daemon slurmctld "$dir/log/slurmctld.log" 'timeout 10 scontrol ping' -D -f "$SLURM_CONF"
start_daemon slurmd "$dir/log/slurmd.log" \
  '[[ $(timeout 10 sinfo --noheader --format=%T) == idle ]]' -D -f "$SLURM_CONF" -N "$host"
plugins=$(timeout 10 srun --mpi=list 2>&1)
[[ $plugins == *pmix* ]] || refuse "this Slurm has no PMIx plugin; srun --mpi=list says:
$plugins"

: > "$dir/ready"
echo "one-node Slurm cluster of $cores cores on $host is up; give its commands"
echo "  export SLURM_CONF=$SLURM_CONF"
echo "Ctrl-C stops it."
while :; do sleep 1; done
