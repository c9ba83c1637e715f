// One run of a configuration: its command through the launcher, its
// environment, its rankfile, and what its report says.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "execute/interference.hpp"
#include "execute/settings.hpp"
#include "plan/plan.hpp"
#include "plan/ranks.hpp"

namespace mmbench {

// A configuration's name in file names: "tilegrid-n48-nb4-t2".
std::string run_name(const RunConfig& c);

struct Attempt {
  bool ran = false;  // the process succeeded and printed recognisable report lines
  ReportLines report;
  std::optional<std::pair<std::string, std::string>> kernel;  // path and why, when named
  std::optional<std::pair<int, std::string>> team_used;       // threads that multiplied and why
  std::optional<std::string> library;  // a reference's account of its library (kLibraryLine)
  double wall = 0.0;    // seconds from starting the run to its end
  std::string problem;  // a failure (ran false) or a mismatch with the request (ran true)
  std::optional<std::array<double, 3>> split;  // from kSplitLine: broadcasts, waits, products
  Interference interference;  // what other work took of the run's CPUs meanwhile
};

// Runs configurations as `settings` say, with the environment mmbench
// inherited when it was made.
class Executor {
 public:
  explicit Executor(const SweepSettings& settings);

  // Where the rankfile of `shape` is written, beside the check runs' dumps.
  std::string rankfile_path(const RankShape& shape) const;

  // One run of `c`, a check run writing its dump to `dump_path` when that
  // is not empty. A failed run's standard error is kept in failure_dir,
  // and its dump removed.
  Attempt run(const RunConfig& c, const std::string& dump_path) const;

  // The CPUs a run of `c` may use, whose counters say whether it had them
  // to itself: those the launcher leaves it (asked of the launcher once,
  // by a run of cat on /proc/self/status through it), else mmbench's own.
  const std::vector<int>& run_cpus(const RunConfig& c) const;

 private:
  std::vector<std::string> command(const RunConfig& c, const std::string& dump_path) const;
  std::string kept_error(const RunConfig& c, const std::string& dump_path,
                         const std::string& err) const;

  const SweepSettings& settings_;
  std::vector<std::string> base_env_;
  std::vector<int> usable_cpus_;
  bool writes_rankfile_;  // the rank launcher's template names {rankfile}
  mutable std::map<std::vector<std::string>, std::vector<int>> launcher_cpus_;
};

}  // namespace mmbench
