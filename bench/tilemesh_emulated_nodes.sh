#!/usr/bin/env bash
# tilemesh (packed) against ScaLAPACK's pdgemm on emulated nodes of this
# machine (scripts/nodes/emulated-mpirun), and against tilemesh's own time
# on the same cores as one node, in interleaved rounds: every round runs
# each configuration once, in the same order, so that a drift of the
# machine touches all alike. Prints a table of medians (with the lowest
# and highest time) and, for tilemesh, the median split of the slowest
# process into broadcasts, waits and block products.
#
# usage: bench/tilemesh_emulated_nodes.sh [build-dir]   (default build/release)
#
# Settings from the environment:
#   CPUS        the CPUs of the nodes (default: those this script may use)
#   NODES       emulated nodes (default 2); each gets an equal run of CPUS
#   SIZES       matrix sizes (default "2048 4096")
#   NUMBLOCKS   tilemesh's block count (default 16)
#   SHAPES      process shapes PxT (default: one process a core and one a node)
#   TRANSPORTS  "shm tcp" (default): between the nodes over TCP either way,
#               within a node over shared memory or TCP
#   ROUNDS      rounds (default 5)
#   LOG         where every run's output goes (default: a temporary file)
#   LINK        the nodes joined by a link of this rate (emulated-mpirun
#               --link, e.g. 10gbit; as root) instead of the loopback
#   OTHER       another tilemesh binary (an earlier build) run beside it on
#               the emulated nodes, as "other"
#
# Each process is bound to T CPUs of its own (OMP_PLACES=cores,
# OMP_PROC_BIND=close). OPENBLAS_CORETYPE is removed so that OpenBLAS picks
# this CPU's kernels for ScaLAPACK. As root, Open MPI needs
# OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1.
set -euo pipefail

build=${1:-build/release}
here=$(cd "$(dirname "$0")/.." && pwd)
emulated=$here/scripts/nodes/emulated-mpirun
cpus=${CPUS:-$(taskset -cp $$ | sed 's/.*: //')}
nodes=${NODES:-2}
sizes=${SIZES:-2048 4096}
numblocks=${NUMBLOCKS:-16}
transports=${TRANSPORTS:-shm tcp}
rounds=${ROUNDS:-5}
log=${LOG:-$(mktemp /tmp/tilemesh-emulated.XXXXXX)}
unset OPENBLAS_CORETYPE

count=$(taskset -c "$cpus" nproc)
shapes=${SHAPES:-"${count}x1 ${nodes}x$((count / nodes))"}
export OMP_PROC_BIND=close OMP_PLACES=cores OMP_DYNAMIC=false
forwarded=(-x OMP_NUM_THREADS -x OMP_PROC_BIND -x OMP_PLACES -x OMP_DYNAMIC -x TILEMESH_KERNEL
           -x TILEMESH_BREAKDOWN)

# A rankfile of one node: process r on the r-th run of T of the CPUs.
one_node_rankfile() {
  local processes=$1 threads=$2 file=$3 list
  list=($(taskset -c "$cpus" sh -c 'taskset -cp $$' | sed 's/.*: //' | tr ',' '\n' |
          awk -F- '{ if (NF == 2) for (c = $1; c <= $2; ++c) print c; else print $1 }'))
  : > "$file"
  for ((r = 0; r < processes; ++r)); do
    echo "rank $r=localhost slot=$(IFS=,; echo "${list[*]:r*threads:threads}")" >> "$file"
  done
}

rankfiles=$(mktemp -d)
trap 'rm -rf "$rankfiles"' EXIT

