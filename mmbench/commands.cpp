#include "commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "context.hpp"
#include "plan.hpp"
#include "plots.hpp"
#include "report.hpp"
#include "sweep.hpp"
#include "validate.hpp"
#include "writers.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

double parse_seconds(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(v >= 0.0)) {
    throw BadInput(what + ": '" + text + "' is not a number of seconds (0 or more)");
  }
  return v;
}

std::vector<int> parse_list(const std::vector<std::string>& items, const std::string& what,
                            long min) {
  if (items.empty()) throw BadInput(what + ": the list is empty");
  std::vector<int> values;
  for (const std::string& item : items) {
    const int v = parse_int(item, what, min, 46340);
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  return values;
}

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
    const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
    candidates.push_back(self / file);
    candidates.push_back(self.parent_path() / build_folder / file);
  }
  Located found;
  for (const fs::path& p : candidates) {
    if (fs::is_regular_file(p) && access(p.c_str(), X_OK) == 0) {
      found.path = fs::absolute(p).string();
      return found;
    }
    found.tried += (found.tried.empty() ? "" : ", ") + p.string();
  }
  return found;
}

std::string locate_program(const std::string& name, const std::string& bin_dir) {
  const Located found = find_executable(name, name, bin_dir);
  if (found.path.empty()) {
    throw BadInput("program '" + name + "' not found (looked for " + found.tried +
                   "); build it or pass --bin-dir");
  }
  return found.path;
}

fs::path choose_out_dir(const std::string& requested) {
  if (!requested.empty()) {
    const fs::path out(requested);
    std::error_code ec;
    if (fs::exists(out, ec) && !(fs::is_directory(out, ec) && fs::is_empty(out, ec))) {
      throw BadInput("output folder " + requested + " already exists and is not empty");
    }
    return out;
  }
  const fs::path base = fs::path("mmbench-results") / local_time("%Y%m%d-%H%M%S");
  fs::path out = base;
  for (int i = 2; fs::exists(out); ++i) out = base.string() + "-" + std::to_string(i);
  return out;
}

// The folder results are written into until they are complete; its name
// says so, and it is renamed to `out` at the end.
fs::path make_staging_dir(const fs::path& out) {
  const fs::path staging = out.string() + ".incomplete-" + std::to_string(getpid());
  std::error_code ec;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
  if (!fs::create_directory(staging, ec) || ec) {
    throw BadInput("cannot create output folder beside " + out.string() + ": " +
                   (ec ? ec.message() : std::string("it already exists")));
  }
  const fs::path probe = staging / ".write-test";
  if (!std::ofstream(probe)) {
    fs::remove_all(staging, ec);
    throw BadInput("output folder " + out.string() + " is not writable");
  }
  fs::remove(probe, ec);
  return staging;
}

void write_file(const fs::path& path, const std::string& what,
                void (*writer)(std::ostream&, const Results&), const Results& results) {
  std::ofstream out(path);
  writer(out, results);
  out.close();
  if (!out) throw std::runtime_error("could not write " + what + " to " + path.string());
}

void write_json_file(std::ostream& out, const Results& results) {
  out << to_json(results).dump(2) << '\n';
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
  const std::size_t runs = (plan.measured.size() + plan.references.size()) *
                           static_cast<std::size_t>(settings.warmup + settings.repeat);
  std::cout << "Total: " << runs + plan.checks.size() << " runs\n";
}

}  // namespace

int parse_int(const std::string& text, const std::string& what, long min, long max) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    throw BadInput(what + ": '" + text + "' is not a whole number");
  }
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < min)
    throw BadInput(what + ": " + text + " is below the minimum of " + std::to_string(min));
  if (errno == ERANGE || v > max) {
    throw BadInput(what + ": " + text + " is above the maximum of " + std::to_string(max));
  }
  return static_cast<int>(v);
}

