/*
 * Turns parsed command-line options into finished work: sweeps of runs, checks of dumps,
 * comparisons of stored sweeps and plots. A sweep builds up a request and its settings from the
 * options, adds the references that were found, makes a plan, then claims an output folder,
 * measures, and writes everything into that folder before making it final. The request and
 * settings are filled in stages, so later steps rely on fields set by earlier ones. Bad options
 * and unreadable input are thrown as BadInput, while a stop request discards the claimed folder
 * until the moment it is final. Progress and notes go to standard error, results to standard
 * output.
 */
#include "commands/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "check/validate.hpp"
#include "compare/compare.hpp"
#include "io/output.hpp"
#include "outdir/outdir.hpp"
#include "plan/plan.hpp"
#include "report/plots.hpp"
#include "report/report.hpp"
#include "report/summary.hpp"
#include "results/writers.hpp"
#include "run/context.hpp"
#include "run/sweep.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// The longest --timeout: far beyond any run, and far below where a count
// of clock ticks could overflow.
constexpr double kMaxTimeout = 1e9;

// Decimal digits with an optional fraction, as "600" or "0.5": no sign,
// blanks, exponent, hexadecimal or infinity.
double parse_seconds(const std::string& text, const std::string& what) {
  // Splits at the first point only. "600" has none, so whole is "600" and fraction stands in as
  // "0". "1.2.3" leaves "2.3" as the fraction, whose point fails the digit test; ".5" and "5."
  // fail because one part is empty.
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
  // A digit string too long for a double becomes infinity in strtod and is refused here as well.
  // The maximum itself is accepted.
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
      // At the last item comma is npos, so the length is larger than what remains and substr takes
      // the rest. After a trailing comma, as in "64,", start equals the text's length and the item
      // is empty, which is refused like an empty text. With no occurrences at all the result is an
      // empty list and nothing is thrown.
      const std::string item = text.substr(start, comma - start);
      if (item.empty()) throw BadInput(what + ": empty item in '" + text + "'");
      items.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return items;
}

// Returns at least one value, each between min and kLargestSize, whatever the option. Values keep
// the order given and repeats are dropped: "128,64,128" gives 128, 64.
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

// Both fields are filled by find_executable. A search that fails has an empty path and a filled
// tried; a search that was never made leaves both empty, and measure_peak_if_found tells the two
// cases apart by that.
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
    // With mmbench at /b/mmbench/mmbench, self is /b/mmbench, so the candidates are
    // /b/mmbench/FILE and then /b/FOLDER/FILE. The link is followed to the running executable, so
    // neither the current folder nor PATH plays a part.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
    candidates.push_back(self / file);
    candidates.push_back(self.parent_path() / build_folder / file);
  }
  Located found;
  for (const fs::path& p : candidates) {
    // The file test is needed beside access, because X_OK also succeeds for a folder that may be
    // entered.
    if (fs::is_regular_file(p) && access(p.c_str(), X_OK) == 0) {
      found.path = fs::absolute(p).string();
      return found;
    }
    found.tried += (found.tried.empty() ? "" : ", ") + p.string();
  }
  return found;
}

// For a swept program one name serves as both the file and its build folder. A missing program
// ends the command, unlike a missing reference or probe, whose absence is only recorded.
std::string locate_program(const std::string& name, const std::string& bin_dir) {
  const Located found = find_executable(name, name, bin_dir);
  if (found.path.empty()) {
    throw BadInput("program '" + name + "' not found (looked for " + found.tried +
                   "); build it or pass --bin-dir");
  }
  return found.path;
}

// Builds the whole text in memory first, so a writer that throws does so before write_text_file is
// called.
std::string rendered(void (*writer)(std::ostream&, const Results&), const Results& results) {
  std::ostringstream text;
  writer(text, results);
  return text.str();
}

