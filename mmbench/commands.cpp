/*
 * Carries out the run, check, compare and plot commands and returns their exit statuses.
 * run_command turns option text into a request and settings, makes a plan, claims an output
 * folder, runs the sweep, writes the results and then makes the folder final; input is refused as
 * early as possible, and a dry run stops before anything is created. Bad input leaves as a
 * BadInput exception. A stop request is polled between the steps after the handlers are installed,
 * and until the final commit it discards the folder and gives status 130. The other commands read
 * existing files.
 */
#include "commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "context.hpp"
#include "outdir.hpp"
#include "output.hpp"
#include "plan.hpp"
#include "plots.hpp"
#include "report.hpp"
#include "sweep.hpp"
#include "validate.hpp"
#include "writers.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// The longest --timeout: far beyond any run, and far below where a count
// of clock ticks could overflow.
constexpr double kMaxTimeout = 1e9;

// Decimal digits with an optional fraction, as "600" or "0.5": no sign,
// blanks, exponent, hexadecimal or infinity.
double parse_seconds(const std::string& text, const std::string& what) {
  // The text is split at its first point and both parts must be digits alone, so "600" and "0.5"
  // pass while ".5", "5." and "1.2.3" are refused. A missing fraction counts as "0" to pass the
  // same test.
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(whole) || !digits(fraction)) {
    throw BadInput(what + ": '" + text + "' is not a number of seconds (such as 600 or 0.5)");
  }
  const double v = std::strtod(text.c_str(), nullptr);
  // Digits too many for a double give infinity, which this comparison refuses too.
  if (!(v <= kMaxTimeout)) {
    throw BadInput(what + ": " + text + " is above the maximum of 1000000000 (use 0 for no limit)");
  }
  return v;
}

// The items of a list option, each occurrence split at its commas; an
// empty item ("64,,128") is refused.
std::vector<std::string> split_items(const std::vector<std::string>& occurrences,
                                     const std::string& what) {
  std::vector<std::string> items;
  for (const std::string& text : occurrences) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = text.find(',', start);
      // At the last item comma is npos, and substr cuts the huge length down to the rest of the
      // text. An occurrence that is empty or ends in a comma therefore yields an empty item and is
      // refused.
      const std::string item = text.substr(start, comma - start);
      if (item.empty()) throw BadInput(what + ": empty item in '" + text + "'");
      items.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return items;
}

