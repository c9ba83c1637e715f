/*
 * Compares two sides of saved sweeps and turns the outcome into printed tables, exports and an
 * exit status. Each path becomes a list of Results, compare_results pairs their configurations
 * into rows, and the filter narrows those rows before anything is printed, exported or counted.
 * Input that cannot be compared is thrown as BadInput before the first output. From the exports
 * on, failures set the status to 1 without returning, so one call can report several.
 */
#include "compare/compare.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>
#include <utility>

#include "commands/commands.hpp"
#include "commands/load.hpp"
#include "io/output.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// The sweeps of one side of a comparison: a results folder or its
// results.json is one sweep; a folder of results folders (as sweeps write
// them, one per start time) is all of them, in name order.
std::vector<Results> load_side(const std::string& path) {
  std::error_code ec;
  // A folder with its own results.json is one sweep, whatever other folders it holds. A path that
  // does not exist lands here too, since is_directory with an error code gives false instead of
  // throwing, and is left to load_for_command.
  if (!fs::is_directory(path, ec) || fs::exists(fs::path(path) / "results.json", ec)) {
    return {load_for_command(path)};
  }
  std::vector<std::string> folders;
  // Looks one level down only. A folder that cannot be listed gives an iterator already at its
  // end, and so the error below.
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (fs::is_regular_file(entry.path() / "results.json", ec)) {
      folders.push_back(entry.path().string());
    }
  }
  if (folders.empty()) {
    throw BadInput("no results.json in " + path + " nor in any folder in it");
  }
  // Directory order is unspecified; sorting makes the order of the sweeps the same on each call.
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

int compare_command(const std::string& old_path, const std::string& new_path,
                    const CompareOptions& options) {
  // Comes before the loading, so that exports it refuses cost no reading of results.
  check_exports(options.exports);
  const std::vector<Results> before = load_side(old_path);
  const std::vector<Results> after = load_side(new_path);
  const std::vector<Comparison> all = compare_results(before, after);
  // Tested on all rows, before the filter, so that sweeps with nothing in common and a filter that
  // leaves nothing get different messages. An empty list of rows is refused here as well.
  if (std::none_of(all.begin(), all.end(), [](const Comparison& c) {
        return c.old_held != Held::Absent && c.new_held != Held::Absent;
      })) {
    throw BadInput("no configuration in common between " + old_path + " (" + side_size(before) +
                   ") and " + new_path + " (" + side_size(after) +
                   "); compare sweeps of the same programs, sizes, block counts and team sizes");
  }
  const std::vector<Comparison> rows = filtered(all, options.filter);
  if (rows.empty())
    throw BadInput("no configuration of the sweeps has the programs and sizes asked for");
  const std::pair<std::size_t, std::size_t> sweeps{before.size(), after.size()};
  std::ostream& human = human_stream(options.exports);
  write_sides(human, before, after);
  write_comparison(human, rows, sweeps, options.explain);
  const std::vector<const CheckResult*> old_checks = failed_checks(before);
  const std::vector<const CheckResult*> new_checks = failed_checks(after);
  // The pairs hold pointers to the two lists, so that the braced list does not copy them.
  for (const auto& [side, failed] :
       {std::pair{"old", &old_checks}, std::pair{"new", &new_checks}}) {
    if (failed->empty()) continue;
    human << "The " << side << " side's check runs: " << failed->size()
          << " failed or wrote a wrong dump; first " << check_name(*failed->front()) << ": "
          << failed->front()->message << "\n";
  }
  // Both texts are built whether or not their export was asked for; write_exports gets all three
  // and the options.
  std::ostringstream csv;
  std::ostringstream markdown;
  write_comparison_csv(csv, rows);
  write_comparison_markdown(markdown, rows);
  int status = 0;
  // A failed write is remembered and not rethrown, so the checks of --fail-on below still run and
  // report.
  try {
    write_exports(options.exports, comparison_json(rows, sweeps).dump(2) + "\n", csv.str(),
                  markdown.str());
  } catch (const WriteError& e) {
    std::cerr << "mmbench: " << e.what() << "\n";
    status = 1;
  }
  const FailOn fail_on = options.fail_on;
  // Without --fail-on the status depends on the exports alone; the failed check runs printed above
  // do not change it.
  if (fail_on == FailOn::Nothing) return status;
  const std::string gate =
      ", and --fail-on " + name_of(kFailOnNames, fail_on) + " makes that a failure";
  if (const std::size_t failing = failing_rows(rows, fail_on)) {
    std::cerr << "mmbench: compare: " << failing
              << (failing == 1 ? " configuration " : " configurations ")
              << (fail_on == FailOn::Change ? "changed" : "slower or now failing") << gate << "\n";
    status = 1;
  }
  // --allow-missing makes the count 0, which skips the message and the failure together. The count
  // is of filtered rows, so a configuration the filter left out is not missed.
  if (const std::size_t missing = options.allow_missing ? 0 : missing_rows(rows)) {
    std::cerr << "mmbench: compare: the new side lacks " << missing
              << (missing == 1 ? " configuration" : " configurations") << " of the old one" << gate
              << " (--allow-missing when the plans may differ)\n";
    status = 1;
  }
  // These come from the whole new side, not from the filtered rows, so a failed check run counts
  // even for a program the filter hides. The old side's failed check runs are printed but do not
  // fail the gate.
  if (!new_checks.empty()) {
    std::cerr << "mmbench: compare: " << new_checks.size()
              << " of the new side's check runs failed or wrote a wrong dump" << gate << "\n";
    status = 1;
  }
  return status;
}

}  // namespace mmbench