// Everything a finished sweep leaves in its folder, the dumps of wrong
// checks aside. Throws WriteError naming the file that failed.
PlotOutcome write_outputs(const fs::path& folder, const Results& results) {
  write_text_file((folder / "results.csv").string(), rendered(write_csv, results));
  const nlohmann::ordered_json record = to_json(results);
  write_text_file((folder / "results.json").string(), record.dump(2) + "\n");
  if (record.at("context").contains("replaced_text")) {
    std::cerr << "mmbench: note: in results.json, "
              << record.at("context").at("replaced_text").get<std::string>() << "\n";
  }
  const fs::path plot_dir = folder / "plots";
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists, so only false
  // together with an error code is a failure.
  if (!fs::create_directory(plot_dir, ec) && ec) {
    throw WriteError("cannot create " + plot_dir.string() + ": " + ec.message());
  }
  // Plots come before the report because write_report is given their outcome.
  const PlotOutcome plots = write_plots(results, plot_dir.string(), reference_lines(results));
  std::ostringstream report;
  write_report(report, results, plots);
  write_text_file((folder / "report.md").string(), report.str());
  return plots;
}

// 128 and the signal's number, as a shell reports a process the signal
// ended: 130 for Ctrl-C, 143 for SIGTERM.
int interrupted_status() { return 128 + stop_signal(); }

// For use between claiming the folder and making it final. The return value is meant to be
// returned as the command's exit status.
int interrupted(const OutputFolder& folder) {
  discard_output_folder(folder);
  std::cerr << "mmbench: interrupted; nothing was kept\n";
  return interrupted_status();
}

// Says once, before the runs, which inherited variables the runs do not get.
std::vector<std::string> note_removed_variables(const SweepSettings& settings, bool reference,
                                                std::vector<std::string>& reference_removed) {
  // The environment is built for one thread just to learn which variables are removed; the sample
  // itself starts no run.
  const RunEnvironment sample = run_environment(current_environment(), 1, settings.bind);
  for (const std::string& removed : sample.removed) {
    std::cerr << "mmbench: note: not passing " << removed
              << " to the runs; it would override the binding\n";
  }
  if (!reference) return sample.removed;
  for (const std::string& removed :
       reference_environment(current_environment(), 1, settings.bind).removed) {
    // Names already announced for the ordinary runs are skipped, so each note appears once and
    // reference_removed holds just the extra ones.
    if (std::find(sample.removed.begin(), sample.removed.end(), removed) != sample.removed.end())
      continue;
    reference_removed.push_back(removed);
    std::cerr << "mmbench: note: not passing " << removed
              << " to the reference runs; OpenBLAS picks its kernels for this machine\n";
  }
  return sample.removed;
}

// Collects the sizes into one note, such as "16, 32", and prints nothing when every team fits.
void note_oversubscription(const std::vector<int>& threads, int cpus) {
  std::string over;
  for (const int t : threads) {
    if (oversubscribed(t, cpus)) over += (over.empty() ? "" : ", ") + std::to_string(t);
  }
  if (over.empty()) return;
  std::cerr << "mmbench: note: team sizes " << over << " exceed the " << cpus
            << " usable CPUs; those runs, the reference's too, are oversubscribed and noted so "
               "in the report\n";
}

void report_problems(const Results& results) {
  for (const ConfigResult& r : results.configs) {
    if (r.status == Status::Ok || r.status == Status::Reference) continue;
    std::cerr << "mmbench: " << r.program << " n=" << r.size
              << (r.numblocks ? " nb=" + std::to_string(r.numblocks) : "")
              << " t=" << threads_text(r.threads, r.processes) << " " << to_string(r.status) << ": "
              << r.problems.front() << "\n";
  }
  for (const CheckResult& c : results.checks) {
    if (c.ok) continue;
    std::cerr << "mmbench: check " << c.program << " n=" << c.size
              << (c.numblocks ? " nb=" + std::to_string(c.numblocks) : "")
              << " t=" << threads_text(c.threads, c.processes) << " failed: " << c.message << "\n";
  }
}