// Reads a list option into distinct integers from min to kLargestSize, in the order given. Repeats
// are dropped after conversion, so "8,08" gives one 8. An option with no occurrences is an error
// here; callers with a default must test for that first.
std::vector<int> parse_list(const std::vector<std::string>& occurrences, const std::string& what,
                            long min) {
  const std::vector<std::string> items = split_items(occurrences, what);
  if (items.empty()) throw BadInput(what + ": the list is empty");
  std::vector<int> values;
  for (const std::string& item : items) {
    const int v = parse_int(item, what, min, kLargestSize);
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  return values;
}

// What a search for an executable found. Test path for success: tried can hold text even then,
// when an earlier place failed before a later one matched.
struct Located {
  std::string path;   // empty when not found
  std::string tried;  // the places looked at, for a message
};

// Where an executable is: in --bin-dir when given, else beside mmbench
// (installed in bin/ together) or in its folder of the build tree, a sibling
// of mmbench's.
Located find_executable(const std::string& file, const std::string& build_folder,
                        const std::string& bin_dir) {
  std::vector<fs::path> candidates;
  if (!bin_dir.empty()) {
    candidates.push_back(fs::path(bin_dir) / file);
  } else {
    std::error_code ec;
    // The link names the running executable itself, however it was started. From
    // /b/mmbench/mmbench, a program tilepack is looked for as /b/mmbench/tilepack and then as
    // /b/tilepack/tilepack.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
    candidates.push_back(self / file);
    candidates.push_back(self.parent_path() / build_folder / file);
  }
  Located found;
  for (const fs::path& p : candidates) {
    // access with X_OK also succeeds for a directory that can be searched, so the regular-file
    // test is needed beside it.
    if (fs::is_regular_file(p) && access(p.c_str(), X_OK) == 0) {
      found.path = fs::absolute(p).string();
      return found;
    }
    found.tried += (found.tried.empty() ? "" : ", ") + p.string();
  }
  return found;
}

// For the programs of the table, the folder in the build tree has the same name as the executable,
// so the name is passed twice. Not finding one is an error, unlike for the reference program,
// whose absence run_command only records.
std::string locate_program(const std::string& name, const std::string& bin_dir) {
  const Located found = find_executable(name, name, bin_dir);
  if (found.path.empty()) {
    throw BadInput("program '" + name + "' not found (looked for " + found.tried +
                   "); build it or pass --bin-dir");
  }
  return found.path;
}

// Renders a whole file in memory, so that write_text_file receives finished text. Taking a
// function pointer lets the CSV and JSON writers share it.
std::string rendered(void (*writer)(std::ostream&, const Results&), const Results& results) {
  std::ostringstream text;
  writer(text, results);
  return text.str();
}

// Gives the JSON output the signature that rendered expects.
void write_json_file(std::ostream& out, const Results& results) {
  out << to_json(results).dump(2) << '\n';
}

// Everything a finished sweep leaves in its folder, the dumps of wrong
// checks aside. Throws WriteError naming the file that failed.
PlotOutcome write_outputs(const fs::path& folder, const Results& results) {
  // The data files come before the plots, so a failure while plotting still leaves the
  // measurements in the folder. The report comes last because it needs the outcome of the
  // plotting.
  write_text_file((folder / "results.csv").string(), rendered(write_csv, results));
  write_text_file((folder / "results.json").string(), rendered(write_json_file, results));
  const fs::path plot_dir = folder / "plots";
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists, so only a
  // false result together with an error code is a failure.
  if (!fs::create_directory(plot_dir, ec) && ec) {
    throw WriteError("cannot create " + plot_dir.string() + ": " + ec.message());
  }
  const PlotOutcome plots = write_plots(results, plot_dir.string(), reference_lines(results));
  std::ostringstream report;
  write_report(report, results, plots);
  write_text_file((folder / "report.md").string(), report.str());
  return plots;
}

// The common way out for a stop request before the folder is final. The status 130 follows the
// shell convention of 128 plus the number of SIGINT, 2.
int interrupted(const OutputFolder& folder) {
  discard_output_folder(folder);
  std::cerr << "mmbench: interrupted; nothing was kept\n";
  return 130;
}

// Says once, before the runs, which inherited variables the runs do not get.
std::vector<std::string> note_removed_variables(const SweepSettings& settings, bool reference,
                                                std::vector<std::string>& reference_removed) {
  // A sample environment for a team of one is built only to learn which variables are removed; it
  // starts no run.
  const RunEnvironment sample = run_environment(current_environment(), 1, settings.bind);
  for (const std::string& removed : sample.removed) {
    std::cerr << "mmbench: note: not passing " << removed
              << " to the runs; it would override the binding\n";
  }
  if (!reference) return sample.removed;
  for (const std::string& removed :
       reference_environment(current_environment(), 1, settings.bind).removed) {
    // Variables already reported for all runs are skipped, so reference_removed receives just
    // those removed for the reference alone and no variable is announced twice.
    if (std::find(sample.removed.begin(), sample.removed.end(), removed) != sample.removed.end())
      continue;
    reference_removed.push_back(removed);
    std::cerr << "mmbench: note: not passing " << removed
              << " to the reference runs; OpenBLAS picks its kernels for this machine\n";
  }
  return sample.removed;
}

void note_oversubscription(const std::vector<int>& threads, int cpus) {
  std::string over;
  for (const int t : threads) {
    if (oversubscribed(t, cpus)) over += (over.empty() ? "" : ", ") + std::to_string(t);
  }
  // Prints nothing when every team fits the usable CPUs.
  if (over.empty()) return;
  std::cerr << "mmbench: note: team sizes " << over << " exceed the " << cpus
            << " usable CPUs; those runs, the reference's too, are oversubscribed and noted so "
               "in the report\n";
}

void report_problems(const Results& results) {
  for (const ConfigResult& r : results.configs) {
    // Reference results count as good here. Any other status must come with at least one entry in
    // problems, since the first one is printed.
    if (r.status == Status::Ok || r.status == Status::Reference) continue;
    std::cerr << "mmbench: " << r.program << " n=" << r.size
              << (r.numblocks ? " nb=" + std::to_string(r.numblocks) : "") << " t=" << r.threads
              << " " << to_string(r.status) << ": " << r.problems.front() << "\n";
  }
  for (const CheckResult& c : results.checks) {
    if (c.ok) continue;
    // A block count of 0 means the program has none, and the nb part is left out.
    std::cerr << "mmbench: check " << c.program << " n=" << c.size
              << (c.numblocks ? " nb=" + std::to_string(c.numblocks) : "") << " t=" << c.threads
              << " failed: " << c.message << "\n";
  }
}

void print_plan(const Plan& plan, const SweepSettings& settings) {
  std::cout << "Configurations (" << plan.measured.size() << ", each " << settings.warmup
            << " warm-up + " << settings.repeat << " counted runs):\n";
  for (const RunConfig& c : plan.measured) std::cout << "  " << describe(c) << "\n";
  std::cout << "Check runs with a dump (" << plan.checks.size() << "):\n";
  for (const RunConfig& c : plan.checks) std::cout << "  " << describe(c) << "\n";
  if (!plan.references.empty()) {
    std::cout << "Reference runs (" << plan.references.size() << ", each " << settings.warmup
              << " warm-up + " << settings.repeat << " counted runs, "
              << settings.program_paths.at(reference_program().name) << "):\n";
    for (const RunConfig& c : plan.references) std::cout << "  " << describe(c) << "\n";
  }
  for (const std::string& s : plan.skipped) std::cout << "Skipped: " << s << "\n";
  // Warm-up runs are counted in, while each check runs once. With 10 configurations, 2 references,
  // 1 warm-up, 5 counted runs and 4 checks the total is 12 * 6 + 4 = 76.
  const std::size_t runs = (plan.measured.size() + plan.references.size()) *
                           static_cast<std::size_t>(settings.warmup + settings.repeat);
  std::cout << "Total: " << runs + plan.checks.size() << " runs\n";
}

}  // namespace

