// What a sweep found, short enough to read in ten seconds: the best
// configuration of each program at each size, tilepack against the
// reference team by team, the peak and whether everything ran and validated.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "results/results.hpp"

namespace mmbench {

struct SweepSummary {
  // The fastest configuration (highest GFLOP/s) of each program at each
  // size, in size order, then program order; the reference's rows included.
  std::vector<const ConfigResult*> best;
  // tilepack over reference GFLOP/s at one size and team size where both
  // ran, in size order, then team order: tilepack's fastest path and call
  // there against the reference's row of that call, or of its own. Per
  // team, not best over best: on
  // a machine where the reference does not gain from a second thread, best
  // over best sets tilepack's two threads against the reference's one.
  struct Ratio {
    int size = 0;
    int threads = 0;
    double ratio = 0.0;
  };
  std::vector<Ratio> tilepack_vs_reference;
  // The highest one-thread GFLOP/s of any row, and which row it is.
  const ConfigResult* best_one_thread = nullptr;
  std::size_t configs = 0;
  std::size_t failed = 0;  // failed or flagged configurations
  std::size_t checks = 0;
  std::size_t checks_wrong = 0;   // wrote a dump that was read and differed
  std::size_t checks_failed = 0;  // CheckResult::run_failed
  std::size_t noisy = 0;
  std::size_t noisy_with_budget = 0;  // noisy rows whose budget was not spent
  std::size_t disturbed = 0;  // rows whose counted runs were disturbed
};

SweepSummary summarize_sweep(const Results& results);

// Whether the probe's one-core rate is at least every one-thread rate the
// sweep measured; true without a probe or without one-thread rows.
bool peak_covers_best(const Results& results, const SweepSummary& summary);

// The summary as plain text for standard output, and as Markdown for the
// top of report.md. Figures are printed with three significant digits.
void write_summary_text(std::ostream& out, const Results& results, const SweepSummary& summary);
void write_summary_markdown(std::ostream& out, const Results& results, const SweepSummary& summary);

// The summary for other tools: the best rows (each with its configuration,
// GFLOP/s, share of its team's peak, median time and interval, and note),
// the peak, tilepack against the reference and the counts of the outcome
// line, every key present (null for a figure a row lacks).
nlohmann::ordered_json summary_json(const Results& results, const SweepSummary& summary);

// The best rows of summary_json as CSV, the same columns whatever the sweep.
void write_summary_csv(std::ostream& out, const Results& results, const SweepSummary& summary);

}  // namespace mmbench