void print_plan(const Plan& plan, const SweepSettings& settings, const Located& probe) {
  std::cout << "Configurations (" << plan.measured.size() << ", each " << settings.warmup
            << " warm-up + at least " << settings.repeat << " counted runs):\n";
  for (const RunConfig& c : plan.measured) std::cout << "  " << describe(c) << "\n";
  std::cout << "Check runs with a dump (" << plan.checks.size() << "):\n";
  for (const RunConfig& c : plan.checks) std::cout << "  " << describe(c) << "\n";
  if (!plan.references.empty()) {
    std::string paths;
    for (const ProgramInfo* p : {&reference_program(), &distributed_reference_program()}) {
      // A reference has an entry in program_paths only once it was located, so just the ones in
      // use are listed. Each path brings its own leading comma and continues the text "counted
      // runs".
      const auto path = settings.program_paths.find(p->name);
      if (path != settings.program_paths.end()) paths += ", " + path->second;
    }
    std::cout << "Reference runs (" << plan.references.size() << ", each " << settings.warmup
              << " warm-up + at least " << settings.repeat << " counted runs" << paths << "):\n";
    for (const RunConfig& c : plan.references) std::cout << "  " << describe(c) << "\n";
  }
  if (!probe.path.empty()) std::cout << "Peak-rate probe: " << probe.path << "\n";
  for (const std::string& s : plan.skipped) std::cout << "Skipped: " << s << "\n";
  // Check runs are made once each, without warm-up or repeats. With 10 measured and 5 reference
  // configurations, 1 warm-up and 5 repeats, this is 15 * 6 = 90; 4 checks bring the printed total
  // to 94. It is a lower bound because --max-repeat may allow more runs.
  const std::size_t runs = (plan.measured.size() + plan.references.size()) *
                           static_cast<std::size_t>(settings.warmup + settings.repeat);
  std::cout << "Total: at least " << runs + plan.checks.size() << " runs\n";
}

// The programs to sweep, in the table's order, each once. By default every
// program that is one process: a distributed one needs MPI, and is swept
// when named.
std::vector<const ProgramInfo*> parse_programs(const RunOptions& o) {
  std::vector<std::string> names = split_items(o.programs, "--programs");
  if (names.empty()) {
    for (const ProgramInfo& p : program_table()) {
      if (!p.distributed) names.push_back(p.name);
    }
  }
  std::vector<const ProgramInfo*> programs;
  for (const std::string& name : names) {
    const ProgramInfo* p = find_program(name);
    if (p == nullptr) throw BadInput("--programs: unknown program '" + name + "'");
    // Repeats are found by comparing pointers, so this relies on find_program giving the same
    // address for the same name.
    if (std::find(programs.begin(), programs.end(), p) == programs.end()) programs.push_back(p);
  }
  return programs;
}

// What the sweep measures: programs, sizes, block counts, team sizes and
// the validation; the reference is added by locate_reference.
SweepRequest parse_request(const RunOptions& o) {
  SweepRequest request;
  request.programs = parse_programs(o);
  request.sizes = parse_list(o.sizes, "--sizes", 1);
  request.numblocks = parse_list(o.numblocks, "--numblocks", 1);
  // Without the option the team sizes, and below the rank counts, are derived from the CPUs usable
  // by this process, so the same command can plan different sweeps on different machines.
  request.threads =
      o.threads.empty() ? default_threads(usable_cpus()) : parse_list(o.threads, "--threads", 1);
  request.ranks =
      o.ranks.empty() ? default_ranks(usable_cpus()) : parse_ranks(split_items(o.ranks, "--ranks"));
  // Applies to default and named rank counts alike, unless the user asked for more ranks than
  // CPUs.
  if (!o.ranks_beyond_cpus) refuse_oversized(request.ranks, usable_cpus());
  request.check_size = parse_int(o.check_size, "--check-size", 1, kLargestSize);
  // Any text other than "full" and "off" selects Check here; no word is refused at this point.
  request.validate = o.validate == "full"  ? ValidateMode::Full
                     : o.validate == "off" ? ValidateMode::Off
                                           : ValidateMode::Check;
  return request;
}

