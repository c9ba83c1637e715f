/*
 * Registers the options of a sweep with CLI11, each bound to a field of one RunOptions, so that
 * parsing writes straight into it and the object must outlive the parse. What the object holds at
 * registration is what many of the help texts show as default, so it must have its defaults by
 * then. Those default texts matter beyond --help: resumed_options registers the same options on a
 * second App and compares typed words with them. Validators see one option at a time;
 * check_run_options, meant for after the parse, looks at options together.
 */
#include "cli/run_flags.hpp"

#include <string>
#include <vector>

#include "cli/readers.hpp"
#include "input/input.hpp"
#include "machine/build_info.hpp"
#include "plan/plan.hpp"
#include "system/host.hpp"

namespace mmbench {

namespace {

// The most runs an option may ask for.
constexpr long kMostRuns = 1000000;

// `text` turns one item into its words and must take exactly const T&, because T is deduced from
// both arguments. A vector of 64 and 128 gives "64,128"; an empty one gives the empty text.
template <class T>
std::string joined(const std::vector<T>& v, std::string (*text)(const T&)) {
  std::string s;
  for (const T& x : v) s += (s.empty() ? "" : ",") + text(x);
  return s;
}

// Takes a reference to int, though a plain int would do, to match the function pointer that
// joined() expects; program_name has its odd parameter type for the same reason.
std::string number_text(const int& n) { return std::to_string(n); }
std::string program_name(const ProgramInfo* const& p) { return p->name; }

// What is swept: the programs, sizes, block counts, teams and shapes, and
// how the distributed programs are started.
void add_axes(CLI::App& run, RunOptions& o) {
  // Goes into the help texts alone: nothing in this function sets the teams or shapes from it.
  const std::string cpus = std::to_string(usable_cpus());
  // The default shown comes from default_programs(), not from o.programs as with the sizes and
  // block counts below.
  add_program_list(run, "--programs", o.programs,
                   "Programs to run, comma-separated; tilemesh (MPI) only when named")
      ->default_str(joined(default_programs(), program_name));
  // Joined with bare commas, as a user types a list and as given_text in resume_options.cpp joins
  // repeated words. Sizes 256 and 480 show as "256,480", so typing --sizes 256,480 with --resume
  // agrees with a saved sweep that left the option out.
  add_number_list(run, "--sizes", o.sizes, 1, kLargestSize, "Matrix sizes, comma-separated")
      ->default_str(joined(o.sizes, number_text));
  add_number_list(run, "--numblocks", o.numblocks, 1, kLargestSize,
                  "Block counts for the block programs; a count that does not divide a size is "
                  "skipped")
      ->default_str(joined(o.numblocks, number_text));
  add_number_list(run, "--threads", o.threads, 1, kLargestSize, "Team sizes, comma-separated")
      ->default_str("1,2,4,... up to the " + cpus + " usable CPUs");
  add_shape_list(run, "--ranks", o.ranks,
                 "Shapes of the distributed programs (tilemesh), PROCESSESxTHREADS each, "
                 "comma-separated, such as 1x4,2x2,4x1")
      ->default_str("every PxT with P*T = the " + cpus + " usable CPUs");
  add_path_list(run, "--tilepack-paths", o.tilepack_paths,
                "tilepack's kernel paths, comma-separated, each a configuration of its own "
                "forced with TILEPACK_KERNEL (a path this CPU cannot run fails)")
      ->default_str("the path tilepack picks for this CPU");
  // add_choice keeps a reference to the table of names for its callback, so the table must live
  // until the parse is over; a temporary list would dangle. The default shown is the name of the
  // value the field holds now.
  add_choice(run, "--timed-call", o.timed_call, kTimedCallNames,
             "Which product tilepack and the libraries time: own, the one each times by "
             "itself (tilepack its first, the libraries a second on the same matrices); first; "
             "repeat; or both, each a configuration of its own (TILEPACK_TIMED_CALL, "
             "REFERENCE_TIMED_CALL)")
      ->type_name("CALL");
  run.add_flag("--ranks-beyond-cpus", o.ranks_beyond_cpus,
               "Allow shapes of more cores than the usable CPUs (for a rank launcher that "
               "spreads the processes over several machines)");
  // `true` makes this the launcher of the distributed programs, which may use {ranks} and
  // {rankfile} and may not be blank. --launcher below passes false and gets neither.
  add_template(run, "--rank-launcher", o.rank_launcher, true,
               "Command that starts a distributed program's processes, with {ranks} {threads} "
               "{program} {size} {rankfile} (a rankfile mmbench writes: each process on cores of "
               "its own among the usable CPUs); quotes group words, no shell. It must bind each "
               "process to cores of its own, as the rankfile does (or pass --bind none): a run "
               "whose processes share cores is flagged")
      ->default_str(o.rank_launcher.text);
}

// How often each configuration runs, for how long at most, and how its
// threads are bound.
void add_repetition(CLI::App& run, RunOptions& o) {
  // capture_default_str reads the field at this moment, so a later change of o.repeat would not
  // reach the help. It ends the chain because it returns nothing to chain on.
  run.add_option("--repeat", o.repeat, "Counted runs per configuration, at least")
      ->type_name("N")
      ->check(whole_number(1, kMostRuns))
      ->capture_default_str();
  run.add_option("--min-time", o.min_time,
                 "Counted seconds per configuration, at least; 6 uncounted pilot runs plan the "
                 "counted ones past --repeat for this and a 95% interval of the median within "
                 "5% of it")
      ->type_name("SECONDS")
      ->check(seconds())
      ->capture_default_str();
  // The range covers this number alone. That it is not below --repeat cannot be checked here,
  // since the two may be typed in either order; check_run_options does it.
  run.add_option("--max-repeat", o.max_repeat, "Counted runs per configuration, at most")
      ->type_name("N")
      ->check(whole_number(1, kMostRuns))
      ->capture_default_str();
  // 0 has to pass the check, as it stands for no cap, so this reader must not be given a minimum
  // above it.
  run.add_option("--max-time", o.max_time,
                 "Counted seconds per configuration past which no run is planned, even when the "
                 "interval will be wide; 0: no such cap")
      ->type_name("SECONDS")
      ->check(seconds())
      ->capture_default_str();
  // The minimum is 0 here, not 1 as for the counted runs: a sweep can do without warmup but not
  // without a counted run.
  run.add_option("--warmup", o.warmup, "Uncounted runs before them")
      ->type_name("N")
      ->check(whole_number(0, kMostRuns))
      ->capture_default_str();
  add_choice(run, "--bind", o.bind, kBindNames,
             "Thread binding: close or spread (OMP_PROC_BIND, OMP_PLACES=cores) or none")
      ->type_name("MODE");
  add_choice(run, "--interference", o.other_work, kOtherWorkNames,
             "Other work on a run's CPUs: rerun a run that lost over 10% of their time to it "
             "and mark a row where that lasts; mark: only mark such rows; off: do not measure "
             "(for CPUs that are not this machine's, as with srun)")
      ->type_name("MODE");
}

// What is checked, where the results go, where the programs are and how
// each of their runs is started.
void add_checks_and_places(CLI::App& run, RunOptions& o) {
  add_choice(run, "--validate", o.validate, kValidateNames,
             "on: one dump-writing run per program, block count and team size at the check "
             "size; full: one per configuration at its own size; off");
  // With --check-size 100 and a block count of 16 the check run has size 112, the first multiple
  // of 16 that is not below 100.
  run.add_option("--check-size", o.check_size,
                 "Smallest size of the check runs; each uses the smallest multiple of its block "
                 "count at least this")
      ->type_name("N")
      ->check(whole_number(1, kLargestSize))
      ->capture_default_str();
  // default_str changes the help alone and stores nothing, so o.out keeps its earlier value when
  // the option is not typed and the placeholder never becomes a folder name. resumed_options
  // refuses this option by its name, so a renaming has to be made there too.
  run.add_option("--out", o.out,
                 "Output folder: created new, or an existing empty one written into; it holds "
                 "INCOMPLETE until the results are complete")
      ->type_name("DIR")
      ->check(not_empty("the folder name is empty"))
      ->default_str("mmbench-results/<date-time>");
  // resumed_options passes over this name when it compares the typed options with the saved ones,
  // since the folder is where the plan comes from and not a part of it.
  run.add_option("--resume", o.resume,
                 "Finish the partial sweep in DIR, one stopped by a signal or a job's time limit: "
                 "the plan it saved, only the runs it lacks, then every result as a whole sweep "
                 "writes them; refused when the programs' binaries or the machine differ. Other "
                 "options may only repeat the saved ones; the summary's exports replace them")
      ->type_name("DIR")
      ->check(not_empty("the folder name is empty"));
  run.add_option("--bin-dir", o.bin_dir, "Folder holding the programs and the references")
      ->type_name("DIR")
      ->default_str("beside mmbench (the references in " +
                    std::string(build_info::helpers_from_bin) + "), then the build tree");
  add_template(run, "--launcher", o.launcher, false,
               "Command prefix for every run of the programs that are one process, with "
               "{threads} {program} {size}; quotes group words, no shell")
      ->default_str("none");
  // The largest value named in the help is kMostSeconds of readers.hpp written out; change the two
  // together.
  run.add_option("--timeout", o.timeout,
                 "Seconds a run may take before it is killed and recorded failed, such as 600 "
                 "or 0.5, at most 1000000000; 0: no limit")
      ->type_name("SECONDS")
      ->check(seconds())
      ->capture_default_str();
}

// What is measured beside the programs, and the plan alone.
void add_companions(CLI::App& run, RunOptions& o) {
  // This option and the two after it share one table of words but write to separate fields, so
  // each measurement is switched by itself.
  add_choice(run, "--reference", o.reference, kModeNames,
             "auto: when openblas_reference is found (in --bin-dir, else installed in "
             "../libexec/mmbench or in the build tree's references/), also measure OpenBLAS's dgemm at "
             "every size and team "
             "size and draw it on the GFLOP/s plots; off")
      ->type_name("MODE");
  add_choice(run, "--blis", o.blis, kModeNames,
             "auto: when blis_reference is found (as openblas_reference is), also measure "
             "BLIS's dgemm at every size and team size beside OpenBLAS's, with its AVX-512 "
             "kernels forced (BLIS_ARCH_TYPE) where its detection falls back to generic ones on "
             "a CPU with AVX-512F; off")
      ->type_name("MODE");
  add_choice(run, "--peak", o.peak, kModeNames,
             "auto: when peakrate is found (where the programs are looked for), measure the "
             "machine's peak rate of separate multiplies and adds on one core and on all usable "
             "ones, give every configuration its share of it and draw it; off")
      ->type_name("MODE");
  // A flag takes no value, which given_text recognises by an expected minimum of 0. Like --out, it
  // is refused by name beside --resume.
  run.add_flag("--dry-run", o.dry_run,
               "Print the plan (with the reference runs and the probe) and exit");
}

}  // namespace

// CLI11 lists options in the order they were added, so the order of these calls is the order in
// --help.
void add_run_options(CLI::App& run, RunOptions& o) {
  add_axes(run, o);
  add_repetition(run, o);
  add_checks_and_places(run, o);
  add_companions(run, o);
  // Their names must keep the prefix --export-, by which resumed_options tells the options that
  // may differ from the saved plan.
  add_exports(run, o.exports, "The summary (its best rows for CSV)");
}

void check_run_options(const RunOptions& o) {
  check_exports(o.exports);
  // Equal numbers pass and fix the count of runs. Defaults count as well: raising --repeat alone
  // above the default of --max-repeat is refused, and both have to be given.
  if (o.max_repeat < o.repeat) {
    throw BadInput("--max-repeat: " + std::to_string(o.max_repeat) + " is below --repeat " +
                   std::to_string(o.repeat));
  }
}

}  // namespace mmbench
