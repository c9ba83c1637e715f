#!/usr/bin/env bash
# Builds the robustness table of docs/robustness.md from the results that
# scripts/test_all.sh leaves in build/: the JUnit files ctest writes for the
# release, asan, tsan and fuzz presets, and the log of the fuzzing run.
# Every figure is counted from those files; nothing is typed in.
#
#   robustness_report.sh            write build/robustness.md and print it
#   robustness_report.sh --splice   also put it into docs/robustness.md
#                                   between the robustness markers, unless
#                                   a preset's last run left tests out
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/robustness.md
doc=docs/robustness.md
begin_marker='<!-- robustness:begin -->'
end_marker='<!-- robustness:end -->'
presets=(release asan tsan)

# One "status<TAB>test name" line per test case of a preset ("run",
# "notrun" for a skip, "fail"), or nothing when the preset has not run.
results() {
  local junit=build/$1/junit.xml
  [[ -f $junit ]] || return 0
  grep -o '<testcase name="[^"]*"[^>]*status="[a-z]*"' "$junit" |
    sed -E 's/^<testcase name="([^"]*)".*status="([a-z]*)"$/\2\t\1/; s/  # GetParam\(\).*$//'
}

# count PRESET STATUS MATCH [EXCLUDE]: test cases of PRESET with STATUS whose
# name matches the regular expression MATCH and not EXCLUDE.
count() {
  results "$1" | awk -F'\t' -v status="$2" -v match_re="$3" -v exclude_re="${4:-^$}" \
    '$1 == status && $2 ~ match_re && $2 !~ exclude_re { n++ } END { print n + 0 }'
}

# cell PRESET MATCH [EXCLUDE]: "passed/total" for one table cell, with skips and failures named.
cell() {
  local passed skipped failed total
  [[ -f build/$1/junit.xml ]] || { echo "not run"; return; }
  passed=$(count "$1" run "$2" "${3:-}")
  skipped=$(count "$1" notrun "$2" "${3:-}")
  failed=$(count "$1" fail "$2" "${3:-}")
  total=$((passed + skipped + failed))
  # ThreadSanitizer leaves out the suites that start no threads.
  if ((total == 0)) && [[ $1 == tsan ]]; then
    echo "not run (no threads)"
    return
  fi
  local text="$passed/$total passed"
  ((skipped == 0)) || text+=", $skipped skipped"
  ((failed == 0)) || text+=", **$failed failed**"
  echo "$text"
}

# row DESCRIPTION HOW MATCH [EXCLUDE]: one table line with a cell per preset.
row() {
  local line="| $1 | $2 |"
  for preset in "${presets[@]}"; do
    line+=" $(cell "$preset" "$3" "${4:-}") |"
  done
  echo "$line"
}

fuzz_log=build/fuzz/fuzz-run.log

fuzz_scratch=build/fuzz/corpus

# The fuzzing run's figures, or what stopped it. The run is libFuzzer's fork
# mode: its progress lines (#executions: ... time: Ns) count both workers,
# and what it found new it merged into the scratch corpus.
fuzz_outcome() {
  if [[ ! -f $fuzz_log ]]; then
    echo "not run"
  elif grep -qE '^==[0-9]+== ERROR|deadly signal' "$fuzz_log"; then
    echo "**stopped by a finding: see $fuzz_log**"
  else
    local seconds executions kept
    seconds=$(sed -n -E 's/^INFO: fuzzed for ([0-9]+) seconds.*$/\1/p' "$fuzz_log")
    executions=$(grep -E '^#[0-9]+:' "$fuzz_log" | tail -n 1 | sed -E 's/^#([0-9]+):.*$/\1/')
    kept=$(find "$fuzz_scratch" -type f | wc -l | tr -d ' ')
    echo "$seconds s on two workers, $executions executions, $kept new inputs kept in the scratch corpus, no mismatch with the model and no sanitizer report"
  fi
}

seed_count() { find fuzz/corpus -type f | wc -l | tr -d ' '; }