// How each run is made and repeated, and where each program is.
SweepSettings parse_settings(const RunOptions& o, const SweepRequest& request) {
  SweepSettings settings;
  settings.repeat = parse_int(o.repeat, "--repeat", 1, 1000000);
  settings.max_repeat = parse_int(o.max_repeat, "--max-repeat", 1, 1000000);
  // Both counts are already in range here; equal values are allowed and fix the number of counted
  // runs.
  if (settings.max_repeat < settings.repeat)
    throw BadInput("--max-repeat: " + o.max_repeat + " is below --repeat " + o.repeat);
  settings.min_time = parse_seconds(o.min_time, "--min-time");
  settings.max_time = parse_seconds(o.max_time, "--max-time");
  settings.warmup = parse_int(o.warmup, "--warmup", 0, 1000000);
  settings.bind = o.bind == "spread" ? Bind::Spread : o.bind == "none" ? Bind::None : Bind::Close;
  settings.timeout_seconds = parse_seconds(o.timeout, "--timeout");
  try {
    settings.launcher = split_words(o.launcher);
    // A trial expansion whose result is dropped: a malformed template throws here and becomes
    // BadInput, before any folder is claimed or run started.
    expand_launcher(settings.launcher, 1, "", 1);
  } catch (const std::invalid_argument& e) {
    throw BadInput(std::string("--launcher: ") + e.what());
  }
  // It puts a command before one process: a process count or a rankfile
  // would be a constant 1 or nothing, which is not what its author meant.
  for (const std::string& word : settings.launcher) {
    for (const char* placeholder : {"{ranks}", "{rankfile}"}) {
      if (word.find(placeholder) != std::string::npos) {
        throw BadInput(std::string("--launcher: ") + placeholder +
                       " is for --rank-launcher, which starts the distributed programs");
      }
    }
  }
  // An empty option means no launcher, but one of blanks only splits into no words and would
  // quietly mean the same, so it is refused.
  if (!o.launcher.empty() && settings.launcher.empty())
    throw BadInput("--launcher: the template is blank");
  try {
    settings.rank_launcher = split_words(o.rank_launcher);
    // The extra argument is the process count, which the ordinary launcher above is expanded
    // without.
    expand_launcher(settings.rank_launcher, 1, "", 1, 1);
  } catch (const std::invalid_argument& e) {
    throw BadInput(std::string("--rank-launcher: ") + e.what());
  }
  // Unlike --launcher, this one has no empty form: a distributed program cannot be started without
  // it.
  if (settings.rank_launcher.empty()) throw BadInput("--rank-launcher: the template is blank");
  for (const ProgramInfo* p : request.programs)
    settings.program_paths[p->name] = locate_program(executable_of(*p), o.bin_dir);
  return settings;
}

// Adds the reference to the sweep when it is wanted and found; returns the
// record of it for the context, with the reason when it is not used.
nlohmann::ordered_json locate_reference(const RunOptions& o, SweepRequest& request,
                                        SweepSettings& settings) {
  if (o.reference == "off") return {{"used", false}, {"reason", "--reference off"}};
  const Located found = find_executable(kReferenceExecutable, kReferenceBuildFolder, o.bin_dir);
  if (found.path.empty()) {
    return {{"used", false},
            {"reason", std::string(kReferenceExecutable) + " not found (looked for " + found.tried +
                           "); it is built when libopenblas-dev is installed at configure time, "
                           "and cmake --install puts it beside mmbench"}};
  }
  // Sets the flag on the request and the path in the settings together. The flag is read by
  // make_plan, so this must run before the plan is made.
  request.reference = true;
  settings.program_paths[reference_program().name] = found.path;
  return {{"used", true}};
}

// The same for ScaLAPACK beside the distributed programs, when the sweep has one.
nlohmann::ordered_json locate_distributed_reference(const RunOptions& o, SweepRequest& request,
                                                    SweepSettings& settings) {
  // Tested before --reference off, so a sweep of single-process programs gives the reason that
  // would hold whatever the option says.
  if (std::none_of(request.programs.begin(), request.programs.end(),
                   [](const ProgramInfo* p) { return p->distributed; }))
    return {{"used", false}, {"reason", "no distributed program in the sweep"}};
  if (o.reference == "off") return {{"used", false}, {"reason", "--reference off"}};
  const Located found =
      find_executable(kDistributedReferenceExecutable, kReferenceBuildFolder, o.bin_dir);
  if (found.path.empty()) {
    return {{"used", false},
            {"reason", std::string(kDistributedReferenceExecutable) + " not found (looked for " +
                           found.tried +
                           "); it is built when libscalapack-openmpi-dev and libopenblas-dev are "
                           "installed at configure time, and cmake --install puts it beside "
                           "mmbench"}};
  }
  // A flag separate from request.reference: either reference can be found and used without the
  // other.
  request.distributed_reference = true;
  settings.program_paths[distributed_reference_program().name] = found.path;
  return {{"used", true},
          {"set_for_each_run", {{"OPENBLAS_NUM_THREADS", "the configuration's thread count"}}}};
}

