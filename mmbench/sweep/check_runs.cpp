/*
 * Runs each check one after another and turns its dump file into a verdict. The loop in run_checks
 * owns a map from matrix size to the first dump that passed; check_one reads that map and adds to
 * it. Those reference dumps must stay on disk until the loop ends, since a later check of the same
 * size may be compared with them line by line.
 */
#include "sweep/check_runs.hpp"

#include <filesystem>
#include <map>
#include <system_error>

#include "sweep/estimate.hpp"
#include "system/process.hpp"
#include "verify/validate.hpp"

namespace mmbench {

namespace {

namespace fs = std::filesystem;

std::string dump_name(const RunConfig& c) { return run_name(c) + ".txt"; }

std::string quote_line(const std::string& s) { return "'" + s + "'"; }

// The error_code overload keeps a failed deletion from throwing and ending the sweep.
void discard(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

struct Reference {
  std::string path;
  std::string owner;
  std::uint64_t hash = 0;
};

CheckResult check_one(const Executor& executor, const RunConfig& c, const std::string& dump_dir,
                      std::map<int, Reference>& references) {
  CheckResult result{c.program->name, c.size, c.numblocks, c.threads, false, "",
                     c.processes,     false,  c.call,      c.forced};
  const std::string path = dump_dir + "/" + dump_name(c);
  const Attempt attempt = executor.run(c, path);
  // A run that started but reported a problem still has its dump checked, so its message can hold
  // both findings, joined by "; ".
  if (!attempt.ran || !attempt.problem.empty()) {
    result.message = attempt.problem;
    result.run_failed = true;
    if (!attempt.ran) return result;
  }
  const DumpCheck dump = check_dump(path, c.size, 1);
  if (!dump.error.empty()) result.run_failed = true;
  std::string message = result.message;
  auto add = [&message](const std::string& m) { message += (message.empty() ? "" : "; ") + m; };
  bool wrong = false;  // a whole dump with a wrong product, kept for the user to see
  if (!dump.error.empty()) {
    add(dump.error);
  } else if (!dump.ok) {
    // Relies on check_dump listing at least one mismatch whenever it is not ok and gives no error.
    const LineMismatch& m = dump.mismatches.front();
    add("dump line " + std::to_string(m.line) + " is " + quote_line(m.actual) + ", expected " +
        quote_line(m.expected));
    wrong = true;
  }
  // Hashes are compared first, so the two files are read only when they differ.
  const auto ref = references.find(c.size);
  if (dump.error.empty() && ref != references.end() && dump.hash != ref->second.hash) {
    if (const auto diff = first_difference(ref->second.path, path)) {
      add("dump differs from " + ref->second.owner + "'s at line " + std::to_string(diff->line) +
          ": " + quote_line(diff->actual) + " against " + quote_line(diff->expected));
      wrong = true;
    }
  }
  result.message = message;
  result.ok = message.empty();
  // The first passing dump of a size is kept as its reference; a dump that could not be checked is
  // deleted like a passing one.
  if (result.ok && ref == references.end()) {
    references[c.size] = {path, describe(c), dump.hash};
  } else if (!wrong) {
    discard(path);
  }
  return result;
}

}  // namespace

std::vector<CheckResult> run_checks(const Plan& plan, const Executor& executor,
                                    const SweepSettings& settings, Progress& progress,
                                    std::vector<CheckResult> done) {
  std::vector<CheckResult> checks = std::move(done);
  std::map<int, Reference> references;
  for (std::size_t i = 0; i < plan.checks.size(); ++i) {
    const RunConfig& c = plan.checks[i];
    // Results in `done` leave no reference behind. With two of them, checks 0 and 1 only advance
    // the progress, and check 2 is the first that can become one.
    if (i < checks.size()) {
      progress.advance(run_seconds(c, settings));
      continue;
    }
    if (stop_requested()) break;
    progress.starting("check " + describe(c));
    CheckResult check = check_one(executor, c, settings.dump_dir, references);
    // A check cut short by the stop is no finding about the program.
    if (stop_requested() && !check.ok) break;
    checks.push_back(std::move(check));
    progress.advance(run_seconds(c, settings));
  }
  // Also reached after a stop, so reference dumps never outlive the loop.
  for (const auto& [size, ref] : references) discard(ref.path);
  return checks;
}

}  // namespace mmbench
