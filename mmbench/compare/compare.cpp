/*
 * Matches the configurations of an old and a new side, each of one or more sweeps, decides which
 * changed by more than chance and noise, and writes the outcome as text, Markdown, CSV or JSON.
 * compare_results makes one row per configuration; the filter, counters and writers take those
 * rows as they are and compute no statistics again. Rows point into the Results they came from, so
 * both sides must outlive them. With one sweep on each side the runs are the samples, otherwise
 * the sweeps' medians are. write_sides separately describes the machines and builds behind the
 * figures.
 */
#include "compare/compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "results/text.hpp"
#include "results/writers.hpp"

namespace mmbench {

namespace {

// Why a row has no time to compare, or nothing when it has one. A flagged
// row's time is of another run than the one asked for (another team size,
// processes sharing cores).
std::string untimed(const ConfigResult& r) {
  // The status is asked before the figures, since a failed or flagged row may still carry times.
  // An empty answer is the promise the rest relies on: the row has a summary and a median above
  // zero.
  if (r.status == Status::Failed) return r.problems.empty() ? "failed" : r.problems.front();
  if (r.status == Status::Flagged) {
    return r.problems.empty() ? "flagged" : "flagged, " + r.problems.front();
  }
  if (!r.summary) return "no counted runs";
  // Written as a negated comparison so that a NaN median is refused too. Logarithms and ratios are
  // taken of the medians later, and neither works with zero.
  if (!(r.summary->median > 0.0)) return "median time 0 s";
  return "";
}

// How `side` holds `c`, with its timed rows when it has one in every sweep.
struct SideView {
  // `rows` is complete only while `held` is Measured; in the other states it holds whichever
  // sweeps did have a time. The pointers lead into the side's own Results.
  Held held = Held::Measured;
  std::string why;
  std::vector<const ConfigResult*> rows;
};

SideView view(const std::vector<Results>& side, const ConfigResult& c) {
  SideView v;
  // Sorts every sweep of the side into lacking the configuration, having it without a usable time,
  // or timed; one sweep of the first two kinds is enough to keep the side from counting as
  // measured.
  std::size_t lacking = 0;
  std::size_t untimed_rows = 0;
  std::string first_why;
  for (const Results& sweep : side) {
    const auto found =
        std::find_if(sweep.configs.begin(), sweep.configs.end(),
                     [&c](const ConfigResult& o) { return same_configuration(o, c); });
    if (found == sweep.configs.end()) {
      ++lacking;
    } else if (const std::string why = untimed(*found); !why.empty()) {
      // The post-increment makes the test true for the first such sweep only, whose reason then
      // speaks for all of them.
      if (untimed_rows++ == 0) first_why = why;
    } else {
      v.rows.push_back(&*found);
    }
  }
  const std::string sweeps = side.size() == 1 ? std::string("the sweep")
                                              : "the " + std::to_string(side.size()) + " sweeps";
  // Phrases a count of sweeps: of three, 2 gives "2 of the 3 sweeps" and 3 gives "the 3 sweeps". A
  // side of one sweep is plainly "the sweep".
  const auto of = [&](std::size_t n) {
    return n == side.size() ? sweeps : std::to_string(n) + " of " + sweeps;
  };
  // A missing time outranks absence: with one sweep failed and another lacking the configuration,
  // the side is Unmeasured, so the row can still be marked as now failing or now running.
  if (untimed_rows > 0) {
    v.held = Held::Unmeasured;
    v.why = side.size() == 1 ? first_why : "in " + of(untimed_rows) + ", " + first_why;
  } else if (lacking > 0) {
    v.held = Held::Absent;
    v.why = "not in " + of(lacking);
  }
  return v;
}

// Every configuration of `after`'s sweeps, then those only `before`'s have.
std::vector<const ConfigResult*> all_configurations(const std::vector<Results>& before,
                                                    const std::vector<Results>& after) {
  std::vector<const ConfigResult*> all;
  // Taking the new side first fixes the order of the table and makes a row's config the new side's
  // version where both have one.
  for (const auto* side : {&after, &before}) {
    for (const Results& sweep : *side) {
      for (const ConfigResult& r : sweep.configs) {
        // The first occurrence wins. The search is linear for each configuration, so the work
        // grows with the square of their number.
        if (std::none_of(all.begin(), all.end(),
                         [&r](const ConfigResult* o) { return same_configuration(*o, r); }))
          all.push_back(&r);
      }
    }
  }
  return all;
}

// Joins the times sweep after sweep; for a single row this is that row's times in their original
// order.
std::vector<double> pooled_times(const std::vector<const ConfigResult*>& rows) {
  std::vector<double> times;
  for (const ConfigResult* r : rows) times.insert(times.end(), r->times.begin(), r->times.end());
  return times;
}

// The logarithm of each sweep's median: a slowdown is a factor, so the
// sweeps' spread is compared on that scale.
std::vector<double> log_medians(const std::vector<const ConfigResult*>& rows) {
  std::vector<double> logs;
  for (const ConfigResult* r : rows) logs.push_back(std::log(r->summary->median));
  return logs;
}

// Plain seconds, unlike log_medians, for the ratio interval that is computed from the medians
// themselves.
std::vector<double> medians(const std::vector<const ConfigResult*>& rows) {
  std::vector<double> m;
  for (const ConfigResult* r : rows) m.push_back(r->summary->median);
  return m;
}

// Averages logarithms and goes back: medians of 1 s and 4 s give 2 s, where the arithmetic mean
// would give 2.5 s. The list must not be empty, which holds for a measured side, as it has one row
// per sweep.
double geometric_mean(const std::vector<double>& logs) {
  double sum = 0.0;
  for (const double l : logs) sum += l;
  return std::exp(sum / static_cast<double>(logs.size()));
}

// The noise of one side: within each of its sweeps, and between them.
double side_noise(const std::vector<const ConfigResult*>& rows) {
  // Noise is a factor, so 1.0 means none. The largest source decides: drift 1.05, spread 1.12 and
  // sweep medians of 1.0 s and 1.2 s give 1.2. `rows` must not be empty; with a single row the
  // last quotient is 1.
  double noise = 1.0;
  double lowest = rows.front()->summary->median;
  double highest = lowest;
  for (const ConfigResult* r : rows) {
    noise = std::max({noise, drift_within(r->times), spread_of_runs(r->times)});
    lowest = std::min(lowest, r->summary->median);
    highest = std::max(highest, r->summary->median);
  }
  return std::max(noise, highest / lowest);
}

// Makes the size of a change independent of its direction, always at least 1 for a positive ratio:
// 0.8 and 1.25 both give 1.25.
double moved(double ratio) { return std::max(ratio, 1.0 / ratio); }

// Whether at least kAgreeingShare of the rows of `c`'s program moved the
// way `c` did by a factor above 1 + kSmallestChange.
bool program_agrees(const std::vector<Comparison>& rows, const Comparison& c) {
  // Reads only ratios and held states, not marks, so it can be called while compare_results is
  // still setting the marks of the same rows. The row asked about is counted as well, so a program
  // with one compared configuration agrees with itself.
  std::size_t compared = 0;
  std::size_t agreeing = 0;
  for (const Comparison& o : rows) {
    if (!o.measured_on_both() || o.config->program != c.config->program) continue;
    ++compared;
    // Direction and size must both fit. For a row at 1.3, another at 1.15 agrees, while 1.05 is
    // too small and 0.8 goes the other way.
    if ((o.ratio > 1.0) == (c.ratio > 1.0) && moved(o.ratio) > 1.0 + kSmallestChange) ++agreeing;
  }
  // With four rows compared, three must agree (0.75 * 4 = 3); with five, four must, since 3.75 is
  // needed.
  return static_cast<double>(agreeing) >= kAgreeingShare * static_cast<double>(compared);
}

// A row's configuration as the table names it: "tilegrid nb=4 n=480 t=2".
std::string row_name(const ConfigResult& n) {
  return series_name(n) + " n=" + std::to_string(n.size) +
         " t=" + threads_text(n.threads, n.processes);
}

// "[0.981, 1.03]", or "-" without an interval.
std::string interval_text(const std::optional<std::pair<double, double>>& interval) {
  if (!interval) return "-";
  return "[" + significant(interval->first) + ", " + significant(interval->second) + "]";
}

// Whether the ratio of medians lies outside its interval. With one sweep a
// side the interval is of a change of scale common to all runs; it misses the
// ratio of medians when the two sides' runs differ in shape (one side's
// bimodal or skewed, most often from other work on its CPUs). The bounds
// come through logarithms, so a ratio on a bound may miss it by a rounding.
bool ratio_outside_interval(const Comparison& c) {
  // A relative tolerance: against an upper bound of 1.0, a ratio of 1.0000000005 still counts as
  // inside and 1.00000001 does not.
  constexpr double rounding = 1e-9;
  return c.measured_on_both() && c.ratio_interval &&
         (c.ratio < c.ratio_interval->first * (1.0 - rounding) ||
          c.ratio > c.ratio_interval->second * (1.0 + rounding));
}

// The row's interval, with the sign that refers to kShapeNote when the ratio
// lies outside it.
std::string row_interval_text(const Comparison& c) {
  return interval_text(c.ratio_interval) + (ratio_outside_interval(c) ? "!" : "");
}

// The opening "!" is the sign row_interval_text appends to an interval, so the two have to stay
// the same for the reader to connect them.
constexpr const char* kShapeNote =
    "! the ratio of medians lies outside its interval, which is of a change of scale common to "
    "all runs: the two sides' runs differ in shape (one side's bimodal or skewed, most often from "
    "other work on its CPUs), so neither figure alone describes the change; measure again on "
    "quiet CPUs.\n";

// kShapeNote, once, after a table with a row it refers to.
void write_shape_note(std::ostream& out, const std::vector<Comparison>& rows) {
  if (std::any_of(rows.begin(), rows.end(), ratio_outside_interval)) out << kShapeNote;
}

// The lines on configurations that are not in both sweeps' plans or have
// no time on either side.
void write_plan_differences(std::ostream& out, std::size_t old_lacks, std::size_t new_lacks,
                            std::size_t neither) {
  const auto configurations = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " configuration" : " configurations");
  };
  // The counts change places in the sentence: what the new side lacks is what the old side has
  // beyond it, so new_lacks goes with the old side and old_lacks with the new.
  if (old_lacks + new_lacks > 0) {
    out << "The sweeps are of different plans: the old side has " << configurations(new_lacks)
        << " the new one lacks, the new side " << configurations(old_lacks)
        << " the old one lacks.\n";
  }
  if (neither > 0) out << configurations(neither) << " with no time on either side.\n";
}