// Accepts an optional minus sign followed by digits and nothing else, so "+5", " 5" and "-" are
// refused before strtol, which would skip blanks and accept a plus. The bounds must fit an int
// because the result is cast to one.
int parse_int(const std::string& text, const std::string& what, long min, long max) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    throw BadInput(what + ": '" + text + "' is not a whole number");
  }
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for an overflow.
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  // The lower bound is tested first: a number too far below zero comes back as LONG_MIN with
  // ERANGE and must be reported as too small, not as above the maximum.
  if (v < min)
    throw BadInput(what + ": " + text + " is below the minimum of " + std::to_string(min));
  if (errno == ERANGE || v > max) {
    throw BadInput(what + ": " + text + " is above the maximum of " + std::to_string(max));
  }
  return static_cast<int>(v);
}

int run_command(const RunOptions& o) {
  SweepRequest request;
  std::vector<std::string> names = split_items(o.programs, "--programs");
  // Without --programs, every program of the table is run. Names given more than once are dropped
  // below by comparing table pointers.
  if (names.empty()) {
    for (const ProgramInfo& p : program_table()) names.push_back(p.name);
  }
  for (const std::string& name : names) {
    const ProgramInfo* p = find_program(name);
    if (p == nullptr) throw BadInput("--programs: unknown program '" + name + "'");
    if (std::find(request.programs.begin(), request.programs.end(), p) == request.programs.end()) {
      request.programs.push_back(p);
    }
  }
  request.sizes = parse_list(o.sizes, "--sizes", 1);
  request.numblocks = parse_list(o.numblocks, "--numblocks", 1);
  request.threads =
      o.threads.empty() ? default_threads(usable_cpus()) : parse_list(o.threads, "--threads", 1);
  request.check_size = parse_int(o.check_size, "--check-size", 1, kLargestSize);
  // Any word other than "full" and "off" selects Check.
  request.validate = o.validate == "full"  ? ValidateMode::Full
                     : o.validate == "off" ? ValidateMode::Off
                                           : ValidateMode::Check;

  SweepSettings settings;
  settings.repeat = parse_int(o.repeat, "--repeat", 1, 1000000);
  settings.warmup = parse_int(o.warmup, "--warmup", 0, 1000000);
  settings.bind = o.bind == "spread" ? Bind::Spread : o.bind == "none" ? Bind::None : Bind::Close;
  settings.timeout_seconds = parse_seconds(o.timeout, "--timeout");
  try {
    // The template is expanded once with trial values so that an unknown placeholder or bad
    // quoting is refused now, not at the first run.
    settings.launcher = split_words(o.launcher);
    expand_launcher(settings.launcher, 1, "", 1);
  } catch (const std::invalid_argument& e) {
    throw BadInput(std::string("--launcher: ") + e.what());
  }
  // An empty option means no launcher, but text that produces no words is refused.
  if (!o.launcher.empty() && settings.launcher.empty())
    throw BadInput("--launcher: the template is blank");
  // All paths are resolved before anything is created, so a missing program ends the command with
  // no folder left behind.
  for (const ProgramInfo* p : request.programs)
    settings.program_paths[p->name] = locate_program(p->name, o.bin_dir);
  // Starts as unused, and every way of not running the reference adds a reason, which ends up in
  // the recorded context.
  nlohmann::ordered_json reference = {{"used", false}};
  if (o.reference == "off") {
    reference["reason"] = "--reference off";
  } else {
    const Located found = find_executable(kReferenceExecutable, kReferenceBuildFolder, o.bin_dir);
    if (found.path.empty()) {
      reference["reason"] = std::string(kReferenceExecutable) + " not found (looked for " +
                            found.tried + "); it is built when OpenBLAS is installed";
    } else {
      request.reference = true;
      settings.program_paths[reference_program().name] = found.path;
    }
  }

  const Plan plan = make_plan(request);
  if (plan.measured.empty()) throw BadInput("nothing to run: no block count divides any size");
  // A dry run ends here, before the stop handlers are installed and before an output folder is
  // claimed.
  if (o.dry_run) {
    print_plan(plan, settings);
    return 0;
  }

  // Installed before the folder is claimed, so that a stop arriving during the sweep is noticed by
  // the polls below and the folder can be discarded.
  install_stop_handlers();
  const OutputFolder folder = claim_output_folder(o.out);
  settings.dump_dir = (folder.path / "dumps").string();
  std::error_code ec;
  if (!fs::create_directory(settings.dump_dir, ec) && ec) {
    discard_output_folder(folder);
    throw BadInput("cannot create " + settings.dump_dir + ": " + ec.message());
  }
  // Progress is shown only when standard error is a terminal, which keeps it out of logs.
  settings.progress = isatty(STDERR_FILENO) != 0;
  settings.usable_cpus = usable_cpus();

  std::vector<std::string> reference_removed;
  const std::vector<std::string> removed =
      note_removed_variables(settings, request.reference, reference_removed);
  note_oversubscription(request.threads, settings.usable_cpus);

  Results results = run_sweep(plan, settings);
  if (stop_requested()) return interrupted(folder);
  // An empty dumps folder is removed; if the sweep left dumps in it, it stays with the results.
  if (fs::is_empty(settings.dump_dir, ec)) fs::remove(settings.dump_dir, ec);

  results.validation = o.validate;
  results.context = machine_context();
  nlohmann::ordered_json controls = controls_set(0, settings.bind);
  // The thread count differs between configurations, so words replace the number in this one
  // shared record.
  controls["OMP_NUM_THREADS"] = "the configuration's thread count";
  results.context["sweep"] = {{"command_line", o.command_line},
                              {"repeat", settings.repeat},
                              {"warmup", settings.warmup},
                              {"bind", o.bind},
                              {"launcher", o.launcher},
                              {"timeout_s", settings.timeout_seconds},
                              {"set_for_each_run", controls},
                              {"removed_from_each_run", removed},
                              {"programs", settings.program_paths}};
  if (request.reference) {
    reference["used"] = true;
    reference["core"] = results.reference_core;
    reference["set_for_each_run"] = {{"OPENBLAS_NUM_THREADS", "the configuration's thread count"}};
    reference["unset_for_each_run"] = kReferenceUnset;
    reference["removed_from_each_run"] = reference_removed;
  }
  results.context["reference"] = reference;

  PlotOutcome plots;
  try {
    plots = write_outputs(folder.path, results);
  } catch (const WriteError& e) {
    // A stop can itself make a write fail, so it is asked about first. Without one the folder is
    // kept, marker included, because the measurements may still be of use.
    if (stop_requested()) return interrupted(folder);
    std::cerr << "mmbench: " << e.what() << "; " << folder.path.string() << " is left incomplete ("
              << kIncompleteMarker << " stays in it)\n";
    return 1;
  }
  // The last point at which a stop discards the folder. When the commit is refused, make_final has
  // not taken effect and the command ends as interrupted.
  if (!commit_unless_stopped([&folder] { make_final(folder); })) return interrupted(folder);
  // Plots that could not be drawn are reported but do not change the exit status, which depends on
  // all_good alone.
  if (!plots.drawn) std::cerr << "mmbench: " << plots.message << "\n";

  report_problems(results);
  std::cout << "Report: " << (folder.path / "report.md").string() << "\n";
  return results.all_good() ? 0 : 1;
}