// The peak-rate probe when it is wanted: found (path set) or where it was
// looked for; both empty with --peak off.
Located locate_probe(const RunOptions& o) {
  // The empty tried marks a search that was not wanted, which later yields the reason "--peak
  // off".
  if (o.peak == "off") return {"", ""};
  return find_executable(kPeakExecutable, kPeakBuildFolder, o.bin_dir);
}

// Runs the probe when it was found and records its rates in settings.peak;
// returns the record for the context either way (with the reason when none).
nlohmann::ordered_json measure_peak_if_found(const Located& probe, SweepSettings& settings) {
  if (probe.path.empty()) {
    const std::string reason = probe.tried.empty()
                                   ? "--peak off"
                                   : std::string(kPeakExecutable) + " not found (looked for " +
                                         probe.tried + "); it is built with the programs";
    return {{"used", false}, {"reason", reason}};
  }
  std::string problem;
  // Needs settings.usable_cpus, so the caller sets that first. A probe that fails does not stop
  // the sweep: settings.peak stays empty, a note is printed and the reason goes into the record.
  settings.peak = measure_peak(probe.path, settings.usable_cpus, settings, &problem);
  if (settings.peak) return peak_to_json(*settings.peak);
  std::cerr << "mmbench: note: no peak rate: " << problem << "\n";
  return {{"used", false}, {"reason", problem}};
}

// Runs the probe once more after the sweep and keeps the higher rates, so
// that a moment of interference before the sweep does not lower the peak.
void probe_again(const Located& probe, const SweepSettings& settings, Results& results,
                 nlohmann::ordered_json& record) {
  // With no peak from before the sweep there is nothing to raise, and the record keeps its reason.
  // A second probe that fails also leaves peak, shares and record as they were, without a note.
  if (!results.peak) return;
  std::string problem;
  const auto again = measure_peak(probe.path, settings.usable_cpus, settings, &problem);
  if (!again) return;
  results.peak = higher_peak(*results.peak, *again);
  // The shares were worked out against the earlier peak, so they are set again whenever the peak
  // may have risen; the record is rewritten for the same reason.
  set_peak_shares(results.configs, *results.peak);
  record = peak_to_json(*results.peak);
}

// The folder the check runs write their dumps into, inside the output
// folder, and the one for failed runs' standard error. Absolute, so that a
// launcher that changes folder finds them.
void prepare_dump_folder(const OutputFolder& folder, SweepSettings& settings) {
  settings.dump_dir = fs::absolute(folder.path / "dumps").string();
  // This folder is only named here, while the one for dumps is created below.
  settings.failure_dir = fs::absolute(folder.path / "failed-runs").string();
  std::error_code ec;
  if (!fs::create_directory(settings.dump_dir, ec) && ec) {
    // The output folder is already claimed, so it is discarded before the exception leaves; the
    // caller has no handler that would do it.
    discard_output_folder(folder);
    throw BadInput("cannot create " + settings.dump_dir + ": " + ec.message());
  }
}

// On standard error, with the progress: standard output carries the
// results alone.
void print_estimate(const Plan& plan, const SweepSettings& settings) {
  std::cerr << "mmbench: " << plan.measured.size() + plan.references.size()
            << " configurations and " << plan.checks.size() << " check runs, about "
            << clock_text(estimated_seconds(plan, settings)) << " (m:ss)";
  if (!settings.job_costs.empty()) {
    // The map is known not to be empty, so both iterators may be dereferenced. Entries are ordered
    // by start time alone.
    const auto [low, high] = std::minmax_element(
        settings.job_costs.begin(), settings.job_costs.end(), [](const auto& a, const auto& b) {
          return a.second.start_seconds < b.second.start_seconds;
        });
    char start[96];
    std::snprintf(start, sizeof start, "%.2f", low->second.start_seconds);
    // The low figure is copied out before the buffer is used again for the high one. Times of
    // 0.412 and 1.3 give "0.41-1.30"; equal times, or a single entry, give one figure.
    std::string text = start;
    if (high->second.start_seconds > low->second.start_seconds) {
      std::snprintf(start, sizeof start, "-%.2f", high->second.start_seconds);
      text += start;
    }
    std::cerr << ", with " << text << " s measured to start each distributed run";
  }
  std::cerr << "\n";
}

struct TimedResults {
  Results results;
  std::string started;  // local time of the start
  double seconds = 0.0;
};