// The mark of a row in words: "slower", "faster", "now fails", "now runs",
// or empty for none.
std::string mark_of(const Comparison& c) {
  if (!c.marked) return "";
  // A marked row without times on both sides has a time on exactly one, as compare_results marks
  // no other kind, so the new side's state is enough to tell the two marks apart.
  if (c.measured_on_both()) return c.ratio > 1.0 ? "slower" : "faster";
  return c.new_held == Held::Unmeasured ? "now fails" : "now runs";
}

// A side's state of a row: "measured", else why it has no time.
std::string state_of(Held held, const std::string& why) {
  return held == Held::Measured ? "measured" : why;
}

nlohmann::ordered_json optional_number(bool present, double value) {
  return present ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// One row as the tools get it: the same keys for every row.
nlohmann::ordered_json row_json(const Comparison& c) {
  const ConfigResult& n = *c.config;
  const bool both = c.measured_on_both();
  // The interval is tested again inside the arguments below because they are evaluated before
  // optional_number is called, and an empty optional must not be dereferenced. The 0.0 given
  // instead ends up as null.
  const bool interval = both && c.ratio_interval.has_value();
  return {
      {"program", n.program},
      {"timed_call", n.timed_call},
      {"kernel_forced", n.forced},
      {"size", n.size},
      {"numblocks", n.numblocks > 0 ? nlohmann::ordered_json(n.numblocks) : nullptr},
      {"threads", n.threads},
      {"processes", n.processes > 0 ? nlohmann::ordered_json(n.processes) : nullptr},
      {"old_runs", c.old_runs},
      {"new_runs", c.new_runs},
      {"old_median_s", optional_number(both, c.old_median)},
      {"new_median_s", optional_number(both, c.new_median)},
      {"ratio", optional_number(both, c.ratio)},
      {"ratio_ci_low", optional_number(interval, interval ? c.ratio_interval->first : 0.0)},
      {"ratio_ci_high", optional_number(interval, interval ? c.ratio_interval->second : 0.0)},
      {"noise", optional_number(both, c.noise)},
      {"p", optional_number(both, c.p)},
      {"adjusted_p", optional_number(both, c.adjusted)},
      {"mark", mark_of(c)},
      {"old", state_of(c.old_held, c.old_why)},
      {"new", state_of(c.new_held, c.new_why)},
  };
}

// A JSON value as a Markdown table cell: "–" for null, the pipe escaped.
std::string cell_of(const nlohmann::ordered_json& v) {
  // Floating-point numbers are shortened by significant, strings are used without quotes and
  // anything else is dumped as JSON. An unescaped pipe in a name would start a new cell.
  if (v.is_null()) return "–";
  if (v.is_number_float()) return significant(v.get<double>());
  std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  if (text.empty()) return "–";
  std::string escaped;
  for (const char ch : text) escaped += ch == '|' ? std::string("\\|") : std::string(1, ch);
  return escaped;
}

}  // namespace

