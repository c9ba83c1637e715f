// mmbench: sweeps the suite's programs over sizes, block counts and team
// sizes, validates their answers, and reports with tables and plots.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "io/output.hpp"
#include "plan/programs.hpp"
#include "run/build_info.hpp"
#include "run/context.hpp"
#include "run/runner.hpp"

namespace {

using mmbench::RunOptions;

// The default list: every program that is one process.
std::string program_names() {
  std::string s;
  for (const mmbench::ProgramInfo& p : mmbench::program_table()) {
    if (!p.distributed) s += (s.empty() ? "" : ",") + p.name;
  }
  return s;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

void add_run_options(CLI::App& run, RunOptions& o) {
  const RunOptions defaults;
  run.add_option("--programs", o.programs,
                 "Programs to run, comma-separated; tilemesh (MPI) only when named")
      ->type_name("LIST")
      ->default_str(program_names());
  run.add_option("--sizes", o.sizes, "Matrix sizes, comma-separated")
      ->type_name("LIST")
      ->default_str(joined(defaults.sizes));
  run.add_option("--numblocks", o.numblocks,
                 "Block counts for the block programs; a count that does not divide "
                 "a size is skipped")
      ->type_name("LIST")
      ->default_str(joined(defaults.numblocks));
  run.add_option("--threads", o.threads, "Team sizes, comma-separated")
      ->type_name("LIST")
      ->default_str("1,2,4,... up to the " + std::to_string(mmbench::usable_cpus()) +
                    " usable CPUs");
  run.add_option("--ranks", o.ranks,
                 "Shapes of the distributed programs (tilemesh), PROCESSESxTHREADS each, "
                 "comma-separated, such as 1x4,2x2,4x1")
      ->type_name("LIST")
      ->default_str("every PxT with P*T = the " + std::to_string(mmbench::usable_cpus()) +
                    " usable CPUs");
  run.add_flag("--ranks-beyond-cpus", o.ranks_beyond_cpus,
               "Allow shapes of more cores than the usable CPUs (for a rank launcher that "
               "spreads the processes over several machines)");
  run.add_option("--rank-launcher", o.rank_launcher,
                 "Command that starts a distributed program's processes, with {ranks} "
                 "{threads} {program} {size} {rankfile} (a rankfile mmbench writes: each "
                 "process on cores of its own among the usable CPUs); quotes group words, "
                 "no shell. It must bind each process to cores of its own, as the rankfile "
                 "does (or pass --bind none): a run whose processes share cores is flagged")
      ->type_name("TEMPLATE")
      ->capture_default_str();
  run.add_option("--repeat", o.repeat, "Counted runs per configuration, at least")
      ->type_name("N")
      ->capture_default_str();
  run.add_option("--min-time", o.min_time,
                 "Counted seconds per configuration, at least; runs go on past --repeat until "
                 "this is reached and the 95% interval of the median is within 5% of it")
      ->type_name("SECONDS")
      ->capture_default_str();
  run.add_option("--max-repeat", o.max_repeat, "Counted runs per configuration, at most")
      ->type_name("N")
      ->capture_default_str();
  run.add_option("--max-time", o.max_time,
                 "Counted seconds per configuration past which no run is added, even when the "
                 "interval is still wide; 0: no such cap")
      ->type_name("SECONDS")
      ->capture_default_str();
  run.add_option("--warmup", o.warmup, "Uncounted runs before them")
      ->type_name("N")
      ->capture_default_str();
  run.add_option("--bind", o.bind,
                 "Thread binding: close or spread (OMP_PROC_BIND, OMP_PLACES=cores) or none")
      ->type_name("MODE")
      ->check(CLI::IsMember({"close", "spread", "none"}))
      ->capture_default_str();
  run.add_option(
         "--validate", o.validate,
         "on: one dump-writing run per program, block count and team size at the check size; "
         "full: one per configuration at its own size; off")
      ->check(CLI::IsMember({"on", "full", "off"}))
      ->capture_default_str();
  run.add_option("--check-size", o.check_size,
                 "Smallest size of the check runs; each uses the smallest multiple of its block "
                 "count at least this")
      ->type_name("N")
      ->capture_default_str();
  run.add_option("--out", o.out,
                 "Output folder: created new, or an existing empty one written into; it holds "
                 "INCOMPLETE until the results are complete")
      ->type_name("DIR")
      ->default_str("mmbench-results/<date-time>");
  run.add_option("--bin-dir", o.bin_dir, "Folder holding the programs")
      ->type_name("DIR")
      ->default_str("beside mmbench, then the build tree");
  run.add_option("--launcher", o.launcher,
                 "Command prefix for every run of the programs that are one process, with "
                 "{threads} {program} {size}; quotes group words, no shell")
      ->type_name("TEMPLATE")
      ->default_str("none");
  run.add_option("--timeout", o.timeout,
                 "Seconds a run may take before it is killed and recorded failed, such as 600 "
                 "or 0.5, at most 1000000000; 0: no limit")
      ->type_name("SECONDS")
      ->capture_default_str();
  run.add_option("--reference", o.reference,
                 "auto: when openblas_reference is found (where the programs are looked for, or "
                 "in the build tree's bench/), also measure OpenBLAS's dgemm at every size and "
                 "team size and draw it on the GFLOP/s plots; off")
      ->type_name("MODE")
      ->check(CLI::IsMember({"auto", "off"}))
      ->capture_default_str();
  run.add_option("--peak", o.peak,
                 "auto: when peakrate is found (where the programs are looked for), measure the "
                 "machine's peak rate of separate multiplies and adds on one core and on all "
                 "usable ones, give every configuration its share of it and draw it; off")
      ->type_name("MODE")
      ->check(CLI::IsMember({"auto", "off"}))
      ->capture_default_str();
  run.add_flag("--dry-run", o.dry_run,
               "Print the plan (with the reference runs and the probe) and exit");
}

std::string command_line(int argc, char** argv) {
  std::string s;
  for (int i = 0; i < argc; ++i) s += (i ? " " : "") + std::string(argv[i]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  mmbench::guard_standard_streams();
  mmbench::reset_child_signal();
  CLI::App app(
      "Sweeps the suite's programs, validates their results and reports them.\n"
      "Without a subcommand, mmbench runs `run`.",
      "mmbench");
  // One --help documents every option of every subcommand with its default.
  app.set_help_flag();
  app.set_help_all_flag("-h,--help,--help-all", "Print every option with its default and exit");
  app.set_version_flag("--version", mmbench::build_info::version);
  app.require_subcommand(0, 1);

  RunOptions options;
  options.command_line = command_line(argc, argv);
  CLI::App* run = app.add_subcommand("run", "Sweep, validate and report (the default)");
  add_run_options(*run, options);

  std::string dump;
  CLI::App* check = app.add_subcommand("check", "Verify one dump file against the exact product");
  check->add_option("file", dump, "Dump file; its size is read from it")->required();

  std::string old_json;
  std::string new_json;
  CLI::App* compare =
      app.add_subcommand("compare", "Ratio of median times per configuration of two sweeps");
  compare
      ->add_option("old", old_json,
                   "Earlier sweep: a results folder or its results.json; or a folder of results "
                   "folders, several sweeps of one plan, their runs pooled")
      ->required();
  compare->add_option("new", new_json, "Later sweep, given as for old")->required();
  std::string fail_on;
  compare
      ->add_option("--fail-on", fail_on,
                   "change: exit with status 1 when any row is marked; slowdown: only when one is "
                   "slower or now fails (for a gate in CI)")
      ->type_name("WHAT")
      ->check(CLI::IsMember({"change", "slowdown"}))
      ->default_str("none: the status does not depend on the changes");

  std::string results_json;
  std::string plot_dir;
  CLI::App* plot = app.add_subcommand("plot", "Redraw the plots of a results.json");
  plot->add_option("results", results_json, "results.json of a sweep")->required();
  plot->add_option("--out", plot_dir, "Folder for the plots")
      ->type_name("DIR")
      ->default_str("plots/ beside the results file");

  // `mmbench --sizes 64` means `mmbench run --sizes 64`.
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool top_level = !args.empty() && (args[0] == "--help" || args[0] == "-h" ||
                                           args[0] == "--help-all" || args[0] == "--version");
  const auto subcommands = app.get_subcommands([](CLI::App*) { return true; });
  const bool named =
      !args.empty() && std::any_of(subcommands.begin(), subcommands.end(),
                                   [&args](CLI::App* s) { return s->get_name() == args[0]; });
  if (!top_level && !named) {
    args.insert(args.begin(), "run");
  }
  std::reverse(args.begin(), args.end());

  auto parse_and_run = [&]() -> int {
    try {
      app.parse(args);
    } catch (const CLI::CallForHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
      return app.exit(e);
    } catch (const CLI::ParseError& e) {
      std::cerr << "mmbench: " << e.what() << " (see mmbench --help)\n";
      return 2;
    }
    try {
      if (check->parsed()) return mmbench::check_command(dump);
      if (compare->parsed())
        return mmbench::compare_command(old_json, new_json,
                                        fail_on == "change"     ? mmbench::FailOn::Change
                                        : fail_on == "slowdown" ? mmbench::FailOn::Slowdown
                                                                : mmbench::FailOn::Nothing);
      if (plot->parsed()) return mmbench::plot_command(results_json, plot_dir);
      if (run->get_option("--out")->count() > 0 && options.out.empty())
        throw mmbench::BadInput("--out: the folder name is empty");
      return mmbench::run_command(options);
    } catch (const mmbench::BadInput& e) {
      std::cerr << "mmbench: " << e.what() << "\n";
      return 2;
    } catch (const std::exception& e) {
      std::cerr << "mmbench: " << e.what() << "\n";
      return 1;
    }
  };
  const int status = parse_and_run();
  // Output that was lost is a failure, whatever the command found.
  if (!mmbench::standard_output_written() && status == 0) return 1;
  return status;
}