// Returns 0 for a correct dump and 1 for a wrong one or a file that is no dump. A read error is
// tested before the size, so a file that failed to read is refused as bad input and not reported
// as no dump.
int check_command(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput("cannot read " + path);
  const DumpCheck result = check_dump(in, 0, 10);
  if (!result.error.empty()) throw BadInput("cannot read " + path + ": " + result.error);
  if (result.size == 0) {
    std::cout << path << ": not a dump file (it does not start with the line A[0000][0000] = 3)\n";
    return 1;
  }
  if (result.ok) {
    std::cout << path << ": correct dump of size " << result.size << "\n";
    return 0;
  }
  std::cout << path << ": wrong dump of size " << result.size << "; first wrong lines:\n";
  for (const LineMismatch& m : result.mismatches) {
    std::cout << "  line " << m.line << ": '" << m.actual << "', expected '" << m.expected << "'\n";
  }
  return 1;
}

int compare_command(const std::string& old_path, const std::string& new_path) {
  Results before;
  Results after;
  try {
    // Either file may fail to load; both cases become BadInput with the loader's message.
    before = load_results(old_path);
    after = load_results(new_path);
  } catch (const std::runtime_error& e) {
    throw BadInput(e.what());
  }
  std::printf("%-34s %12s %12s %8s\n", "configuration", "old median s", "new median s", "new/old");
  std::size_t matched = 0;
  for (const ConfigResult& n : after.configs) {
    // Each new configuration is compared with every old one. A pair matches when program, size,
    // block count and team size are equal and both have a summary; configurations without a
    // partner are left out of the table.
    for (const ConfigResult& o : before.configs) {
      if (o.program != n.program || o.size != n.size || o.numblocks != n.numblocks ||
          o.threads != n.threads || !o.summary || !n.summary) {
        continue;
      }
      ++matched;
      // Ranges that do not overlap mean the change is larger than the noise of either sweep.
      const bool apart = n.summary->max < o.summary->min || n.summary->min > o.summary->max;
      std::string name =
          series_name(n) + " n=" + std::to_string(n.size) + " t=" + std::to_string(n.threads);
      // The ratio is new over old, so a value below 1 is faster: medians of 2.0 and 1.5 s give
      // 0.750. Old times of 1.0 to 1.2 s against new ones of 0.8 to 0.9 s get the star, as 0.9 is
      // below 1.0.
      std::printf("%-34s %12.6g %12.6g %8.3f%s\n", name.c_str(), o.summary->median,
                  n.summary->median, n.summary->median / o.summary->median, apart ? " *" : "");
    }
  }
  std::printf("%zu matching configurations; * marks min-max ranges that do not overlap\n", matched);
  return 0;
}