cpus=$(nproc)
cpu_model=$(sed -n -E 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1)

# The commit the table describes, marked when the tree had uncommitted changes.
commit() {
  local id
  id=$(git rev-parse --short HEAD 2>/dev/null) || { echo "no git checkout"; return; }
  git diff --quiet HEAD 2>/dev/null || id+=" with uncommitted changes"
  echo "$id"
}

generate() {
  echo "Generated from the runs of \`bash scripts/test_all.sh && bash scripts/robustness_report.sh --splice\`"
  echo "(commit $(commit), $(date -u '+%Y-%m-%d %H:%M UTC'); ${cpu_model:-unknown CPU}, $cpus CPUs; g++ $(g++ -dumpfullversion), clang $(clang++ -dumpversion))."
  echo "A cell counts test cases: each one runs a built program (or kernel) and compares its standard"
  echo "output, standard error, exit status and output file exactly."
  echo
  echo "**Bad input**"
  echo
  echo "| Input | How it is tried | release | asan | tsan |"
  echo "|---|---|---|---|---|"
  row "Malformed, missing, below-minimum and non-dividing command-line values (not an integer, trailing blank, 0x10, empty, 0, negative, numblocks not dividing size), for all three programs" \
      "program run with the value; reader or divisibility line and usage line, status 1, no output file created or changed" \
      '(Rowsweep|Block)Failure\.' \
      '(missing_folder|empty_path|folder_as_path|dump_to_full_device|past_32_bits|saturated)$'
  row "Sizes at and past the limits: 46341, 2^31 - 1, 2^31, past 2^32, 2^64 and beyond (saturated), 1518500250 (byte count wraps 64 bits), below -2^64" \
      "program run with the size; allocation line for the value as read (or the reader's line), status 1, empty output file; 46341 under a 2 GiB address-space limit" \
      '(SizeLimits\.|Failure\..*(size_past_32_bits|size_saturated)$)'
  row "numblocks at and past the limits: equal to a size of 46341, 2^31 or 2^32, 2^32 + 8, 2^64 (saturated), below -2^64" \
      "tilestripe and tilegrid run with it; divisibility, allocation or reader line, status 1" \
      '(BlockCountLimits\.|BlockFailure\..*numblocks_past_32_bits$)'
  row "The same failure table for tilemesh, alone and under mpirun with 1, 2, 3 and 4 processes" \
      "each line written once, by process 0; every process ends with status 1 (mpirun -q, so that only the program's lines are compared)" \
      'MeshFailure\.'
  row "Texts for the readers' parsing step, in-process: the failure tables of the readers and of the parser" \
      "unit tests of every reader (each in a child process, exact standard error and status) and of parse_integer / parse_floating" \
      '^(Readers|Grammar)/'
  echo
  echo "| Fuzzing of parse_integer and parse_floating | |"
  echo "|---|---|"
  echo "| Checked against | an independent model of the grammar in fuzz/numparse_fuzz.cpp (base 10, C-locale white space, sign, full consumption, saturation; decimal, hexadecimal, inf and nan forms of the text-to-double conversion) |"
  echo "| Seed corpus (fuzz/corpus) | $(seed_count) edge cases, replayed as the ctest numparse_fuzz_corpus of the fuzz preset: $(cell fuzz numparse_fuzz_corpus) |"
  echo "| Bounded run under libFuzzer + AddressSanitizer | $(fuzz_outcome) |"
  echo
  echo "**Sanitizers**"
  echo
  echo "| What ran | How | release | asan | tsan |"
  echo "|---|---|---|---|---|"
  row "The whole test suite (under tsan: the suites and cases that start a second thread)" \
      "asan: g++ with -fsanitize=address,undefined, libgomp; tsan: clang++ with -fsanitize=thread, LLVM libomp with its Archer tool; address-space-limit cases skip under both" \
      '.'
  row "The three programs with 2, 4 and all ($cpus) threads, size 32 (tilestripe 16 block rows, tilegrid 64 blocks)" \
      "exit status 0, nothing on standard error (where a race report would appear), exact dump" \
      '^Threads/TeamSizes\.'
  echo
  echo "**Faults injected**"
  echo
  echo "| Fault | What each program gave | release | asan | tsan |"
  echo "|---|---|---|---|---|"
  row "Dump to a full device (/dev/full)" \
      "\"Cannot write outfile /dev/full\", status 1, no report" \
      'dump_to_full_device$'
  row "Report to a full standard output (/dev/full)" \
      "\"Cannot write report to standard output\", status 1; the dump written before it complete" \
      '(ReportToFullStandardOutputFails|FullStandardOutput\.|ReportToAFullStandardOutputAlone)'
  row "Output path in a missing folder, a folder as the path, an empty path" \
      "\"Cannot open outfile <path>\" and the usage line, status 1" \
      '(missing_folder|folder_as_path|empty_path)$'
  row "Output file without write permission (run as user nobody when the tests run as root)" \
      "\"Cannot open outfile <path>\" and the usage line, status 1, file left as it was" \
      '^Faults/UnwritableFile\.'
  row "Allocation failure under an address-space limit (RLIMIT_AS 512 MiB: first request fails; 320 MiB: only the third)" \
      "\"unable to allocate space for matrices of size <size>\", status 1, empty output file, nothing on standard output; a small size runs under the same limit" \
      '^Faults/AllocationFailure\.'
  row "Matrices larger than memory and swap together, with no limit set (which overcommit would grant and the out-of-memory killer then end)" \
      "\"unable to allocate space for matrices of size <size>\", status 1, empty output file, before anything is allocated; the size check on a table of sizes and memory sizes" \
      '(^MemoryLimit\.|MatricesFit\.|MeshMemory\.)'
  row "mmbench under hostile conditions: a tmpfs that fills up part way through the writing or has no room for the check runs' dumps, a file-size limit, Ctrl-C and SIGTERM during a run and while gnuplot draws, Ctrl-Z past a run's timeout, SIGINT, SIGTERM or SIGCHLD inherited as ignored, standard output /dev/full, closed or a pipe nobody reads, two sweeps at one folder, default folders of the same second, --out spellings (trailing slash, ., symlink, empty mount point under a read-only parent), a failing gnuplot" \
      "the built mmbench over stand-in programs: the record written first, every other file tried, the summary and every problem told, the failed file named, INCOMPLETE kept and status 1; status 128 + the signal (130, 143, 129, 131) with every finished run kept, the record marked partial and INCOMPLETE kept; the run stopped and continued with mmbench, its stop not timed; an ignored signal left ignored; the second sweep refused at once with status 2; results inside the folder named, made final only when complete" \
      '^(Spellings/MmbenchOutputFolder|MmbenchOutputFolderMount|MmbenchClaim|Moments/MmbenchInterrupt|Signals/MmbenchIgnoredSignal|Limits/MmbenchTimeouts|Commands/MmbenchStandardOutput|Commands/MmbenchBrokenPipe|Files/MmbenchFullDisk|MmbenchFileSizeLimit|MmbenchNearlyFullDisk|Gnuplots/MmbenchPlotFailure|MmbenchPlotFailureWithWrongDump|MmbenchTerminalStop)[./]'
  row "A sweep stopped by SIGTERM, SIGINT or SIGHUP (during the checks, the pilots or the counted runs; once or twice) and resumed with run --resume; a resume whose plan, a program's binary, the host or the CPU differ, of a finished sweep, of no results folder, two resumes of one folder at once" \
      "the built mmbench over stand-in programs: the resumed folder holds the files and the table of an uninterrupted sweep, its runs those of the whole sweep in its order, its record taken by the schema, no change for compare; each refusal status 2 naming the difference, the folder as it was; the second resume refused while the first runs" \
      '^(Signals/MmbenchResume|Differences/MmbenchResumeRefused|MmbenchResumeAtOnce)[./]'
  row "mmbench given what a received sweep or a hostile input may hold: links in plots/ or in --out (to a data file, the script, a picture's part, the folder), a --out folder with the user's files, a record nested 20000 deep, a number past a double, a configuration twice, fields of the wrong type, a folder still holding INCOMPLETE, /dev/zero or a line of a megabyte to check" \
      "nothing written through a link or over a user's file (status 2); \"PATH is not a results file: ...\", status 2, from compare, plot and libraries alike, the schema giving the same verdict on every edited record; a warning for INCOMPLETE; check ends at the first overlong line" \
      '^(Plantings/MmbenchPlotFolder|Records/MmbenchRecordText|Edits/MmbenchSchemaAndReader|Inputs/MmbenchCheckEndless|MmbenchIncompleteFolder)[./]'
  row "A team the system cannot start: OMP_NUM_THREADS=100000 (libgomp's records of it overrun the starting thread's stack), 64 threads in an address space of 256 MiB; tilemesh alone and under mpirun with 1 and 3 processes" \
      "\"cannot start a team of N threads\", status 1 (said once, by process 0, under mpirun), empty output file, no signal" \
      '^Faults/(TeamCannotStart|MeshTeamRefused)\.'
  row "A file-size limit on the dump (prlimit --fsize=4096, as ulimit -f)" \
      "\"Cannot write outfile <path>\", status 1, no SIGXFSZ" \
      '^Faults/FileSizeLimit\.'
  row "A tilemesh process refused its memory while the others get theirs (the last of 2, 3, 4 processes under prlimit --as 512 MiB)" \
      "\"unable to allocate space for matrices of size <size>\" once, every process ends with status 1, empty output file; a small size runs under the same limit" \
      '^Faults/MeshOneRefused\.'
  row "A tilemesh process killed (SIGKILL) in the middle of the product (rank 1 of 2, 0 of 3, 2 of 4)" \
      "mpirun ends the other processes and the job with a status other than 0, no report, within the 120 s bound" \
      '^Faults/MeshProcessDeath\.'
  row "Row offsets past 2^31 elements: kernels on sparse mappings (mmap MAP_NORESERVE, 3 rows 2^30 + 8 apart), only the used rows touched" \
      "exact products, gap column untouched; tile and row kernels (the latter with 1, 2 and 3 threads)" \
      '^TeamSizes/SparseOffsets\.'
}

