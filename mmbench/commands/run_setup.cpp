#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "commands/run_steps.hpp"
#include "input/input.hpp"
#include "run/context.hpp"

namespace mmbench {

namespace fs = std::filesystem;

SweepRequest make_request(const RunOptions& o) {
  SweepRequest request;
  request.programs = o.programs.empty() ? default_programs() : o.programs;
  request.sizes = o.sizes;
  request.numblocks = o.numblocks;
  request.threads = o.threads.empty() ? default_threads(usable_cpus()) : o.threads;
  request.ranks = o.ranks.empty() ? default_ranks(usable_cpus()) : o.ranks;
  if (!o.ranks_beyond_cpus) refuse_oversized(request.ranks, usable_cpus());
  request.check_size = o.check_size;
  request.validate = o.validate;
  return request;
}

SweepSettings make_settings(const RunOptions& o, const SweepRequest& request) {
  SweepSettings settings;
  settings.repeat = o.repeat;
  settings.max_repeat = o.max_repeat;
  settings.min_time = o.min_time;
  settings.max_time = o.max_time;
  settings.warmup = o.warmup;
  settings.bind = o.bind;
  settings.timeout_seconds = o.timeout;
  settings.launcher = o.launcher.words;
  settings.rank_launcher = o.rank_launcher.words;
  for (const ProgramInfo* p : request.programs)
    settings.program_paths[p->name] = locate_program(executable_of(*p), o.bin_dir);
  return settings;
}

nlohmann::ordered_json locate_reference(const RunOptions& o, SweepRequest& request,
                                        SweepSettings& settings) {
  if (o.reference == Mode::Off) return {{"used", false}, {"reason", "--reference off"}};
  const Located found = find_executable(kReferenceExecutable, kReferenceBuildFolder, o.bin_dir);
  if (found.path.empty()) {
    return {{"used", false},
            {"reason", std::string(kReferenceExecutable) + " not found (looked for " + found.tried +
                           "); it is built when libopenblas-dev is installed at configure time, "
                           "and cmake --install puts it beside mmbench"}};
  }
  request.reference = true;
  settings.program_paths[reference_program().name] = found.path;
  return {{"used", true}};
}

nlohmann::ordered_json locate_distributed_reference(const RunOptions& o, SweepRequest& request,
                                                    SweepSettings& settings) {
  if (std::none_of(request.programs.begin(), request.programs.end(),
                   [](const ProgramInfo* p) { return p->distributed; }))
    return {{"used", false}, {"reason", "no distributed program in the sweep"}};
  if (o.reference == Mode::Off) return {{"used", false}, {"reason", "--reference off"}};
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
  request.distributed_reference = true;
  settings.program_paths[distributed_reference_program().name] = found.path;
  return {{"used", true},
          {"set_for_each_run", {{"OPENBLAS_NUM_THREADS", "the configuration's thread count"}}}};
}

Located locate_probe(const RunOptions& o) {
  if (o.peak == Mode::Off) return {"", ""};
  return find_executable(kPeakExecutable, kPeakBuildFolder, o.bin_dir);
}

void prepare_dump_folder(const OutputFolder& folder, SweepSettings& settings) {
  settings.dump_dir = fs::absolute(folder.path / "dumps").string();
  settings.failure_dir = fs::absolute(folder.path / "failed-runs").string();
  std::error_code ec;
  if (!fs::create_directory(settings.dump_dir, ec) && ec) {
    discard_output_folder(folder);
    throw BadInput("cannot create " + settings.dump_dir + ": " + ec.message());
  }
}

std::vector<std::string> note_removed_variables(const SweepSettings& settings, bool reference,
                                                std::vector<std::string>& reference_removed) {
  const RunEnvironment sample = run_environment(current_environment(), 1, settings.bind);
  for (const std::string& removed : sample.removed) {
    std::cerr << "mmbench: note: not passing " << removed
              << " to the runs; it would override the binding\n";
  }
  if (!reference) return sample.removed;
  for (const std::string& removed :
       reference_environment(current_environment(), 1, settings.bind).removed) {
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
  if (over.empty()) return;
  std::cerr << "mmbench: note: team sizes " << over << " exceed the " << cpus
            << " usable CPUs; those runs, the reference's too, are oversubscribed and noted so "
               "in the report\n";
}

}  // namespace mmbench
