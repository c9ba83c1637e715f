#!/usr/bin/env bash
# tilepack against the dgemm of OpenBLAS and of BLIS on the same matrices,
# beside the machine's measured peak, on every kernel path of tilepack that
# this CPU runs: a Markdown table of median GFLOP/s with the slowest and
# fastest run, and the ratio of tilepack's best path to the faster library
# (above 1: tilepack is faster). For every size, team and timed call the
# runs of all programs are interleaved, so that a change in the machine's
# load hits all alike.
#
# usage: bench/tilepack_vs_libraries.sh [build-dir]     (default build/release)
#
# Settings from the environment:
#   SIZES    matrix sizes (default "256 512 1000 2048 3000 4096")
#   TEAMS    team sizes (default: 1, 2, 4, the largest odd count below all
#            the CPUs this process may use, and all of them)
#   REPEATS  runs of each program per cell (default 7)
#   PATHS    tilepack kernel paths (default: every path this CPU runs)
#   CALLS    which call is timed (default "first repeat"): first, the one
#            product of a program that multiplies once (tilepack's default);
#            repeat, a second product on the same, warm matrices (the
#            references' default, which mmbench records)
#   LOCK     a file to hold with flock(1) while each cell runs (default none)
#   BIND     OMP_PROC_BIND for the OpenMP programs, tilepack and BLIS (default
#            false; e.g. close, with OMP_PLACES=cores)
#
# A team of T threads is pinned to the first T CPUs this process may use
# (taskset). Within them no program binds a thread to a CPU by default, as
# OpenBLAS never does: on a machine shared with other work a bound thread
# cannot leave a busy CPU. OpenBLAS runs with
# OPENBLAS_NUM_THREADS=T and without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE,
# so that it picks its kernels for the machine it finds; BLIS with
# BLIS_NUM_THREADS=T and the kernels its detection picks, except that where
# it falls back to its generic kernels on a CPU with AVX-512F, BLIS_ARCH_TYPE
# forces its AVX-512 ones (the header says which ran).

set -euo pipefail

build=${1:-build/release}
tilepack=$build/tilepack/tilepack
openblas=$build/bench/openblas_reference
blis=$build/bench/blis_reference
peakrate=$build/peakrate/peakrate
for program in "$tilepack" "$openblas" "$peakrate"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: build first (the reference needs libopenblas-dev)" >&2
    exit 1
  fi
done
have_blis=false
[[ -x $blis ]] && have_blis=true

