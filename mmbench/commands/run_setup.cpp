/*
 * Turns the command's options into what a sweep needs: a request saying what to run and settings
 * saying how. The request and settings are made first; the locate functions then look for the
 * optional reference programs, switch on the parts of the request they serve, store their paths
 * and return a JSON record of what was found or why not. The remaining functions prepare the
 * output folders and tell the user about environment variables withheld from runs and about teams
 * larger than the machine.
 */
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>

#include "commands/run_command.hpp"
#include "cpu.h"
#include "input/input.hpp"
#include "system/host.hpp"
#include "system/process.hpp"

namespace mmbench {

namespace fs = std::filesystem;

// An empty list of programs, threads or ranks means the option was not given and selects the
// defaults, the last two derived from the CPUs usable by this process.
SweepRequest make_request(const RunOptions& o) {
  SweepRequest request;
  request.programs = o.programs.empty() ? default_programs() : o.programs;
  request.sizes = o.sizes;
  request.numblocks = o.numblocks;
  request.threads = o.threads.empty() ? default_threads(usable_cpus()) : o.threads;
  request.ranks = o.ranks.empty() ? default_ranks(usable_cpus()) : o.ranks;
  // Applied after the defaults are filled in, so given and default rank counts pass the same test.
  if (!o.ranks_beyond_cpus) refuse_oversized(request.ranks, usable_cpus());
  request.check_size = o.check_size;
  request.validate = o.validate;
  request.paths = o.tilepack_paths;
  // Both expands to every entry of kTimedCalls, another single choice to its name; Own leaves the
  // list empty.
  if (o.timed_call == TimedCall::Both) {
    request.calls.assign(std::begin(kTimedCalls), std::end(kTimedCalls));
  } else if (o.timed_call != TimedCall::Own) {
    request.calls = {name_of(kTimedCallNames, o.timed_call)};
  }
  return request;
}

SweepSettings make_settings(const RunOptions& o, const SweepRequest& request) {
  SweepSettings settings;
  settings.repeat = o.repeat;
  settings.max_repeat = o.max_repeat;
  settings.min_time = o.min_time;
  settings.max_time = o.max_time;
  settings.warmup = o.warmup;
  settings.other_work = o.other_work;
  settings.bind = o.bind;
  settings.timeout_seconds = o.timeout;
  settings.launcher = o.launcher.words;
  settings.rank_launcher = o.rank_launcher.words;
  // Paths are stored under the program's name, the key by which the locate functions add reference
  // programs and the plan printout looks them up.
  for (const ProgramInfo* p : request.programs)
    settings.program_paths[p->name] = locate_program(executable_of(*p), o.bin_dir);
  return settings;
}

namespace {

// Why a reference library's program is left out: where mmbench looked for
// `executable`, and which packages the build needs to make it.
nlohmann::ordered_json not_found(const char* executable, const Located& found,
                                 const std::string& packages) {
  return {{"used", false},
          {"reason", std::string(executable) + " not found (looked for " + found.tried +
                         "); it is built when " + packages +
                         " installed at configure time, and cmake --install puts it in "
                         "libexec/mmbench/"}};
}

}  // namespace

nlohmann::ordered_json locate_reference(const RunOptions& o, SweepRequest& request,
                                        SweepSettings& settings) {
  if (o.reference == Mode::Off) return {{"used", false}, {"reason", "--reference off"}};
  const Located found =
      find_executable(kReferenceExecutable, kReferenceBuildFolder, o.bin_dir, Installed::Helpers);
  if (found.path.empty()) return not_found(kReferenceExecutable, found, "libopenblas-dev is");
  // Request and settings change only once the executable is found, so an early return leaves the
  // sweep without this reference and without a stale path.
  request.reference = true;
  settings.program_paths[reference_program().name] = found.path;
  return {{"used", true}};
}

namespace {

// The kernels BLIS names in one run of `path` on one thread with
// `forced` over its environment; "unknown" when the run says nothing.
std::string blis_kernels(const std::string& path, const SweepSettings& settings,
                         const std::string& forced) {
  RunConfig probe{&blis_program(), 8, 0, 1, 0, "", forced};
  // The probe gets an environment built for one thread with the sweep's binding, plus the
  // variables its configuration asks for, so `forced` takes effect as it would for a run.
  const RunEnvironment env = program_environment(current_environment(), 1, settings.bind,
                                                 blis_program(), config_variables(probe));
  const RunOutcome outcome = run_process({path, "8"}, env.entries, settings.timeout_seconds);
  // The output is parsed only after a successful run; a failure, a timeout or output without a
  // report all end as "unknown".
  const auto report =
      outcome.succeeded() ? parse_report(blis_program(), outcome.out) : std::nullopt;
  return report ? report->label : "unknown";
}

}  // namespace

nlohmann::ordered_json locate_blis(const RunOptions& o, SweepRequest& request,
                                   SweepSettings& settings) {
  if (o.blis == Mode::Off) return {{"used", false}, {"reason", "--blis off"}};
  const Located found =
      find_executable(kBlisExecutable, kReferenceBuildFolder, o.bin_dir, Installed::Helpers);
  if (found.path.empty()) {
    std::cerr << "mmbench: note: BLIS is not measured: " << kBlisExecutable
              << " not found (it is built when libblis-dev is installed)\n";
    return not_found(kBlisExecutable, found, "libblis-dev is");
  }
  request.blis = true;
  settings.program_paths[blis_program().name] = found.path;
  // Nothing is forced in this run, so the answer is BLIS's own choice, which decides below whether
  // to override it.
  const std::string detected = blis_kernels(found.path, settings, "");
  nlohmann::ordered_json record = {{"used", true}, {"detected_kernels", detected}};
  // Both conditions are needed: a BLIS that picked other kernels keeps its choice, and a CPU
  // without AVX-512F keeps the generic ones. The forced name goes into the request for the runs
  // and into the record for the reader.
  if (detected == kBlisGeneric && cpu_runs(cpu_feature_avx512f)) {
    request.blis_forced = kBlisForcedKernel;
    record["kernel_forced"] = kBlisForcedKernel;
    std::cerr << "mmbench: note: BLIS detects its " << kBlisGeneric
              << " kernels on this CPU with AVX-512F; its runs get " << kBlisForcedKernel << "\n";
  }
  record["set_for_each_run"] = {{blis_program().team_variable, "the configuration's thread count"}};
  record["unset_for_each_run"] = blis_program().unset;
  return record;
}

nlohmann::ordered_json locate_distributed_reference(const RunOptions& o, SweepRequest& request,
                                                    SweepSettings& settings) {
  // Needs request.programs filled in. It is asked first, so a sweep without distributed programs
  // gives that reason even when the reference is off.
  if (std::none_of(request.programs.begin(), request.programs.end(),
                   [](const ProgramInfo* p) { return p->distributed; }))
    return {{"used", false}, {"reason", "no distributed program in the sweep"}};
  if (o.reference == Mode::Off) return {{"used", false}, {"reason", "--reference off"}};
  const Located found = find_executable(kDistributedReferenceExecutable, kReferenceBuildFolder,
                                        o.bin_dir, Installed::Helpers);
  if (found.path.empty()) {
    return not_found(kDistributedReferenceExecutable, found,
                     "libscalapack-openmpi-dev and libopenblas-dev are");
  }
  request.distributed_reference = true;
  settings.program_paths[distributed_reference_program().name] = found.path;
  return {{"used", true},
          {"set_for_each_run", {{"OPENBLAS_NUM_THREADS", "the configuration's thread count"}}}};
}

Located locate_probe(const RunOptions& o) {
  // Leaves the list of places searched empty as well, which is how measure_peak_if_found tells a
  // probe switched off from one not found.
  if (o.peak == Mode::Off) return {"", ""};
  return find_executable(kPeakExecutable, kPeakBuildFolder, o.bin_dir, Installed::Beside);
}

void prepare_dump_folder(const OutputFolder& folder, SweepSettings& settings) {
  // Absolute paths stay valid for a process that runs in another working directory. The
  // failed-runs folder is only named here, not created.
  settings.dump_dir = fs::absolute(folder.path / "dumps").string();
  settings.failure_dir = fs::absolute(folder.path / "failed-runs").string();
  std::error_code ec;
  // create_directory also returns false, with no error set, when the folder already exists, so
  // only false together with an error is a failure. The output folder is then discarded before the
  // exception leaves.
  if (!fs::create_directory(settings.dump_dir, ec) && ec) {
    discard_output_folder(folder);
    throw BadInput("cannot create " + settings.dump_dir + ": " + ec.message());
  }
}

std::vector<std::string> note_removed_variables(
    const SweepSettings& settings, const std::vector<const ProgramInfo*>& libraries,
    std::map<std::string, std::vector<std::string>>& library_removed) {
  const RunEnvironment sample = run_environment(current_environment(), 1, settings.bind);
  for (const std::string& removed : sample.removed) {
    std::cerr << "mmbench: note: not passing " << removed
              << " to the runs; it would override the binding\n";
  }
  for (const ProgramInfo* library : libraries) {
    // The entry is created even when nothing is removed, so each library passed in ends up with a
    // list, possibly empty.
    std::vector<std::string>& own = library_removed[library->name];
    for (const std::string& removed :
         reference_environment(current_environment(), 1, settings.bind, *library).removed) {
      // Variables withheld from all runs were reported above; skipping them leaves the library's
      // list with just its own additions and avoids a second note.
      if (std::find(sample.removed.begin(), sample.removed.end(), removed) != sample.removed.end())
        continue;
      own.push_back(removed);
      std::cerr << "mmbench: note: not passing " << removed << " to the reference runs; "
                << library_name(*library) << " picks its kernels for this machine\n";
    }
  }
  return sample.removed;
}

void note_oversubscription(const std::vector<int>& threads, int cpus) {
  std::string over;
  for (const int t : threads) {
    // Gathers the sizes into one note: on 8 CPUs, teams found oversubscribed at 16 and 32 are
    // printed as "16, 32".
    if (oversubscribed(t, cpus)) over += (over.empty() ? "" : ", ") + std::to_string(t);
  }
  if (over.empty()) return;
  std::cerr << "mmbench: note: team sizes " << over << " exceed the " << cpus
            << " usable CPUs; those runs, the reference's too, are oversubscribed and noted so "
               "in the report\n";
}

}  // namespace mmbench