// Prints p with as few digits as keep it on its own side of the threshold, from two upwards, so a
// printed figure does not contradict the mark. For 0.04996 against 0.05, two and three digits both
// print "0.05", so four are used and "0.04996" appears; 0.0503 needs three. At 17 digits a double
// reads back exactly, which ends the loop.
std::string decisive_p(double p, double threshold) {
  for (int digits = 2;; ++digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, p);
    const double shown = std::strtod(text, nullptr);
    if (digits >= 17 ||
        ((shown < threshold) == (p < threshold) && (shown != threshold || p == threshold)))
      return text;
  }
}

// An empty list sets no limit, and a row must pass both lists. The rows are copied with their
// figures and marks as computed over the full comparison; nothing is corrected again for the
// smaller set.
std::vector<Comparison> filtered(const std::vector<Comparison>& rows, const RowFilter& filter) {
  std::vector<Comparison> kept;
  for (const Comparison& c : rows) {
    const auto& programs = filter.programs;
    const auto& sizes = filter.sizes;
    if (!programs.empty() &&
        std::find(programs.begin(), programs.end(), c.config->program) == programs.end())
      continue;
    if (!sizes.empty() && std::find(sizes.begin(), sizes.end(), c.config->size) == sizes.end())
      continue;
    kept.push_back(c);
  }
  return kept;
}

