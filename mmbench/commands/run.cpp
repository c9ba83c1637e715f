#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "commands/commands.hpp"
#include "commands/run_command.hpp"
#include "execute/interference.hpp"
#include "machine/context.hpp"
#include "resume/saved.hpp"
#include "system/host.hpp"
#include "system/job.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// The sweep from where `saved` left it (nowhere for a new sweep), its time
// and start those of all its parts; saved.state is left as the sweep ends.
TimedResults timed_sweep(const Plan& plan, const SweepSettings& settings, SavedSweep& saved) {
  TimedResults timed;
  timed.started = saved.started.empty() ? local_time("%Y-%m-%d %H:%M:%S %z") : saved.started;
  const MachineWatch watch = watch_machine(usable_cpu_list());
  const auto start = std::chrono::steady_clock::now();
  timed.results = run_sweep(plan, settings, saved.state);
  timed.seconds = saved.seconds +
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timed.machine = machine_record(watch, settings.other_work != OtherWork::Off);
  saved.started = timed.started;
  saved.seconds = timed.seconds;
  return timed;
}

// What a stopped sweep saves to be resumed, before it runs: for a resumed
// sweep what its folder holds, once the plan, the binaries and the machine
// are found the same (BadInput naming the first difference).
SavedSweep sweep_to_save(const RunOptions& o, const Plan& plan, const SweepSettings& settings) {
  const std::vector<std::string> runs = plan_runs(plan);
  const std::map<std::string, std::string> digests = binary_digests(settings.program_paths);
  if (!o.resume.empty()) {
    SavedSweep saved = load_saved_sweep(o.resume);
    check_same_sweep(saved, runs, digests, saved_context(o.resume), machine_context());
    return saved;
  }
  SavedSweep saved;
  saved.arguments = o.arguments;
  saved.command_line = o.command_line;
  std::error_code ec;
  saved.workdir = fs::current_path(ec).string();
  saved.binaries = digests;
  saved.plan = runs;
  return saved;
}

}  // namespace

int run_command(const RunOptions& o) {
  SweepRequest request = make_request(o);
  SweepSettings settings = make_settings(o, request);
  SweepRecord record;
  record.reference = locate_reference(o, request, settings);
  record.blis = locate_blis(o, request, settings);
  record.distributed_reference = locate_distributed_reference(o, request, settings);
  const Located probe = locate_probe(o);
  const Plan plan = make_plan(request);
  if (plan.measured.empty()) throw BadInput("nothing to run: no block count divides any size");
  if (o.dry_run) {
    print_plan(plan, settings, probe);
    return 0;
  }

  SavedSweep saved = sweep_to_save(o, plan, settings);

  install_stop_handlers();
  const OutputFolder folder =
      o.resume.empty() ? claim_output_folder(o.out) : reopen_output_folder(o.resume);
  prepare_dump_folder(folder, settings);
  settings.progress = isatty(STDERR_FILENO) != 0 ? ProgressStyle::Redrawn : ProgressStyle::Lines;
  settings.usable_cpus = usable_cpus();
  std::vector<const ProgramInfo*> libraries;
  if (request.reference) libraries.push_back(&reference_program());
  if (request.blis) libraries.push_back(&blis_program());
  record.removed = note_removed_variables(settings, libraries, record.library_removed);
  note_oversubscription(request.threads, settings.usable_cpus);
  record.peak = measure_peak_if_found(probe, settings);
  settings.job_costs = measure_jobs(plan, settings);
  settings.job_end = job_end_time();
  // A resumed sweep's estimate is of what it has still to run.
  const Plan left = still_to_run(plan, saved.state);
  print_estimate(left, settings);
  warn_of_job_end(left, settings);

  if (!o.resume.empty()) print_resuming(saved);
  TimedResults timed = timed_sweep(plan, settings, saved);
  const bool stopped = stop_requested();
  // A resumed sweep's folder holds the runs of the parts before.
  if (stopped && o.resume.empty() && nothing_finished(timed.results)) return interrupted(folder);
  if (!stopped) probe_again(probe, settings, timed.results, record.peak);
  std::error_code ec;
  if (fs::is_empty(settings.dump_dir, ec)) fs::remove(settings.dump_dir, ec);
  record_context(timed, o, settings, std::move(record));
  if (stopped) return keep_partial(folder, timed.results, saved);
  return finish(folder, timed.results, o.exports);
}

}  // namespace mmbench
