// What a sweep found, in the form the writers, plots and comparisons share.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "plan/plan.hpp"
#include "stats/stats.hpp"

namespace mmbench {

// flagged: ran, but the report did not match the request; reference: a run
// of a reference program that went as requested.
enum class Status { Ok, Flagged, Failed, Reference };

const char* to_string(Status s);

struct ConfigResult {
  std::string program;
  int size = 0;
  int numblocks = 0;          // 0 for programs without blocks
  int threads = 0;            // requested team size (of each process, for a distributed program)
  int processes = 0;          // processes of a distributed program; 0 for the others
  int team_size = 0;          // team size the program reported (last run)
  std::vector<double> times;  // counted repeats, in run order (of the stage reported)
  // The stages of its counted runs (first_stage): the confidence at which
  // the interval of `times` is taken, the first stage's times when a second
  // stage followed and `times` are the second's, and whether its budget
  // (--max-repeat, --max-time) left no room for another stage (unknown in
  // a record from before the stages).
  double interval_confidence = kConfidence;
  std::vector<double> first_stage_times{};
  std::optional<bool> budget_spent{};
  Status status = Status::Ok;
  std::vector<std::string> problems;  // why the status is not Ok
  std::optional<Summary> summary;
  std::optional<double> gflops;
  std::optional<double> speedup;
  std::optional<double> efficiency;
  std::optional<double> peak_share;  // GFLOP/s over the probe's peak for the team, 0..1
  std::vector<std::string> notes;
  // A distributed program's slowest process in each counted run that
  // reported it (kSplitLine): seconds of broadcasts, waits, block products.
  std::vector<double> broadcast_s;
  std::vector<double> wait_s;
  std::vector<double> compute_s;
  // The kernel path its runs named and why it ran (ProgramInfo's
  // names_kernel), empty when they named none; the sweep's context
  // keeps them.
  std::string kernel_path;
  std::string kernel_choice;
  // The threads of its team that multiplied and why, as its runs said
  // (the same runs); 0 and empty when they did not say.
  int threads_multiplied = 0;
  std::string team_choice;
  // RunConfig's call and forced: the product its runs timed (empty for a
  // program with one), and what forced its kernel (NAME=value; empty: none).
  std::string timed_call{};
  std::string forced{};
  std::string label{};  // the banner's %s field of its last run (a library's kernels)
  std::string library{};  // a reference's account of the library its runs loaded; empty: none
  // Whether its runs had their CPUs (`cpus`, as "0-1") to themselves: the
  // shares of the counted runs' CPU time that other work and the
  // hypervisor took (absent where the counters could not be read), the
  // runs not counted because they were disturbed, and what disturbed the
  // counted runs when they still were (empty when they were not).
  std::string cpus{};
  std::optional<double> other_share{};
  std::optional<double> steal_share{};
  // The share of the counted runs' products' thread time (span times team)
  // their threads waited for a CPU; absent where the runs did not say.
  std::optional<double> wait_share{};
  int runs_rerun = 0;
  std::string disturbed{};
  bool unfinished = false;  // the sweep was stopped before it had all its runs
};

ConfigResult make_result(const RunConfig& c);

// Whether the row measures a reference program (programs.hpp) rather than
// one of the suite's.
bool is_reference(const ConfigResult& r);

// library_name of a reference row's program.
std::string library_of(const ConfigResult& r);

// Whether two rows ran with the same call and forced kernel.
bool same_variant(const ConfigResult& a, const ConfigResult& b);

// Whether two rows are of one configuration: program, size, block count,
// processes, team size and variant.
bool same_configuration(const ConfigResult& a, const ConfigResult& b);

// variant_words of the row's configuration: "avx2", "first", ...
std::vector<std::string> variant_words(const ConfigResult& r);

// The program's name followed by its variant_words: "tilepack avx2 repeat".
std::string variant_name(const ConfigResult& r);

struct CheckResult {
  std::string program;
  int size = 0;
  int numblocks = 0;
  int threads = 0;
  bool ok = false;
  std::string message;  // what was wrong, with the first differing line
  int processes = 0;
  // The run itself failed: it did not start or end well, printed no report
  // or a flagged one, or left no readable dump; else a wrong dump is one
  // that was read and differed.
  bool run_failed = false;
  std::string timed_call{};  // as ConfigResult's
  std::string forced{};
};

// "program n=N [nb=B ]t=T" of a check run, as its problems are told.
std::string check_name(const CheckResult& c);

// The cores a configuration asks for: its team, or its processes' teams.
int cores(const ConfigResult& r);

// "2" for a team of 2, "3x4" for 3 processes of 4 threads.
std::string threads_text(int threads, int processes);

// The probe's highest rates of the suite's arithmetic, in GFLOP/s.
struct PeakRates {
  std::string unit;  // the vector unit it used
  double one_core = 0.0;
  double all_cores = 0.0;
  int cores = 1;  // the usable CPUs the second figure used
};

// The peak a team of `threads` can reach: one core's rate per thread, up to
// the rate of all usable cores.
double peak_for(const PeakRates& peak, int threads);

// Gives every configuration with a rate its share of the peak of its team.
void set_peak_shares(std::vector<ConfigResult>& configs, const PeakRates& peak);

// The higher rates of two probes of the same machine: a peak is the fastest
// it goes, and a probe that shared a core with something else reads low.
PeakRates higher_peak(const PeakRates& a, const PeakRates& b);

struct Results {
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  std::string validation = "check";
  std::vector<ConfigResult> configs;
  std::vector<CheckResult> checks;
  std::vector<std::string> skipped;
  std::string reference_core;  // the kernel family the reference's banner named
  std::optional<PeakRates> peak;

  // True when every configuration (the reference's too) ran as requested and
  // every check passed.
  bool all_good() const;
};

// Fills summary, GFLOP/s, speedup, efficiency, share of `peak` and notes of
// every configuration from its times. Speedup is against the configuration
// of the same program, size and block count on one core, when the sweep
// has it, and efficiency is speedup per core; reference rows get none.
void derive_figures(std::vector<ConfigResult>& configs,
                    const std::optional<PeakRates>& peak = std::nullopt);

// "program nb=B" or just "program", then its variant_words: the series a
// configuration belongs to on the per-thread plots (where distributed
// programs are not drawn).
std::string series_name(const ConfigResult& r);

}  // namespace mmbench