// The numbers of sweeps go beside the rows because the same p means a different test depending on
// whether a side had several.
nlohmann::ordered_json comparison_json(const std::vector<Comparison>& rows,
                                       std::pair<std::size_t, std::size_t> sweeps) {
  nlohmann::ordered_json out = {{"old_sweeps", sweeps.first}, {"new_sweeps", sweeps.second}};
  out["rows"] = nlohmann::ordered_json::array();
  for (const Comparison& c : rows) out["rows"].push_back(row_json(c));
  return out;
}

void write_comparison_csv(std::ostream& out, const std::vector<Comparison>& rows) {
  // The keys of a row with no figures, so that the header holds with no rows too.
  Comparison blank;
  const ConfigResult none;
  blank.config = &none;
  // Only the keys of this row are used, never its values. row_json reads through the config
  // pointer, so `none` has to exist until the call is done.
  const nlohmann::ordered_json blank_row = row_json(blank);
  std::vector<std::string> keys;
  for (const auto& item : blank_row.items()) keys.push_back(item.key());
  nlohmann::ordered_json table = nlohmann::ordered_json::array();
  for (const Comparison& c : rows) table.push_back(row_json(c));
  write_json_rows_csv(out, table, keys);
}

void write_comparison_markdown(std::ostream& out, const std::vector<Comparison>& rows) {
  out << "| configuration | runs | old median ms | new median ms | new/old | 95% interval | noise "
         "| p | adjusted p | mark |\n|---|--:|--:|--:|--:|--:|--:|--:|--:|---|\n";
  for (const Comparison& c : rows) {
    // Null figures from row_json become dashes through cell_of; the cells formatted directly
    // repeat the test for both sides themselves. Medians are stored in seconds and shown in
    // milliseconds.
    const nlohmann::ordered_json j = row_json(c);
    const bool both = c.measured_on_both();
    out << "| " << row_name(*c.config) << " | " << c.old_runs << "/" << c.new_runs << " | "
        << (both ? significant(1e3 * c.old_median) : "–") << " | "
        << (both ? significant(1e3 * c.new_median) : "–") << " | " << cell_of(j["ratio"]) << " | "
        << (both ? row_interval_text(c) : "–") << " | " << cell_of(j["noise"]) << " | "
        << (both ? decisive_p(c.p, kSignificance) : "–") << " | "
        << (both ? decisive_p(c.adjusted, kSignificance) : "–") << " | "
        << (c.marked ? "**" + mark_of(c) + "**" : "–") << " |\n";
  }
  // The blank line ends the Markdown table; without it the note would be read as one more row.
  if (std::any_of(rows.begin(), rows.end(), ratio_outside_interval)) out << "\n";
  write_shape_note(out, rows);
}