int run_command(const RunOptions& o) {
  SweepRequest request;
  std::vector<std::string> names = o.programs;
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
  request.check_size = parse_int(o.check_size, "--check-size", 1, 46340);
  request.validate = o.validate == "full"  ? ValidateMode::Full
                     : o.validate == "off" ? ValidateMode::Off
                                           : ValidateMode::Check;

  SweepSettings settings;
  settings.repeat = parse_int(o.repeat, "--repeat", 1, 1000000);
  settings.warmup = parse_int(o.warmup, "--warmup", 0, 1000000);
  settings.bind = o.bind == "spread" ? Bind::Spread : o.bind == "none" ? Bind::None : Bind::Close;
  settings.timeout_seconds = parse_seconds(o.timeout, "--timeout");
  try {
    settings.launcher = split_words(o.launcher);
    expand_launcher(settings.launcher, 1, "", 1);
  } catch (const std::invalid_argument& e) {
    throw BadInput(std::string("--launcher: ") + e.what());
  }
  if (!o.launcher.empty() && settings.launcher.empty())
    throw BadInput("--launcher: the template is blank");
  for (const ProgramInfo* p : request.programs)
    settings.program_paths[p->name] = locate_program(p->name, o.bin_dir);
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
  if (o.dry_run) {
    print_plan(plan, settings);
    return 0;
  }

  const fs::path out = choose_out_dir(o.out);
  const fs::path staging = make_staging_dir(out);
  settings.dump_dir = (staging / "dumps").string();
  fs::create_directory(settings.dump_dir);
  settings.progress = isatty(STDERR_FILENO) != 0;

  const RunEnvironment sample = run_environment(current_environment(), 1, settings.bind);
  for (const std::string& removed : sample.removed) {
    std::cerr << "mmbench: note: not passing " << removed
              << " to the runs; it would override the binding\n";
  }
  std::vector<std::string> reference_removed;
  if (request.reference) {
    for (const std::string& removed :
         reference_environment(current_environment(), 1, settings.bind).removed) {
      if (std::find(sample.removed.begin(), sample.removed.end(), removed) != sample.removed.end())
        continue;
      reference_removed.push_back(removed);
      std::cerr << "mmbench: note: not passing " << removed
                << " to the reference runs; OpenBLAS picks its kernels for this machine\n";
    }
  }

  install_stop_handlers();
  Results results = run_sweep(plan, settings);
  std::error_code ec;
  if (stop_requested()) {
    fs::remove_all(staging, ec);
    std::cerr << "mmbench: interrupted; nothing was kept\n";
    return 130;
  }
  if (fs::is_empty(settings.dump_dir, ec)) fs::remove(settings.dump_dir, ec);

  results.validation = o.validate;
  results.context = machine_context();
  nlohmann::ordered_json controls = controls_set(0, settings.bind);
  controls["OMP_NUM_THREADS"] = "the configuration's thread count";
  results.context["sweep"] = {{"command_line", o.command_line},
                              {"repeat", settings.repeat},
                              {"warmup", settings.warmup},
                              {"bind", o.bind},
                              {"launcher", o.launcher},
                              {"timeout_s", settings.timeout_seconds},
                              {"set_for_each_run", controls},
                              {"removed_from_each_run", sample.removed},
                              {"programs", settings.program_paths}};
  if (request.reference) {
    reference["used"] = true;
    reference["core"] = results.reference_core;
    reference["set_for_each_run"] = {{"OPENBLAS_NUM_THREADS", "the configuration's thread count"}};
    reference["unset_for_each_run"] = kReferenceUnset;
    reference["removed_from_each_run"] = reference_removed;
  }
  results.context["reference"] = reference;

  write_file(staging / "results.csv", "the CSV table", write_csv, results);
  write_file(staging / "results.json", "the JSON record", write_json_file, results);
  fs::create_directory(staging / "plots");
  const PlotOutcome plots =
      write_plots(results, (staging / "plots").string(), reference_lines(results));
  if (!plots.drawn) std::cerr << "mmbench: " << plots.message << "\n";
  {
    std::ofstream report(staging / "report.md");
    write_report(report, results, plots);
  }
  if (fs::exists(out)) fs::remove(out);
  fs::rename(staging, out);

  const fs::path report = out / "report.md";
  for (const ConfigResult& r : results.configs) {
    if (r.status == Status::Ok || r.status == Status::Reference) continue;
    std::cerr << "mmbench: " << r.program << " n=" << r.size
              << (r.numblocks ? " nb=" + std::to_string(r.numblocks) : "") << " t=" << r.threads
              << " " << to_string(r.status) << ": " << r.problems.front() << "\n";
  }
  for (const CheckResult& c : results.checks) {
    if (c.ok) continue;
    std::cerr << "mmbench: check " << c.program << " n=" << c.size
              << (c.numblocks ? " nb=" + std::to_string(c.numblocks) : "") << " t=" << c.threads
              << " failed: " << c.message << "\n";
  }
  std::cout << "Report: " << report.string() << "\n";
  return results.all_good() ? 0 : 1;
}

int check_command(const std::string& path) {
  if (!std::ifstream(path)) throw BadInput("cannot read " + path);
  const auto n = dump_size_from_file(path);
  if (!n) {
    std::cout << path << ": not a dump file (it does not start with the line A[0000][0000] = 3)\n";
    return 1;
  }
  const DumpCheck result = check_dump(path, *n, 10);
  if (result.ok) {
    std::cout << path << ": correct dump of size " << *n << "\n";
    return 0;
  }
  std::cout << path << ": wrong dump of size " << *n << "; first wrong lines:\n";
  for (const LineMismatch& m : result.mismatches) {
    std::cout << "  line " << m.line << ": '" << m.actual << "', expected '" << m.expected << "'\n";
  }
  return 1;
}

int compare_command(const std::string& old_path, const std::string& new_path) {
  Results before;
  Results after;
  try {
    before = load_results(old_path);
    after = load_results(new_path);
  } catch (const std::runtime_error& e) {
    throw BadInput(e.what());
  }
  std::printf("%-34s %12s %12s %8s\n", "configuration", "old median s", "new median s", "new/old");
  std::size_t matched = 0;
  for (const ConfigResult& n : after.configs) {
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
  const fs::path dir =
      out_dir.empty() ? fs::absolute(results_path).parent_path() / "plots" : fs::path(out_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw BadInput("cannot create plot folder " + dir.string());
  const PlotOutcome plots = write_plots(results, dir.string(), reference_lines(results));
  if (!plots.drawn) {
    std::cerr << "mmbench: " << plots.message << "\n";
    return 1;
  }
  std::cout << "Plots: " << dir.string() << "\n";
  return 0;
}

}  // namespace mmbench
