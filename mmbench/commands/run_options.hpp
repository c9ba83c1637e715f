// The options of `mmbench run`, read and typed by the command line, each
// with its default: the one place a default is defined, and what --help
// shows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/exports.hpp"
#include "execute/environment.hpp"
#include "execute/launcher.hpp"
#include "execute/settings.hpp"
#include "plan/plan.hpp"
#include "plan/programs.hpp"
#include "plan/ranks.hpp"

namespace mmbench {

// --reference and --peak: measure it when it is found, or not at all.
enum class Mode { Auto, Off };

// The words of each choice, in the order --help lists them.
inline const std::vector<std::pair<std::string, Bind>> kBindNames{
    {"close", Bind::Close}, {"spread", Bind::Spread}, {"none", Bind::None}};
inline const std::vector<std::pair<std::string, ValidateMode>> kValidateNames{
    {"on", ValidateMode::Check}, {"full", ValidateMode::Full}, {"off", ValidateMode::Off}};
inline const std::vector<std::pair<std::string, OtherWork>> kOtherWorkNames{
    {"rerun", OtherWork::Rerun}, {"mark", OtherWork::Mark}, {"off", OtherWork::Off}};
inline const std::vector<std::pair<std::string, Mode>> kModeNames{{"auto", Mode::Auto},
                                                                  {"off", Mode::Off}};

// --timed-call: the call each program times itself, one of kTimedCalls
// for all, or both as configurations of their own.
enum class TimedCall { Own, First, Repeat, Both };
inline const std::vector<std::pair<std::string, TimedCall>> kTimedCallNames{
    {"own", TimedCall::Own},
    {"first", TimedCall::First},
    {"repeat", TimedCall::Repeat},
    {"both", TimedCall::Both}};

// The word of `value` in `names`.
template <class Enum>
std::string name_of(const std::vector<std::pair<std::string, Enum>>& names, Enum value) {
  for (const auto& [name, v] : names) {
    if (v == value) return name;
  }
  return "";
}

// The programs swept when none are named: every program that is one
// process, since a distributed one needs MPI.
inline std::vector<const ProgramInfo*> default_programs() {
  std::vector<const ProgramInfo*> programs;
  for (const ProgramInfo& p : program_table()) {
    if (!p.distributed) programs.push_back(&p);
  }
  return programs;
}

// A launcher template as typed, for the record, and its words.
struct CommandTemplate {
  std::string text;
  std::vector<std::string> words;  // empty for none
};

struct RunOptions {
  Exports exports;                           // of the summary
  std::vector<const ProgramInfo*> programs;  // empty: every program that is one process
  // 480 rather than 512: a row of 512 doubles is 4 KiB, so the plain
  // kernels' walk down a column of B keeps to a few cache sets, and one run
  // on one thread takes 0.47 s at 512 against 0.12 s at 480 (1.2x fewer
  // products, 3.9x less time); at 480 the rows get the runs for a tight
  // median within the time cap, and the block count shows its own effect.
  std::vector<int> sizes{256, 480};
  std::vector<int> numblocks{1, 2, 4, 8, 16};
  std::vector<int> threads;      // empty: 1, 2, 4, ... up to the usable CPUs
  std::vector<RankShape> ranks;  // empty: every even split of the usable CPUs
  bool ranks_beyond_cpus = false;
  CommandTemplate rank_launcher{kDefaultRankLauncher, split_words(kDefaultRankLauncher)};
  int repeat = 6;
  int max_repeat = 200;
  double min_time = 0.25;
  // Chosen when the default size was 512, where the single-thread rows
  // (0.45 s a run on 2 CPUs) reached this cap after 9 runs and were most of
  // the noisy rows: two sweeps with a 6 s cap had 11 and 3 noisy rows, their
  // runs cut where a 4 s cap would have stopped 15 and 3. At 480 (0.11 s a
  // run) it allows 36 runs, and most rows are done well before it.
  double max_time = 4.0;
  int warmup = 1;
  OtherWork other_work = OtherWork::Rerun;
  Bind bind = Bind::Close;
  ValidateMode validate = ValidateMode::Check;
  int check_size = 48;
  std::string out;      // empty: a new timestamped folder under mmbench-results/ (outdir.hpp)
  std::string bin_dir;  // empty: beside mmbench, then the build tree
  CommandTemplate launcher;
  double timeout = 600.0;  // seconds a run may take; 0: no limit
  Mode reference = Mode::Auto;
  Mode blis = Mode::Off;
  Mode peak = Mode::Auto;
  TimedCall timed_call = TimedCall::Own;
  std::vector<std::string> tilepack_paths;  // empty: the path tilepack picks
  bool dry_run = false;
  std::string command_line;  // as typed, for the record
  // run's arguments as typed (what a stopped sweep saves to be resumed), and
  // the folder of the partial sweep to finish, empty for a new sweep; the
  // other options are then the ones it saved.
  std::vector<std::string> arguments;
  std::string resume;
};

}  // namespace mmbench