// Works in two passes. The first pairs each configuration's sides and computes medians, ratio,
// noise and raw p; the second corrects the p values together and sets the marks, which need the
// whole list because the correction and the program's agreement both depend on the other rows.
std::vector<Comparison> compare_results(const std::vector<Results>& before,
                                        const std::vector<Results>& after) {
  std::vector<Comparison> rows;
  if (before.empty() || after.empty()) return rows;
  // Holds one p per row measured on both sides, in row order; the second pass depends on that to
  // hand the corrected values back.
  std::vector<double> p;
  for (const ConfigResult* key : all_configurations(before, after)) {
    const SideView olds = view(before, *key);
    const SideView news = view(after, *key);
    Comparison c;
    c.config = key;
    c.old_held = olds.held;
    c.new_held = news.held;
    c.old_why = olds.why;
    c.new_why = news.why;
    if (c.measured_on_both()) {
      const std::vector<double> old_times = pooled_times(olds.rows);
      const std::vector<double> new_times = pooled_times(news.rows);
      c.old_runs = old_times.size();
      c.new_runs = new_times.size();
      // Taken only with one sweep on each side. One sweep against three goes to the other branch,
      // where sweeps are the samples.
      if (olds.rows.size() == 1 && news.rows.size() == 1) {
        c.old_median = summarize(old_times)->median;
        c.new_median = summarize(new_times)->median;
        // A test that gives no result counts as p = 1, no evidence of a change, but the row still
        // takes part in the correction.
        c.p = mann_whitney_p(old_times, new_times).value_or(1.0);
        // The new times come first here, so that the interval is of new over old like the ratio;
        // the test above is two-sided and takes old first.
        c.ratio_interval = ratio_interval(new_times, old_times);
      } else {
        // The sweeps are the samples: runs of one sweep share its machine
        // state, so pooled they would pass for far more independent
        // evidence than the few sweeps are.
        const std::vector<double> old_logs = log_medians(olds.rows);
        const std::vector<double> new_logs = log_medians(news.rows);
        c.old_median = geometric_mean(old_logs);
        c.new_median = geometric_mean(new_logs);
        c.p = mean_difference_p(old_logs, new_logs).value_or(1.0);
        c.ratio_interval = mean_ratio_interval(medians(news.rows), medians(olds.rows));
      }
      // Above 1 means slower, as these are times. The division is sound because untimed let
      // through only medians above zero.
      c.ratio = c.new_median / c.old_median;
      // The noisier side sets the bar for the row: a quiet new side does not make up for an
      // unsteady old one.
      c.noise = std::max(side_noise(olds.rows), side_noise(news.rows));
      p.push_back(c.p);
    } else {
      // Losing or gaining a time is marked without any test. Absence does not count, since it
      // comes from differing plans and says nothing about the program.
      c.marked = (c.old_held == Held::Measured && c.new_held == Held::Unmeasured) ||
                 (c.old_held == Held::Unmeasured && c.new_held == Held::Measured);
    }
    rows.push_back(c);
  }
  // Has to wait for all rows, because each corrected value depends on the rank of its p among all
  // of them and on their number.
  const std::vector<double> adjusted = adjust_false_discovery(p);
  const bool drift_between_unmeasured = before.size() == 1 || after.size() == 1;
  std::size_t next = 0;
  for (Comparison& c : rows) {
    if (!c.measured_on_both()) continue;
    // `next` moves on only for rows that contributed a p, which keeps it in step with the order of
    // the first pass.
    c.adjusted = adjusted[next++];
    // A ratio of 0.85 is a movement of about 1.18: with noise 1.05 it clears the bar of 1.1, with
    // noise 1.2 it does not, however small p is.
    c.marked = c.adjusted < kSignificance &&
               moved(c.ratio) > std::max(1.0 + kSmallestChange, c.noise) &&
               (!drift_between_unmeasured || program_agrees(rows, c));
  }
  return rows;
}

std::size_t failing_rows(const std::vector<Comparison>& rows, FailOn fail_on) {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [fail_on](const Comparison& c) {
        // Unmarked rows do not count, whatever their ratio. Change counts every mark, including
        // faster and now runs; the remaining setting counts only changes for the worse, slower or
        // now failing.
        if (!c.marked || fail_on == FailOn::Nothing) return false;
        if (fail_on == FailOn::Change) return true;
        return c.measured_on_both() ? c.ratio > 1.0 : c.new_held == Held::Unmeasured;
      }));
}

// Counts rows the new side lacks in at least one of its sweeps, provided none of its other sweeps
// had the configuration without a time, as view would then call it Unmeasured.
std::size_t missing_rows(const std::vector<Comparison>& rows) {
  return static_cast<std::size_t>(std::count_if(
      rows.begin(), rows.end(), [](const Comparison& c) { return c.new_held == Held::Absent; }));
}