// The two clocks serve different ends: local time is for the reader, while the duration comes from
// the steady clock, which a change of the system time cannot disturb.
TimedResults timed_sweep(const Plan& plan, const SweepSettings& settings) {
  TimedResults timed;
  timed.started = local_time("%Y-%m-%d %H:%M:%S %z");
  const auto start = std::chrono::steady_clock::now();
  timed.results = run_sweep(plan, settings);
  timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return timed;
}

// What the record of a sweep says beside its figures.
struct SweepRecord {
  nlohmann::ordered_json reference;              // from locate_reference
  nlohmann::ordered_json distributed_reference;  // from locate_distributed_reference
  nlohmann::ordered_json peak;                   // from measure_peak_if_found
  std::vector<std::string> removed;              // inherited variables the runs did not get
  // Variables the reference runs lost beyond those in removed; empty when that reference is not
  // used.
  std::vector<std::string> reference_removed;
};

// For each program that names its kernel path and was swept, which path its
// runs took and why, so that its figures can be told from those of another
// path or machine.
void record_kernel_paths(Results& results) {
  for (const ProgramInfo& program : program_table()) {
    if (!program.names_kernel) continue;
    // The first configuration that reports a path speaks for all runs of the program. A program
    // that was swept but reported none is recorded as "not reported"; one that was not swept gets
    // no entry.
    const auto named = std::find_if(results.configs.begin(), results.configs.end(),
                                    [&program](const ConfigResult& r) {
                                      return r.program == program.name && !r.kernel_path.empty();
                                    });
    const bool swept =
        std::any_of(results.configs.begin(), results.configs.end(),
                    [&program](const ConfigResult& r) { return r.program == program.name; });
    if (!swept) continue;
    results.context[program.name] =
        named == results.configs.end()
            ? nlohmann::ordered_json{{"kernel_path", "not reported"},
                                     {"chosen", "its runs did not name it"}}
            : nlohmann::ordered_json{{"kernel_path", named->kernel_path},
                                     {"chosen", named->kernel_choice}};
  }
}

void record_context(TimedResults& timed, const RunOptions& o, const SweepSettings& settings,
                    SweepRecord record) {
  Results& results = timed.results;
  results.validation = o.validate;
  // Replaces the whole context, so every other entry has to be added after this line, those of
  // record_kernel_paths included.
  results.context = machine_context();
  results.context["date"] = timed.started;
  // Rounds to tenths of a second: 1234.56 becomes 12345.6, then 12346, then 1234.6.
  results.context["duration_s"] = std::round(timed.seconds * 10.0) / 10.0;
  nlohmann::ordered_json controls = controls_set(0, settings.bind);
  // The thread count differs between configurations, so the record holds a phrase in place of one
  // number.
  controls["OMP_NUM_THREADS"] = "the configuration's thread count";
  results.context["sweep"] = {{"command_line", o.command_line},
                              {"repeat", settings.repeat},
                              {"max_repeat", settings.max_repeat},
                              {"min_time_s", settings.min_time},
                              {"max_time_s", settings.max_time},
                              {"warmup", settings.warmup},
                              {"bind", o.bind},
                              {"launcher", o.launcher},
                              {"rank_launcher", o.rank_launcher},
                              {"timeout_s", settings.timeout_seconds},
                              {"set_for_each_run", controls},
                              {"removed_from_each_run", record.removed},
                              {"programs", settings.program_paths}};
  // The details below describe runs that took place. A reference that was not used keeps just its
  // "used": false and the reason. The core comes from the results, so it is known only after the
  // sweep.
  if (record.reference.value("used", false)) {
    record.reference["core"] = results.reference_core;
    record.reference["set_for_each_run"] = {
        {"OPENBLAS_NUM_THREADS", "the configuration's thread count"}};
    record.reference["unset_for_each_run"] = kReferenceUnset;
    record.reference["removed_from_each_run"] = record.reference_removed;
  }
  results.context["reference"] = record.reference;
  results.context["distributed_reference"] = record.distributed_reference;
  results.context["peak"] = record.peak;
  record_kernel_paths(results);
}