int plot_command(const std::string& results_path, const std::string& out_dir) {
  Results results;
  try {
    results = load_results(results_path);
  } catch (const std::runtime_error& e) {
    throw BadInput(e.what());
  }
  // The path is made absolute first because a bare "results.json" has an empty parent path. By
  // default the plots go in a plots folder beside the results file.
  const fs::path dir =
      out_dir.empty() ? fs::absolute(results_path).parent_path() / "plots" : fs::path(out_dir);
  std::error_code ec;
  // Missing parent folders are created as well, and a folder that already exists is accepted.
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw BadInput("cannot create plot folder " + dir.string());
  install_stop_handlers();
  PlotOutcome plots;
  try {
    plots = write_plots(results, dir.string(), reference_lines(results));
  } catch (const WriteError&) {
    // Only a write that failed because of a stop becomes status 130; any other failure goes on to
    // the caller. Unlike in run_command, nothing already written is removed.
    if (!stop_requested()) throw;
    std::cerr << "mmbench: interrupted\n";
    return 130;
  }
  // Drawing is the whole purpose of this command, so here a failure to draw gives status 1.
  if (!plots.drawn) {
    std::cerr << "mmbench: " << plots.message << "\n";
    return 1;
  }
  std::cout << "Plots: " << dir.string() << "\n";
  return 0;
}

}  // namespace mmbench