generate > "$out"
cat "$out"

# The presets whose last ctest run left out some of their tests (a run with
# -R or -L), as "PRESET: RAN of TOTAL" lines: their cells would count a part.
partial_runs() {
  local preset junit ran total listing
  listing=$(mktemp)
  for preset in "${presets[@]}" fuzz; do
    junit=build/$preset/junit.xml
    [[ -f $junit ]] || continue
    ran=$(grep -c '<testcase ' "$junit" || true)
    # Listing writes the preset's JUnit file too, so it is sent elsewhere.
    total=$(ctest --preset "$preset" -N --output-junit "$listing" 2>/dev/null |
      sed -n -E 's/^Total Tests: ([0-9]+)$/\1/p')
    [[ $ran == "${total:-unknown}" ]] || echo "$preset: $ran of ${total:-unknown}"
  done
  rm -f "$listing"
}

if [[ ${1:-} == --splice ]]; then
  partial=$(partial_runs)
  if [[ -n $partial ]]; then
    echo "the last test run of a preset was partial; run scripts/test_all.sh first: nothing spliced" >&2
    echo "$partial" >&2
    exit 1
  fi
  if ! grep -qF "$begin_marker" "$doc" || ! grep -qF "$end_marker" "$doc"; then
    echo "$doc has no robustness markers: nothing spliced" >&2
    exit 1
  fi
  awk -v begin="$begin_marker" -v end="$end_marker" -v table="$out" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }' "$doc" > "$doc.new"
  mv "$doc.new" "$doc"
  echo "spliced into $doc"
fi