# The CPUs this process may use, one per line, in ascending order.
usable_cpus() {
  taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ last = (NF > 1) ? $2 : $1; for (c = $1; c <= last; ++c) print c }'
}
mapfile -t cpus < <(usable_cpus)
all=${#cpus[@]}
odd=$(( all % 2 ? all - 2 : all - 1 ))
default_teams=$(printf '%s\n' 1 2 4 "$odd" "$all" | awk -v all="$all" '$1 >= 1 && $1 <= all && !seen[$1]++' |
  tr '\n' ' ')

sizes=${SIZES:-256 512 1000 2048 3000 4096}
teams=${TEAMS:-$default_teams}
repeats=${REPEATS:-7}
calls=${CALLS:-first repeat}
lock=${LOCK:-}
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
banner_of() { sed -n "s/^$1 dgemm (\\(kernels\\|core\\) \\(.*\\)),.*/\\2/p"; }

# run_<program> threads size call
run_tilepack() {
  TILEPACK_KERNEL=$4 TILEPACK_TIMED_CALL=$3 OMP_NUM_THREADS=$1 OMP_DYNAMIC=false \
    OMP_PROC_BIND=$bind OMP_PLACES=cores taskset -c "$(pinned_to "$1")" "$tilepack" "$2"
}
run_openblas() {
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE REFERENCE_TIMED_CALL="$3" OMP_NUM_THREADS="$1" \
    OPENBLAS_NUM_THREADS="$1" taskset -c "$(pinned_to "$1")" "$openblas" "$2"
}
blis_forced=()
run_blis() {
  env "${blis_forced[@]}" REFERENCE_TIMED_CALL="$3" OMP_NUM_THREADS="$1" BLIS_NUM_THREADS="$1" \
    OMP_PROC_BIND="$bind" OMP_PLACES=cores taskset -c "$(pinned_to "$1")" "$blis" "$2"
}

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
features=$(grep -m 1 -o -w -E 'avx2|avx512f' /proc/cpuinfo | sort -u | tr '\n' ' ' || true)
openblas_core=$(run_openblas 1 8 repeat | banner_of OpenBLAS)
blis_note="not built (needs libblis-dev)"
if $have_blis; then
  blis_kernels=$(run_blis 1 8 repeat | banner_of BLIS)
  blis_note="kernels $blis_kernels, as BLIS detects them"
  if [[ $blis_kernels == generic && $features == *avx512f* ]]; then
    # BLIS numbers its kernel sets from 0, its AVX-512 one first.
    blis_forced=(BLIS_ARCH_TYPE=0)
    blis_note="kernels $(run_blis 1 8 repeat | banner_of BLIS) forced with BLIS_ARCH_TYPE=0 (it detects generic)"
  fi
fi
echo "Machine: ${cpu_model:-unknown CPU}, $all usable CPUs, vector features: ${features:-none of avx2 avx512f}"
echo "tilepack paths: ${paths[*]}; OpenBLAS core type: $openblas_core; BLIS: $blis_note;"
echo "OMP_PROC_BIND=$bind for tilepack and BLIS"
echo "GFLOP/s = 2 size^3 / median seconds of $repeats interleaved runs, (slowest-fastest run);"
echo "peak: peakrate's separate multiplies and adds on the team's CPUs, best of its spans;"
echo "call: first = the program's one product, repeat = a second product on warm matrices;"
echo "ratio = tilepack's fastest path over the faster library, above 1: tilepack is faster."
echo

programs=(openblas)
$have_blis && programs+=(blis)
for path in "${paths[@]}"; do programs+=("tilepack:$path"); done
header="| threads | size | call | peak |"
rule="|--:|--:|--|--:|"
for program in "${programs[@]}"; do
  header+=" ${program/:/ } |"
  rule+="--:|"
done
echo "$header ratio |"
echo "$rule--:|"

# Reads seconds, one per line; prints the median, the slowest and the fastest.
median_range() {
  sort -g | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          print m, v[NR], v[1] }'
}
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", 2 * n * n * n / t / 1e9 }'; }

# One cell: every program's runs interleaved, then the row.
cell() {
  local team=$1 n=$2 call=$3 program r
  local -A times=()
  local peak
  peak=$(OMP_NUM_THREADS=$team taskset -c "$(pinned_to "$team")" "$peakrate" |
    sed -n 's/.* = \(.*\) GFLOP\/s/\1/p')
  for ((r = 0; r < repeats; ++r)); do
    for program in "${programs[@]}"; do
      case $program in
        tilepack:*) times[$program]+="$(run_tilepack "$team" "$n" "$call" "${program#*:}" | seconds_of) " ;;
        *) times[$program]+="$("run_$program" "$team" "$n" "$call" | seconds_of) " ;;
      esac
    done
  done
  local row="| $team | $n | $call | $(printf '%.1f' "$peak") |" best_library=0 best_tilepack=0
  for program in "${programs[@]}"; do
    read -r median slowest fastest < <(tr ' ' '\n' <<< "${times[$program]}" | grep . | median_range)
    row+=" $(rate "$n" "$median") ($(rate "$n" "$slowest")-$(rate "$n" "$fastest")) |"
    local gflops
    gflops=$(rate "$n" "$median")
    case $program in
      tilepack:*) best_tilepack=$(awk -v a="$best_tilepack" -v b="$gflops" 'BEGIN { print (b > a) ? b : a }') ;;
      *) best_library=$(awk -v a="$best_library" -v b="$gflops" 'BEGIN { print (b > a) ? b : a }') ;;
    esac
  done
  echo "$row $(awk -v a="$best_tilepack" -v b="$best_library" 'BEGIN { printf "%.2f", a / b }') |"
}

for team in $teams; do
  for n in $sizes; do
    for call in $calls; do
      if [[ -n $lock ]]; then
        # The lock is taken per cell, so that others may measure between cells.
        exec {fd}> "$lock"
        flock "$fd"
        cell "$team" "$n" "$call"
        exec {fd}>&-
      else
        cell "$team" "$n" "$call"
      fi
    done
  done
done
