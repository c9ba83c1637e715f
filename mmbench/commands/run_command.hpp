// The steps of `mmbench run`, from typed options to a final results folder.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/locate.hpp"
#include "commands/run_options.hpp"
#include "outdir/outdir.hpp"
#include "plan/plan.hpp"
#include "resume/saved.hpp"
#include "sweep/sweep.hpp"

namespace mmbench {

// What the record of a sweep says beside its figures.
struct SweepRecord {
  nlohmann::ordered_json reference;              // from locate_reference
  nlohmann::ordered_json distributed_reference;  // from locate_distributed_reference
  nlohmann::ordered_json blis;                   // from locate_blis
  nlohmann::ordered_json peak;                   // from measure_peak_if_found
  std::vector<std::string> removed;              // inherited variables the runs did not get
  std::map<std::string, std::vector<std::string>> library_removed;  // by library program name
};

struct TimedResults {
  Results results;
  std::string started;  // local time of the start
  double seconds = 0.0;
  nlohmann::ordered_json machine;  // machine_record over the sweep
};

// ---- run_setup.cpp: what to run and how ---------------------------------

// What the sweep measures: programs, sizes, block counts, team sizes and
// shapes (the defaults of the usable CPUs where none were given) and the
// validation; the reference is added by locate_reference. Throws BadInput
// for a shape larger than the usable CPUs unless --ranks-beyond-cpus.
SweepRequest make_request(const RunOptions& o);

// How each run is made and repeated, and where each program is (BadInput
// when one is not found).
SweepSettings make_settings(const RunOptions& o, const SweepRequest& request);

// Adds the reference to the sweep when it is wanted and found; returns the
// record of it for the context, with the reason when it is not used.
nlohmann::ordered_json locate_reference(const RunOptions& o, SweepRequest& request,
                                        SweepSettings& settings);

// The same for BLIS (--blis): found, it is measured as the reference is,
// with kBlisForcedKernel where its detection falls back to its generic
// kernels on a CPU with AVX-512F, which one run of it tells.
nlohmann::ordered_json locate_blis(const RunOptions& o, SweepRequest& request,
                                   SweepSettings& settings);

// The same for ScaLAPACK beside the distributed programs, when the sweep has one.
nlohmann::ordered_json locate_distributed_reference(const RunOptions& o, SweepRequest& request,
                                                    SweepSettings& settings);

// The peak-rate probe when it is wanted: found (path set) or where it was
// looked for; both empty with --peak off.
Located locate_probe(const RunOptions& o);

// The folder the check runs write their dumps into, inside the output
// folder, and the one for failed runs' standard error. Absolute, so that a
// launcher that changes folder finds them.
void prepare_dump_folder(const OutputFolder& folder, SweepSettings& settings);

// Says once, before the runs, which inherited variables the runs (and,
// apart, the runs of each of `libraries`, into library_removed by name) do
// not get; returns the former.
std::vector<std::string> note_removed_variables(
    const SweepSettings& settings, const std::vector<const ProgramInfo*>& libraries,
    std::map<std::string, std::vector<std::string>>& library_removed);

// Notes the team sizes above the usable CPUs.
void note_oversubscription(const std::vector<int>& threads, int cpus);

// ---- run_peak.cpp: the peak rate ----------------------------------------

// Runs the probe when it was found and records its rates in settings.peak;
// returns the record for the context either way (with the reason when none).
nlohmann::ordered_json measure_peak_if_found(const Located& probe, SweepSettings& settings);

// Runs the probe once more after the sweep and keeps the higher rates, so
// that a moment of interference before the sweep does not lower the peak.
void probe_again(const Located& probe, const SweepSettings& settings, Results& results,
                 nlohmann::ordered_json& record);

// ---- run_record.cpp: the plan, the estimate and the record --------------

// The plan as --dry-run prints it, on standard output.
void print_plan(const Plan& plan, const SweepSettings& settings, const Located& probe);

// The expected time, on standard error with the progress: standard output
// carries the results alone.
void print_estimate(const Plan& plan, const SweepSettings& settings);

// Says on standard error how much of the resumed sweep `saved` was done.
void print_resuming(const SavedSweep& saved);

// Inside a job with a time limit (settings.job_end), says on standard
// error when the estimate passes its end.
void warn_of_job_end(const Plan& plan, const SweepSettings& settings);

// Fills the context of the results: the machine, the sweep's settings, the
// references, the peak and the kernel paths.
void record_context(TimedResults& timed, const RunOptions& o, const SweepSettings& settings,
                    SweepRecord record);

// ---- run_finish.cpp: the outputs ----------------------------------------

// Removes what the sweep wrote and says so; interrupted_status().
int interrupted(const OutputFolder& folder);

// Whether a stopped sweep had no check run and no counted run yet.
bool nothing_finished(const Results& results);

// A sweep stopped part way: writes results.json (marked partial in its
// context), results.csv and the report of every run that finished, no
// plots, and what `saved` needs to resume it (resume.json), leaves the
// folder's marker, says so; interrupted_status().
int keep_partial(const OutputFolder& folder, Results& results, const SavedSweep& saved);

// Writes every result, removes what a stopped part saved to resume it,
// makes the folder final, then tells the user: the
// problems on standard error, the summary and the report's path on
// standard output (on standard error when an export takes standard
// output), and writes the summary's exports. The exit status of the sweep;
// a stop meanwhile keeps what was written, the marker too, with
// interrupted_status().
int finish(const OutputFolder& folder, const Results& results, const Exports& exports);

}  // namespace mmbench
