#!/usr/bin/env bash
# tilepack against OpenBLAS's dgemm on the same matrices, on every kernel
# path of tilepack that this CPU runs: a Markdown table of median GFLOP/s,
# the spread of the runs, and the ratio OpenBLAS time / tilepack time (above
# 1: tilepack is faster). For every size and team the runs of all programs
# are interleaved, so that a change in the machine's load hits all alike.
#
# usage: bench/tilepack_vs_openblas.sh [build-dir]     (default build/release)
#
# Settings from the environment:
#   SIZES    matrix sizes (default "256 512 1000 1024 2048 3000 4096")
#   TEAMS    team sizes (default: 1, all CPUs this process may use, and the
#            largest odd count below that, e.g. "1 15 13" on 15 CPUs)
#   REPEATS  runs of each program per cell (default 5)
#   PATHS    tilepack kernel paths (default: every path this CPU runs)
#   BIND     OMP_PROC_BIND for tilepack (default false; e.g. close, with
#            OMP_PLACES=cores)
#
# A team of T threads is pinned to the first T CPUs this process may use
# (taskset). Within them neither program binds a thread to a CPU by
# default, as OpenBLAS never does: on a machine shared with other work a
# bound thread cannot leave a busy CPU. OpenBLAS runs with
# OPENBLAS_NUM_THREADS=T and with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE
# removed from its environment, so that it picks its kernels for the
# machine it finds.

set -euo pipefail

build=${1:-build/release}
tilepack=$build/tilepack/tilepack
reference=$build/bench/openblas_reference
for program in "$tilepack" "$reference"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: build first (the reference needs libopenblas-dev)" >&2
    exit 1
  fi
done

# The CPUs this process may use, one per line, in ascending order.
usable_cpus() {
  taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ last = (NF > 1) ? $2 : $1; for (c = $1; c <= last; ++c) print c }'
}
mapfile -t cpus < <(usable_cpus)
all=${#cpus[@]}
default_teams="1"
((all > 1)) && default_teams+=" $all"
odd=$(( all % 2 ? all - 2 : all - 1 ))
((odd > 1)) && default_teams+=" $odd"

sizes=${SIZES:-256 512 1000 1024 2048 3000 4096}
teams=${TEAMS:-$default_teams}
repeats=${REPEATS:-5}
bind=${BIND:-false}
if [[ -n ${PATHS:-} ]]; then
  read -r -a paths <<< "$PATHS"
else
  paths=()
  for path in baseline avx2 avx512; do
    if TILEPACK_KERNEL=$path OMP_NUM_THREADS=1 "$tilepack" 8 > /dev/null 2>&1; then
      paths+=("$path")
    fi
  done
fi

pinned_to() { local IFS=,; echo "${cpus[*]:0:$1}"; }
seconds_of() { sed -n 's/.*time for multiplication = //p'; }

run_tilepack() {
  TILEPACK_KERNEL=$3 OMP_NUM_THREADS=$1 OMP_PROC_BIND=$bind OMP_PLACES=cores OMP_DYNAMIC=false \
    taskset -c "$(pinned_to "$1")" "$tilepack" "$2" | seconds_of
}
run_reference() {
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS="$1" OPENBLAS_NUM_THREADS="$1" \
    taskset -c "$(pinned_to "$1")" "$reference" "$2"
}

# Reads seconds, one per line; prints the median and the spread
# (max - min) / median.
median_spread() {
  sort -g | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          print m, (v[NR] - v[1]) / m }'
}
cell() { awk -v n="$1" -v t="$2" -v s="$3" 'BEGIN { printf "%.1f (%.0f%%)", 2 * n * n * n / t / 1e9, 100 * s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
features=$(grep -m 1 -o -w -E 'avx2|avx512f' /proc/cpuinfo | sort -u | tr '\n' ' ' || true)
core=$(run_reference 1 8 | sed -n 's/^OpenBLAS dgemm (core \(.*\)),.*/\1/p')
echo "Machine: ${cpu_model:-unknown CPU}, $all usable CPUs, vector features: ${features:-none of avx2 avx512f}"
echo "tilepack paths: ${paths[*]}; OpenBLAS core type: $core; OMP_PROC_BIND=$bind for tilepack"
echo "GFLOP/s = 2 size^3 / median seconds of $repeats interleaved runs; (spread) = (max - min) / median;"
echo "ratio = OpenBLAS median / tilepack median, above 1: tilepack is faster."
echo

header="| threads | size | OpenBLAS GFLOP/s |"
rule="|--:|--:|--:|"
for path in "${paths[@]}"; do
  header+=" tilepack $path GFLOP/s | ratio $path |"
  rule+="--:|--:|"
done
echo "$header"
echo "$rule"

for team in $teams; do
  for n in $sizes; do
    ref_times=()
    declare -A tp_times=()
    for ((r = 0; r < repeats; ++r)); do
      ref_times+=("$(run_reference "$team" "$n" | seconds_of)")
      for path in "${paths[@]}"; do
        tp_times[$path]+="$(run_tilepack "$team" "$n" "$path") "
      done
    done
    read -r ref_median ref_spread < <(printf '%s\n' "${ref_times[@]}" | median_spread)
    row="| $team | $n | $(cell "$n" "$ref_median" "$ref_spread") |"
    for path in "${paths[@]}"; do
      read -r tp_median tp_spread < <(tr ' ' '\n' <<< "${tp_times[$path]}" | grep . | median_spread)
      row+=" $(cell "$n" "$tp_median" "$tp_spread") | $(ratio "$ref_median" "$tp_median") |"
    done
    echo "$row"
    unset tp_times
  done
done