// Writes every result, makes the folder final, then tells the user: the
// problems on standard error, the summary and the report's path on
// standard output.
int finish(const OutputFolder& folder, const Results& results) {
  PlotOutcome plots;
  try {
    plots = write_outputs(folder.path, results);
  } catch (const WriteError& e) {
    // A write that fails after a stop request is treated as the interruption, and the folder is
    // discarded. Any other write failure keeps the folder, with its marker, so that the
    // measurements already written are not lost.
    if (stop_requested()) return interrupted(folder);
    std::cerr << "mmbench: " << e.what() << "; " << folder.path.string() << " is left incomplete ("
              << kIncompleteMarker << " stays in it)\n";
    return 1;
  }
  // The last point at which a stop discards the sweep. Once make_final has run, the results stay,
  // even if a signal arrives during the printing below.
  if (!commit_unless_stopped([&folder] { make_final(folder); })) return interrupted(folder);
  // Missing plots are only noted here and do not change the exit status.
  if (!plots.drawn) std::cerr << "mmbench: " << plots.message << "\n";

  report_problems(results);
  write_summary_text(std::cout, results, summarize_sweep(results));
  std::cout << "Report: " << (folder.path / "report.md").string() << "\n";
  return results.all_good() ? 0 : 1;
}

// A results.json, or the results folder that holds one.
std::string results_file(const std::string& path) {
  std::error_code ec;
  // A path that is no folder, even one that does not exist, is passed on unchanged, so that
  // loading it reports the error.
  return fs::is_directory(path, ec) ? (fs::path(path) / "results.json").string() : path;
}

// Reads the results a subcommand was given; unreadable input is bad input.
Results load_for_command(const std::string& path) {
  try {
    return load_results(results_file(path));
  } catch (const std::runtime_error& e) {
    throw BadInput(e.what());
  }
}

// The sweeps of one side of a comparison: a results folder or its
// results.json is one sweep; a folder of results folders (as sweeps write
// them, one per start time) is all of them, in name order.
std::vector<Results> load_side(const std::string& path) {
  std::error_code ec;
  // A results.json directly in the folder decides for a single sweep, even if subfolders hold
  // results too. A missing path also takes this branch and fails in load_for_command.
  if (!fs::is_directory(path, ec) || fs::exists(fs::path(path) / "results.json", ec)) {
    return {load_for_command(path)};
  }
  std::vector<std::string> folders;
  // If the folder cannot be opened the iterator starts at its end, so the list stays empty and the
  // message below is thrown. Entries without a results.json are passed over.
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (fs::is_regular_file(entry.path() / "results.json", ec)) {
      folders.push_back(entry.path().string());
    }
  }
  if (folders.empty()) {
    throw BadInput("no results.json in " + path + " nor in any folder in it");
  }
  // A directory iterator gives entries in no particular order; sorting makes the order of the
  // sweeps repeatable.
  std::sort(folders.begin(), folders.end());
  std::vector<Results> sweeps;
  for (const std::string& folder : folders) sweeps.push_back(load_for_command(folder));
  return sweeps;
}

// "52 configurations", or "2 sweeps of 52, 50 configurations".
std::string side_size(const std::vector<Results>& sweeps) {
  std::string counts;
  for (const Results& r : sweeps) {
    counts += (counts.empty() ? "" : ", ") + std::to_string(r.configs.size());
  }
  if (sweeps.size() == 1) return counts + " configurations";
  return std::to_string(sweeps.size()) + " sweeps of " + counts + " configurations";
}

}  // namespace