// The returned pointers lead into `side`, which must therefore outlive the list.
std::vector<const CheckResult*> failed_checks(const std::vector<Results>& side) {
  std::vector<const CheckResult*> failed;
  for (const Results& sweep : side) {
    for (const CheckResult& c : sweep.checks) {
      if (!c.ok) failed.push_back(&c);
    }
  }
  return failed;
}

void write_comparison(std::ostream& out, const std::vector<Comparison>& rows,
                      std::pair<std::size_t, std::size_t> sweeps, bool explain) {
  // True when either side has more than one sweep, the same condition under which compare_results
  // used the sweeps' medians as samples; the wording below relies on the two agreeing.
  const bool several = sweeps.first > 1 || sweeps.second > 1;
  if (several) {
    const auto counted = [](std::size_t n) {
      return std::to_string(n) + (n == 1 ? " sweep" : " sweeps");
    };
    out << "old: " << counted(sweeps.first) << ", new: " << counted(sweeps.second)
        << "; each sweep one sample, its median; a side's median is the geometric mean of its "
           "sweeps' medians\n";
  }
  char line[240];
  std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8s %15s %6s %10s %10s\n", "configuration",
                "runs", "old median ms", "new median ms", "new/old", "95% interval", "noise", "p",
                "adjusted p");
  out << line;
  std::size_t compared = 0;
  std::size_t slower = 0;
  std::size_t faster = 0;
  std::size_t now_fail = 0;
  std::size_t now_run = 0;
  std::size_t old_lacks = 0;  // configurations of the new side the old one lacks
  std::size_t new_lacks = 0;
  std::size_t neither = 0;  // no time on either side
  for (const Comparison& c : rows) {
    const std::string name = row_name(*c.config);
    if (c.measured_on_both()) {
      ++compared;
      const std::string runs = std::to_string(c.old_runs) + "/" + std::to_string(c.new_runs);
      std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8.3f %15s %6.2f %10s %10s%s\n",
                    name.c_str(), runs.c_str(), significant(1e3 * c.old_median).c_str(),
                    significant(1e3 * c.new_median).c_str(), c.ratio,
                    row_interval_text(c).c_str(), c.noise,
                    decisive_p(c.p, kSignificance).c_str(),
                    decisive_p(c.adjusted, kSignificance).c_str(),
                    c.marked ? (c.ratio > 1.0 ? "  * slower" : "  * faster") : "");
      out << line;
      // The conditional yields one of the two counters itself, not a copy, so the increment
      // reaches it.
      if (c.marked) ++(c.ratio > 1.0 ? slower : faster);
      continue;
    }
    std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8s %15s %6s %10s %10s", name.c_str(),
                  "-", "-", "-", "-", "-", "-", "-", "-");
    out << line;
    if (c.marked && c.new_held == Held::Unmeasured) {
      ++now_fail;
      // The reason goes straight to the stream and not through `line`, because a program's problem
      // text has no fixed length and would be cut at the buffer's size.
      out << "  * now fails: " << c.new_why << "\n";
      continue;
    }
    if (c.marked) {
      ++now_run;
      out << "  * now runs; old: " << c.old_why << "\n";
      continue;
    }
    // What reaches this point is unmarked: at least one side lacks the configuration, or neither
    // has a time. With several sweeps a side, a configuration can count as lacking on both.
    if (c.old_held == Held::Absent) ++old_lacks;
    if (c.new_held == Held::Absent) ++new_lacks;
    if (c.old_held == Held::Unmeasured && c.new_held == Held::Unmeasured) ++neither;
    const std::string old_part = c.old_held == Held::Measured ? "" : "old: " + c.old_why;
    const std::string new_part = c.new_held == Held::Measured ? "" : "new: " + c.new_why;
    out << "  " << old_part << (old_part.empty() || new_part.empty() ? "" : "; ") << new_part
        << "\n";
  }
  write_shape_note(out, rows);
  // Not the opposite of `several`: with one sweep against three both are true, and the explanation
  // then names Welch's test as well as the rule on the program's agreement.
  const bool one_sweep_somewhere = sweeps.first == 1 || sweeps.second == 1;
  out << compared << " configurations in both; " << slower << " slower, " << faster << " faster";
  if (now_fail + now_run > 0) out << ", " << now_fail << " now fail, " << now_run << " now run";
  // The short form ends here, so the plan differences are written on both ways out.
  if (!explain) {
    out << ". * marks a significant change larger than the noise (--explain says what it takes).\n";
    write_plan_differences(out, old_lacks, new_lacks, neither);
    return;
  }
  out << ". The 95% interval is of the ratio: "
      << (several ? "Welch's interval of the difference of the logarithms of the sweeps' medians"
                  : "the Hodges-Lehmann interval of the shift between the logarithms of the two "
                    "sets of times, from the Mann-Whitney distribution")
      << ", unadjusted. * marks a change that passes "
      << (one_sweep_somewhere ? "all three of" : "both of") << ":\n"
      << (several
              ? "- Welch's t-test of the logarithms of the sweeps' medians (a side of one sweep "
                "taking the other side's spread)"
              : "- the Mann-Whitney U test of the two sets of times")
      << " gives p below " << kSignificance << " after the Benjamini-Hochberg correction for "
      << compared << " comparisons;\n"
      << "- the median moved by a factor above " << 1.0 + kSmallestChange
      << " and above the configuration's noise, the largest of: its drift within any one sweep "
         "(the largest over the smallest median of the quarters of its runs, in the order they "
         "ran), the spread of its runs in any one sweep (the 90th percentile over the 10th)"
      << (several ? ", and between the sweeps of either side (the largest over the smallest of "
                    "their medians)"
                  : "")
      << (one_sweep_somewhere ? ";\n" : ".\n");
  // Mirrors drift_between_unmeasured in compare_results: the agreement rule is explained exactly
  // where it was applied.
  if (one_sweep_somewhere) {
    out << "- at least " << 100.0 * kAgreeingShare
        << "% of the program's configurations moved the same way by a factor above "
        << 1.0 + kSmallestChange
        << " (a change to a program moves most of them, a drift of the machine some).\n"
        << "With one sweep on a side, the machine's drift between sweeps is not measured: a "
           "change to fewer of a program's configurations is not marked, and a drift that moves "
           "most of them is marked. Give each side as a folder of two or three sweeps to measure "
           "it.\n";
  }
  if (now_fail + now_run > 0) {
    out << "* now fails marks a configuration the old side measured and the new side has no time "
           "for, with the reason; * now runs, the other way round.\n";
  }
  write_plan_differences(out, old_lacks, new_lacks, neither);
}