# The configurations: "label|command ...", the command's time on the
# second report line.
configs=()
for size in $sizes; do
  for shape in $shapes; do
    p=${shape%x*}
    t=${shape#*x}
    one_node_rankfile "$p" "$t" "$rankfiles/$shape"
    configs+=("$size $shape tilemesh one node|env OMP_NUM_THREADS=$t TILEMESH_KERNEL=packed TILEMESH_BREAKDOWN=each mpirun -q -np $p --rankfile $rankfiles/$shape ${forwarded[*]} $build/tilemesh/tilemesh $size $numblocks")
    for transport in $transports; do
      flag=${LINK:+--link $LINK}
      [[ $transport == tcp ]] && flag="$flag --tcp"
      configs+=("$size $shape tilemesh $nodes nodes $transport|env OMP_NUM_THREADS=$t TILEMESH_KERNEL=packed TILEMESH_BREAKDOWN=each $emulated --nodes $nodes --cpus $cpus --bind core $flag -q -np $p ${forwarded[*]} $build/tilemesh/tilemesh $size $numblocks")
      if [[ -n ${OTHER:-} ]]; then
        configs+=("$size $shape other $nodes nodes $transport|env OMP_NUM_THREADS=$t TILEMESH_KERNEL=packed TILEMESH_BREAKDOWN=each $emulated --nodes $nodes --cpus $cpus --bind core $flag -q -np $p ${forwarded[*]} $OTHER $size $numblocks")
      fi
      configs+=("$size $shape pdgemm $nodes nodes $transport|env OMP_NUM_THREADS=$t $emulated --nodes $nodes --cpus $cpus --bind core $flag -q -np $p ${forwarded[*]} $build/references/scalapack_reference $size")
    done
  done
done

echo "# $(date -u +%FT%TZ) $(git -C "$here" rev-parse --short HEAD) cpus $cpus nodes $nodes rounds $rounds link ${LINK:-loopback}" >> "$log"
for ((round = 1; round <= rounds; ++round)); do
  for config in "${configs[@]}"; do
    label=${config%%|*}
    command=${config#*|}
    output=$($command 2>&1) || { echo "failed: $label"; echo "$output"; exit 1; }
    seconds=$(echo "$output" | sed -n 's/.*time for multiplication = //p')
    split=$(echo "$output" | sed -n 's/^Slowest process [0-9]*: broadcasts \(.*\) s, waits \(.*\) s, block products \(.*\) s$/\1 \2 \3/p')
    echo "run|$round|$label|$seconds|$split" >> "$log"
    echo "$output" | sed "s/^/  $round $label: /" >> "$log"
  done
done

# Medians over the rounds, in the order of the configurations.
grep "^run|" "$log" | awk -F'|' -v first="$(grep -c '^run|' "$log")" -v take="$((rounds * ${#configs[@]}))" '
  NR > first - take {
    if (!($3 in n)) order[++labels] = $3
    t[$3, ++n[$3]] = $4
    split($5, s, " ")
    b[$3, n[$3]] = s[1]; w[$3, n[$3]] = s[2]; c[$3, n[$3]] = s[3]
  }
  function median(a, key, k,    v, i, j, x) {
    for (i = 1; i <= k; ++i) v[i] = a[key, i] + 0
    for (i = 2; i <= k; ++i) { x = v[i]; for (j = i - 1; j > 0 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
    return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
  }
  function lowest(a, key, k,    i, m) { m = a[key, 1]; for (i = 2; i <= k; ++i) if (a[key, i] < m) m = a[key, i]; return m }
  function highest(a, key, k,    i, m) { m = a[key, 1]; for (i = 2; i <= k; ++i) if (a[key, i] > m) m = a[key, i]; return m }
  END {
    printf "%-36s %10s %10s %10s   %s\n", "configuration", "median ms", "lowest", "highest", "slowest process: broadcasts / waits / products ms"
    for (i = 1; i <= labels; ++i) {
      key = order[i]; k = n[key]
      split_text = b[key, 1] == "" ? "" : sprintf("%.1f / %.1f / %.1f", 1000 * median(b, key, k), 1000 * median(w, key, k), 1000 * median(c, key, k))
      printf "%-36s %10.1f %10.1f %10.1f   %s\n", key, 1000 * median(t, key, k), 1000 * lowest(t, key, k), 1000 * highest(t, key, k), split_text
    }
  }'
echo "log: $log"
