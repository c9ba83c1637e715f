/*
 * Turns argv into one command call and an exit status. run_command_line binds options to fields of
 * RunOptions and Operands, and CLI11 fills them during the parse, with `run` put in front when no
 * subcommand is named. dispatch then looks at which subcommand was parsed and passes the fields
 * on. Both structs must therefore stay in place from add_subcommands until dispatch returns. Parse
 * errors are answered in run_command_line, errors thrown by the commands in dispatch.
 */
#include "cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/help_format.hpp"
#include "cli/readers.hpp"
#include "cli/resume_options.hpp"
#include "cli/run_flags.hpp"
#include "cli/suggest.hpp"
#include "commands/commands.hpp"
#include "version.h"

namespace mmbench {

namespace {

// The subcommands' operands other than run's options.
struct Operands {
  std::string dump;
  std::string old_json;
  std::string new_json;
  CompareOptions compare;
  std::vector<const ProgramInfo*> compared_programs;
  std::string results_json;
  std::string plot_dir;
  bool version = false;
  bool list_programs = false;
};

// Handles into the CLI::App, which owns the subcommands; they are valid only while that app lives.
struct Subcommands {
  CLI::App* run;
  CLI::App* check;
  CLI::App* compare;
  CLI::App* plot;
  CLI::App* libraries;
};

// The targets are bound by reference: no argument is read here, and the parse writes into options
// and x later, so neither may be moved or destroyed before it.
Subcommands add_subcommands(CLI::App& app, RunOptions& options, Operands& x) {
  Subcommands s{};
  s.run = app.add_subcommand("run", "Sweep, validate and report (the default)");
  add_run_options(*s.run, options);
  s.check = app.add_subcommand("check", "Verify one dump file against the exact product");
  s.check->add_option("file", x.dump, "Dump file; its size is read from it")->required();
  s.compare =
      app.add_subcommand("compare", "Ratio of median times per configuration of two sweeps");
  s.compare
      ->add_option("old", x.old_json,
                   "Earlier sweep: a results folder or its results.json; or a folder of results "
                   "folders, several sweeps of one plan, each sweep one sample")
      ->required();
  s.compare->add_option("new", x.new_json, "Later sweep, given as for old")->required();
  add_choice(*s.compare, "--fail-on", x.compare.fail_on, kFailOnNames,
             "change: exit with status 1 when any row shown is marked; slowdown: only when one "
             "is slower or now fails (for a gate in CI)")
      ->type_name("WHAT")
      ->default_str("none: the status does not depend on the changes");
  s.compare->add_flag("--allow-missing", x.compare.allow_missing,
                      "With --fail-on: a configuration of the old sweep that the new one lacks "
                      "does not fail (the plans may differ)");
  // default_str only sets the text shown in the help. Without --programs the list stays empty, and
  // dispatch adds no names to the filter.
  add_program_list(*s.compare, "--programs", x.compared_programs,
                   "Show only the rows of these programs, comma-separated (the marks stay those "
                   "of the whole comparison)")
      ->default_str("all");
  add_number_list(*s.compare, "--sizes", x.compare.filter.sizes, 1, kLargestSize,
                  "Show only the rows of these sizes, comma-separated")
      ->default_str("all");
  s.compare->add_flag("--explain", x.compare.explain,
                      "Say what a mark takes and how the interval is found");
  add_exports(*s.compare, x.compare.exports, "The rows shown");
  s.plot = app.add_subcommand("plot", "Redraw the plots of a results.json");
  s.plot->add_option("results", x.results_json, "results.json of a sweep")->required();
  s.plot->add_option("--out", x.plot_dir, "Folder for the plots")
      ->type_name("DIR")
      ->default_str("plots/ beside the results file");
  s.libraries = app.add_subcommand(
      "libraries", "Print the table of tilepack against OpenBLAS and BLIS of a results.json");
  // Shares results_json with plot, which works because one command line may name at most one
  // subcommand.
  s.libraries->add_option("results", x.results_json, "results.json of a sweep, or its folder")
      ->required();
  return s;
}

// The arguments as CLI11 takes them (last first), `run` put first when no
// subcommand is named: `mmbench --sizes 64` means `mmbench run --sizes 64`.
std::vector<std::string> arguments(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // These words belong to mmbench itself when they come first; with `run` in front they would go
  // to that subcommand instead.
  const bool top_level =
      !args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "--help-all" ||
                        args[0] == "--version" || args[0] == "--list-programs");
  // The filter makes CLI11 return every declared subcommand; without one it returns those already
  // parsed, and nothing has been parsed yet.
  const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
  const bool named =
      !args.empty() && std::any_of(subcommands.begin(), subcommands.end(),
                                   [&args](const CLI::App* s) { return s->get_name() == args[0]; });
  // `--sizes 64` becomes run, --sizes, 64 and is then reversed to 64, --sizes, run. An empty
  // command line becomes just run.
  if (!top_level && !named) args.insert(args.begin(), "run");
  std::reverse(args.begin(), args.end());
  return args;
}

std::string command_line(int argc, char** argv) {
  std::string s;
  for (int i = 0; i < argc; ++i) s += (i ? " " : "") + std::string(argv[i]);
  return s;
}

// The long and short names of `app`'s options, dashes included.
std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options()) {
    for (const std::string& name : opt->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : opt->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The line for an ExtrasError: the words in the order typed, the near
// misses among the named (or implied) subcommand's options and mmbench's own.
std::string unexpected(const CLI::App& app, int argc, char** argv) {
  const std::vector<std::string> typed(argv + 1, argv + argc);
  std::vector<std::string> options = option_names(app);
  std::vector<std::string> subcommands;
  // Tells a subcommand that was typed from a `run` that arguments() put in: for `mmbench --size
  // 64` it stays false.
  bool named = false;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    subcommands.push_back(sub->get_name());
    if (!typed.empty() && typed.front() == sub->get_name()) named = true;
    // True for the implied `run` too, so its options are among the candidates even when the word
    // was not typed.
    if (sub->parsed()) {
      const std::vector<std::string> own = option_names(*sub);
      options.insert(options.end(), own.begin(), own.end());
    }
  }
  return unexpected_words(typed, app.remaining(true), options, subcommands, named);
}

// The first match wins, and run is what remains when nothing else was asked for, so a new
// subcommand needs its test above that point.
int dispatch(const Subcommands& s, const RunOptions& options, const Operands& x) {
  try {
    if (x.version) {
      char lines[512];
      version_lines("mmbench", lines, sizeof lines);
      std::cout << lines << std::flush;
      return 0;
    }
    if (x.list_programs) return list_programs_command();
    if (s.check->parsed()) return check_command(x.dump);
    if (s.compare->parsed()) {
      // A copy, since x is const and the names of the chosen programs have to be added to the
      // filter.
      CompareOptions compare = x.compare;
      for (const ProgramInfo* p : x.compared_programs) compare.filter.programs.push_back(p->name);
      return compare_command(x.old_json, x.new_json, compare);
    }
    if (s.plot->parsed()) return plot_command(x.results_json, x.plot_dir);
    if (s.libraries->parsed()) return libraries_command(x.results_json);
    // With options.resume set, the options to run come from resumed_options. The check follows, so
    // that it sees the options that will really be used.
    const RunOptions run = options.resume.empty() ? options : resumed_options(*s.run, options);
    check_run_options(run);
    return run_command(run);
  } catch (const BadInput& e) {
    // This handler has to stay ahead of the std::exception one, or a BadInput derived from that
    // would exit with 1 instead of 2.
    std::cerr << "mmbench: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mmbench: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int run_command_line(int argc, char** argv) {
  CLI::App app(
      "Sweeps the suite's programs, validates their results and reports them.\n"
      "Without a subcommand, mmbench runs `run`.",
      "mmbench");
  // One --help documents every option of every subcommand with its default.
  app.set_help_flag();
  // The default help flag is removed first because CLI11 refuses a second option with the same
  // name.
  app.set_help_all_flag("-h,--help,--help-all", "Print every option with its default and exit");
  app.formatter(wrapping_formatter(help_width()));
  // None, because --version and --list-programs stand alone; at most one, because dispatch runs a
  // single command.
  app.require_subcommand(0, 1);
  RunOptions options;
  options.command_line = command_line(argc, argv);
  options.arguments.assign(argv + std::min(argc, 1), argv + argc);
  // `mmbench run --sizes 64` and `mmbench --sizes 64` both leave --sizes, 64 here.
  if (!options.arguments.empty() && options.arguments.front() == "run")
    options.arguments.erase(options.arguments.begin());
  Operands operands;
  app.add_flag("--version", operands.version,
               "Print the version, the commit, the compiler and the build type, and exit");
  app.add_flag("--list-programs", operands.list_programs,
               "Print the programs --programs takes, their arguments and which a sweep runs "
               "by default, and exit");
  const Subcommands subcommands = add_subcommands(app, options, operands);
  try {
    app.parse(arguments(app, argc, argv));
  } catch (const CLI::CallForHelp& e) {
    // The help and extras exceptions derive from ParseError, so their handlers must precede the
    // last one; exit prints the help and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError&) {
    std::cerr << "mmbench: " << unexpected(app, argc, argv) << " (see mmbench --help)\n";
    return 2;
  } catch (const CLI::ParseError& e) {
    std::cerr << "mmbench: " << e.what() << " (see mmbench --help)\n";
    return 2;
  }
  return dispatch(subcommands, options, operands);
}

}  // namespace mmbench