namespace {

// A fact of a record's context as text, "unknown" where it has none.
std::string fact(const Results& r, const char* key) {
  // A null counts as missing. Values that are not strings come back as JSON text, so a boolean
  // true reads "true", which is what commit_text compares with.
  if (!r.context.contains(key) || r.context.at(key).is_null()) return "unknown";
  const nlohmann::ordered_json& v = r.context.at(key);
  return v.is_string() ? v.get<std::string>() : v.dump();
}

std::string commit_text(const Results& r) {
  const std::string dirty = fact(r, "commit_dirty");
  return fact(r, "commit") + (dirty == "true" ? " (dirty)" : "");
}

std::string side_line(const char* name, const std::vector<Results>& side) {
  // Describes the first sweep only, so the side must hold at least one; the suffix below says so
  // when there are more.
  const Results& r = side.front();
  std::string line = std::string(name) + ": " + commit_text(r) + " on " + fact(r, "host") + ", " +
                     fact(r, "cpu_model") + ", " + fact(r, "compiler") + ", " + fact(r, "date");
  if (side.size() > 1) line += " (the first of " + std::to_string(side.size()) + " sweeps)";
  return line;
}

// What disturbed a side: its rows marked so and its busy machines.
std::string disturbance_of(const std::vector<Results>& side) {
  std::size_t rows = 0;
  std::size_t busy = 0;
  std::string cause;
  for (const Results& r : side) {
    for (const ConfigResult& c : r.configs) {
      if (c.disturbed.empty()) continue;
      ++rows;
      // The first cause found stands for all disturbed rows, while their number covers every sweep
      // of the side.
      if (cause.empty()) cause = c.disturbed;
    }
    // A record without a machine state is given an empty object, which then reads as not busy.
    const nlohmann::ordered_json state =
        r.context.value("machine_state", nlohmann::ordered_json::object());
    if (state.value("busy", false)) ++busy;
  }
  if (rows == 0 && busy == 0) return "";
  std::string text;
  if (rows > 0) {
    text = std::to_string(rows) + (rows == 1 ? " row" : " rows") + " disturbed by other work (" +
           cause + ")";
  }
  if (busy > 0) text += (text.empty() ? "" : ", and ") + std::string("its machine was busy");
  return text;
}

// The text at `path` (keys from the context down) in `r`, or "" where it has none.
std::string context_text(const Results& r, std::initializer_list<const char*> path) {
  const nlohmann::ordered_json* at = &r.context;
  for (const char* key : path) {
    // Stops at the first step that is no object or lacks the key, so older or partial records give
    // "" and no exception. A value that is found but is not a string gives "" as well.
    if (!at->is_object() || !at->contains(key)) return "";
    at = &at->at(key);
  }
  return at->is_string() ? at->get<std::string>() : "";
}

// What each library and tilepack of `r` ran, by name: its kernels and its
// library's account ("" where its runs gave none). Records before chosen_kernels have the kernels in
// reference.core, blis.kernels and tilepack.kernel_path.
std::map<std::string, std::pair<std::string, std::string>> chosen_kernels(const Results& r) {
  std::map<std::string, std::pair<std::string, std::string>> chosen;
  const nlohmann::ordered_json record =
      r.context.value("chosen_kernels", nlohmann::ordered_json(nullptr));
  // A record with this object is read from it alone, even where it is empty; the older places are
  // tried only when it is missing.
  if (record.is_object()) {
    for (const auto& entry : record.items()) {
      // The "not reported" written for a library without an account is turned back into an empty
      // text, so that it is not later taken for the name of a build.
      const std::string library =
          context_text(r, {"chosen_kernels", entry.key().c_str(), "library"});
      chosen[entry.key()] = {context_text(r, {"chosen_kernels", entry.key().c_str(), "kernels"}),
                             library == "not reported" ? "" : library};
    }
    return chosen;
  }
  // Plain pointers: an initializer_list held in an array outlives only the
  // array's own initialisation, not the loop below.
  struct Older {
    const char* name;
    const char* section;
    const char* key;
  };
  const Older older[] = {{"openblas", "reference", "core"},
                         {"blis", "blis", "kernels"},
                         {"tilepack", "tilepack", "kernel_path"}};
  for (const auto& [name, section, key] : older) {
    // A section without the key is left out altogether, so it is not compared as a program with an
    // empty kernel name.
    const std::string kernels = context_text(r, {section, key});
    if (!kernels.empty()) chosen[name] = {kernels, ""};
  }
  return chosen;
}

// "openblas kernels (old Zen, new Haswell)" for each library or program
// both sides ran with other kernels, "openblas library" where the builds
// its runs loaded differ; each after ", " when `differs` has something.
void add_kernel_differences(const Results& a, const Results& b, std::string& differs) {
  const auto old_side = chosen_kernels(a);
  const auto new_side = chosen_kernels(b);
  for (const auto& [name, before] : old_side) {
    const auto after = new_side.find(name);
    // A program that only one side ran is no difference in kernels and is passed over.
    if (after == new_side.end()) continue;
    if (before.first != after->second.first) {
      differs += (differs.empty() ? "" : ", ") + name + " kernels (old " + before.first +
                 ", new " + after->second.first + ")";
    }
    // An empty account means not known, so the builds are compared only when both sides gave one.
    // Kernels and build can both differ and are then both listed.
    if (!before.second.empty() && !after->second.second.empty() &&
        before.second != after->second.second)
      differs += (differs.empty() ? "" : ", ") + name + " library";
  }
}

}  // namespace