int run_command(const RunOptions& o) {
  // The options are checked in full before anything is created. Both locate calls change the
  // request, so they must come before make_plan, and parse_settings needs the programs the request
  // names.
  SweepRequest request = parse_request(o);
  SweepSettings settings = parse_settings(o, request);
  SweepRecord record;
  record.reference = locate_reference(o, request, settings);
  record.distributed_reference = locate_distributed_reference(o, request, settings);
  const Located probe = locate_probe(o);
  const Plan plan = make_plan(request);
  if (plan.measured.empty()) throw BadInput("nothing to run: no block count divides any size");
  // A dry run ends here: no handler is installed, no folder claimed and no probe or program
  // started, though all executables have been looked up.
  if (o.dry_run) {
    print_plan(plan, settings, probe);
    return 0;
  }

  // The handlers are in place before there is a folder, so a stop request after this can be
  // noticed and the folder discarded.
  install_stop_handlers();
  const OutputFolder folder = claim_output_folder(o.out);
  prepare_dump_folder(folder, settings);
  // Redrawing a line only works on a terminal; with standard error sent to a file or pipe,
  // progress is written as separate lines.
  settings.progress = isatty(STDERR_FILENO) != 0 ? ProgressStyle::Redrawn : ProgressStyle::Lines;
  settings.usable_cpus = usable_cpus();
  record.removed = note_removed_variables(settings, request.reference, record.reference_removed);
  note_oversubscription(request.threads, settings.usable_cpus);
  // Follows the setting of usable_cpus, which the probe needs, and comes before the sweep, which
  // is given these settings as they stand.
  record.peak = measure_peak_if_found(probe, settings);
  // The measured start costs feed the estimate printed next, so this cannot move below it.
  settings.job_costs = measure_jobs(plan, settings);
  print_estimate(plan, settings);

  TimedResults timed = timed_sweep(plan, settings);
  // Tested before the second probe, so a stopped sweep does not start more work or record partial
  // results.
  if (stop_requested()) return interrupted(folder);
  probe_again(probe, settings, timed.results, record.peak);
  std::error_code ec;
  // An error from is_empty yields false, so the folder is removed only when it is known to hold
  // nothing; dumps of wrong checks keep it in place.
  if (fs::is_empty(settings.dump_dir, ec)) fs::remove(settings.dump_dir, ec);
  // The record is moved from and must not be read after this. Its peak entry is already the one
  // updated by probe_again.
  record_context(timed, o, settings, std::move(record));
  return finish(folder, timed.results);
}

// Wrong content, whether a faulty dump or no dump at all, is an answer and returns 1; a file that
// cannot be read is thrown as BadInput.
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

int compare_command(const std::string& old_path, const std::string& new_path, FailOn fail_on) {
  const std::vector<Results> before = load_side(old_path);
  const std::vector<Results> after = load_side(new_path);
  const std::vector<Comparison> rows = compare_results(before, after);
  // Rows can include configurations that only one side holds, so having rows is not enough: at
  // least one must be present on both. An empty list of rows fails this test too.
  if (std::none_of(rows.begin(), rows.end(), [](const Comparison& c) {
        return c.old_held != Held::Absent && c.new_held != Held::Absent;
      })) {
    throw BadInput("no configuration in common between " + old_path + " (" + side_size(before) +
                   ") and " + new_path + " (" + side_size(after) +
                   "); compare sweeps of the same programs, sizes, block counts and team sizes");
  }
  write_comparison(std::cout, rows, {before.size(), after.size()});
  // The comparison is printed before this count is taken, so the user sees the full table even
  // when the command returns 1. fail_on affects the exit status and the message, not the table.
  const std::size_t failing = failing_rows(rows, fail_on);
  if (failing == 0) return 0;
  std::cerr << "mmbench: compare: " << failing
            << (failing == 1 ? " configuration " : " configurations ")
            << (fail_on == FailOn::Change ? "changed" : "slower or now failing")
            << ", and --fail-on " << (fail_on == FailOn::Change ? "change" : "slowdown")
            << " makes that a failure\n";
  return 1;
}

int plot_command(const std::string& results_path, const std::string& out_dir) {
  const Results results = load_for_command(results_path);
  const fs::path dir = out_dir.empty()
                           ? fs::absolute(results_file(results_path)).parent_path() / "plots"
                           : fs::path(out_dir);
  std::error_code ec;
  // Creates missing parent folders as well, since the user may name any path; an existing folder
  // is accepted and its files are not cleared first.
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw BadInput("cannot create plot folder " + dir.string());
  install_stop_handlers();
  PlotOutcome plots;
  try {
    plots = write_plots(results, dir.string(), reference_lines(results));
  } catch (const WriteError&) {
    // Only a write failure that follows a stop request counts as an interruption; any other is
    // passed on unchanged to the caller. No folder is discarded here, so files already written
    // stay.
    if (!stop_requested()) throw;
    std::cerr << "mmbench: interrupted\n";
    return interrupted_status();
  }
  // Plots are all this command was asked for, so having none is a failure here, while after a
  // sweep it is only a note.
  if (!plots.drawn) {
    std::cerr << "mmbench: " << plots.message << "\n";
    return 1;
  }
  std::cout << "Plots: " << dir.string() << "\n";
  return 0;
}

}  // namespace mmbench