// Both sides need at least one sweep. The differences are between the first sweeps; the warnings
// look at every sweep of a side.
void write_sides(std::ostream& out, const std::vector<Results>& before,
                 const std::vector<Results>& after) {
  out << side_line("old", before) << "\n" << side_line("new", after) << "\n";
  const Results& a = before.front();
  const Results& b = after.front();
  std::string differs;
  for (const char* key : {"commit", "commit_dirty", "host", "cpu_model", "cpu", "topology",
                          "cpus_usable",
                          "memory", "kernel", "compiler", "build_type", "flags_by_program",
                          "openmp_runtime", "libraries", "tool"}) {
    // Values are compared as dumped JSON, so objects such as the flags are compared whole. A
    // recorded string keeps its quotes in the dump, so a missing key does not equal a recorded
    // "unknown".
    const auto value = [key](const Results& r) {
      return r.context.contains(key) ? r.context.at(key).dump() : std::string("unknown");
    };
    if (value(a) != value(b)) differs += (differs.empty() ? "" : ", ") + std::string(key);
  }
  add_kernel_differences(a, b, differs);
  out << "differs: " << (differs.empty() ? "nothing" : differs) << "\n";
  // The pairs hold pointers, which spares copying all the results of both sides just to loop over
  // them.
  for (const auto& [name, side] : {std::pair{"old", &before}, std::pair{"new", &after}}) {
    const std::string disturbed = disturbance_of(*side);
    if (!disturbed.empty()) {
      out << "WARNING: the " << name << " side was disturbed: " << disturbed
          << "; its times may not be its own\n";
    }
  }
  out << "\n";
}

}  // namespace mmbench
