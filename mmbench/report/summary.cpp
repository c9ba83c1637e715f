/*
 * Reduces a sweep's results to the few figures a reader needs and prints them as plain text,
 * Markdown, JSON and CSV. summarize_sweep does the selecting and counting, and its SweepSummary
 * then goes, with the same Results, to the writers, which format but choose no rows. That summary
 * holds pointers into results.configs, so the Results must outlive it and its configs must not be
 * changed in between. The text and Markdown writers share the line builders in the first unnamed
 * namespace, several of which return an empty string when there is nothing to say. The CSV is made
 * from the JSON's best rows, so both carry the same fields.
 */
#include "report/summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "plan/programs.hpp"
#include "results/writers.hpp"
#include "system/host.hpp"

namespace mmbench {

namespace {

// Rank of a program in the order the summary lists them: the table's order,
// the reference last.
std::size_t program_rank(const std::string& name) {
  // A linear search whose index is the rank. A name that is not in the table gets table.size(),
  // one past the last index, and so sorts after the listed programs.
  const auto& table = program_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == name) return i;
  }
  return table.size();
}

// The gate for every plain dereference of gflops in summarize_sweep. A flagged row is turned away
// even when it has a rate, because it did not run as requested.
bool usable(const ConfigResult& r) {
  return (r.status == Status::Ok || r.status == Status::Reference) && r.gflops.has_value();
}

// A count of 0 means the program has no blocks, so it shows as a dash and not as a zero.
std::string blocks_text(const ConfigResult& r) {
  return r.numblocks > 0 ? std::to_string(r.numblocks) : "–";
}

// The share is a fraction: 0.5 prints as 50 percent, and a missing one as a dash.
std::string percent_text(std::optional<double> share) {
  if (!share) return "–";
  return significant(100.0 * *share);
}

// `text` right-aligned in `width` columns; the dash for a missing figure is
// one column but three bytes, which printf's field widths count.
std::string right_aligned(const std::string& text, std::size_t width) {
  // In UTF-8 a continuation byte has 10 as its top two bits, so counting the other bytes counts
  // characters. The dash is E2 80 93: one lead byte and two continuation bytes, hence one column.
  const auto columns = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
  // The comparison comes first because the subtraction is unsigned: text wider than the column
  // would otherwise wrap to a huge padding. Such text is returned whole, not cut.
  return std::string(width > columns ? width - columns : 0, ' ') + text;
}

// The CPUs the sweep could use, as its record says; 0 when it does not.
int usable_cpus_of(const Results& results) { return results.context.value("cpus_usable", 0); }

// Whether a row's team had more threads than the machine's usable CPUs.
bool over_cpus(const ConfigResult& r, int cpus) { return oversubscribed(cores(r), cpus); }

// The marks of a best row that may mislead: its team past the CPUs (its
// threads shared cores), a noisy median, with how wide its interval is (a
// best-of pick among noisy rows may be luck), and other work that disturbed
// its runs; empty for none.
std::string note_text(const ConfigResult& r, int cpus) {
  // The marks are joined with "; " in a fixed order, and each later mark adds the separator only
  // when something already stands before it.
  std::string note;
  if (over_cpus(r, cpus)) {
    note = "oversubscribed: " + std::to_string(cores(r)) + " threads on " + std::to_string(cpus) +
           " CPUs";
  }
  if (r.summary && is_noisy(*r.summary)) {
    // The dereference relies on a noisy summary having an interval width. An unset budget_spent
    // reads as false here, so the budget is mentioned only when it is known to be spent.
    note += (note.empty() ? "" : "; ") + std::string("noisy: 95% interval ") +
            significant(100.0 * *relative_interval_width(*r.summary)) + "% of the median" +
            (r.budget_spent.value_or(false) ? ", budget spent" : "");
  }
  // The inner parentheses build a std::string first; without them the expression would try to add
  // two character pointers and not compile.
  if (!r.disturbed.empty()) note += (note.empty() ? "" : "; ") + ("disturbed: " + r.disturbed);
  return note;
}

// A line saying that the machine was busy while the sweep ran, from the
// record of its CPUs and its disturbed rows; empty when it was not.
std::string busy_line(const Results& results, const SweepSummary& s) {
  // A record without machine_state becomes an empty object, so the lookups below fall back to
  // their defaults.
  const nlohmann::ordered_json state =
      results.context.value("machine_state", nlohmann::ordered_json::object());
  const bool busy = state.value("busy", false);
  // Either sign is enough: the recorded busy flag or at least one disturbed row. With disturbed
  // rows alone the line gives no cause.
  if (!busy && s.disturbed == 0) return "";
  std::string line = "The machine was busy";
  if (busy) line += ": " + state.value("cause", std::string()) + " of the sweep";
  // Gives the first load average recorded under "before" or "after", or an empty string when that
  // entry has no array of them.
  const auto load = [&state](const char* when) -> std::string {
    const nlohmann::ordered_json at = state.value(when, nlohmann::ordered_json::object());
    if (!at.contains("load_average") || !at.at("load_average").is_array()) return "";
    return significant(at.at("load_average").at(0).get<double>());
  };
  // The loads are printed only as a pair, since one figure without the other shows no change over
  // the sweep.
  if (!load("before").empty() && !load("after").empty())
    line += " (load average " + load("before") + " before, " + load("after") + " after)";
  if (s.disturbed > 0) {
    line += "; " + std::to_string(s.disturbed) + " of " + std::to_string(s.configs) +
            " rows disturbed even after their runs were rerun, marked so: measure them again "
            "on CPUs nothing else uses";
  }
  return line + ".";
}

// Each row's share is of the peak of a team of its own size, not of the
// whole machine's.
constexpr const char* kPeakShareHeader = "% of own team's peak";

// What the summary's columns hold, under its table in the report.
constexpr const char* kColumnsExplained =
    "*best of program*: each program's fastest configuration at that size, the highest GFLOP/s "
    "among those that ran as requested, a team within the machine's CPUs before one past them "
    "(marked oversubscribed when it had no other); *GFLOP/s*: 2n³ over its median time; "
    "*team*: its threads, or processes × threads (PxT) for a distributed program; *blocks*: its "
    "block count (– for a program without blocks); *% of own team's peak*: GFLOP/s over the "
    "probe's peak for a team of that size (one core's rate per thread, up to all cores'); "
    "*note*: what may make the figure mislead (noisy: its median's 95% interval is wider than "
    "5% of it, so the pick may be luck; oversubscribed: its threads shared cores; disturbed: "
    "other work on its CPUs slowed its runs).";

std::string name_text(const ConfigResult& r) {
  return is_reference(r) ? variant_name(r) + " (reference)" : variant_name(r);
}

// Names a row inside a sentence: size 256 with 4 blocks ends in "n=256 nb=4", and the nb part is
// dropped for a row without blocks.
std::string where(const ConfigResult& r) {
  std::string s = variant_name(r) + " n=" + std::to_string(r.size);
  if (r.numblocks > 0) s += " nb=" + std::to_string(r.numblocks);
  return s;
}

// The line on the peak, with its check against the best one-thread rate.
std::string peak_line(const Results& results, const SweepSummary& summary) {
  // This record serves only to explain a missing peak; the rates themselves come from
  // results.peak.
  const nlohmann::ordered_json record =
      results.context.value("peak", nlohmann::ordered_json::object());
  if (!results.peak) {
    return "Peak rate: not measured (" + record.value("reason", std::string("no record")) + ")";
  }
  const PeakRates& p = *results.peak;
  std::string line = "Peak rate (" + p.unit +
                     ", separate multiplies and adds): " + significant(p.one_core) +
                     " GFLOP/s on 1 core, " + significant(p.all_cores) + " on " +
                     std::to_string(p.cores) + (p.cores == 1 ? " core" : " cores");
  // Without a usable one-thread row there is nothing to check the peak against, so the line ends
  // after the two rates.
  if (const ConfigResult* b = summary.best_one_thread) {
    // A peak is an upper bound: one core's peak below a rate a thread reached
    // says the probe read low or missed a faster path, and every share of
    // peak reads high.
    if (peak_covers_best(results, summary)) {
      line += "; at least every one-thread rate measured, as a peak must be (the best: " +
              significant(b->gflops) + ", " + where(*b) + ")";
    } else {
      line += "; BELOW the best one-thread rate, " + significant(b->gflops) + " (" + where(*b) +
              "): the probe read low, so the shares of peak read high";
    }
  }
  return line;
}

// "tilepack against the reference (GFLOP/s over GFLOP/s, same team size):
// 0.93x on 1 thread, 1.41x on 2 at 256; ..."
std::string ratio_line(const SweepSummary& summary) {
  const auto& ratios = summary.tilepack_vs_reference;
  if (ratios.empty()) return "";
  std::string line = "tilepack against the reference (GFLOP/s over GFLOP/s, same team size):";
  for (std::size_t i = 0; i < ratios.size(); ++i) {
    // Both tests compare neighbours, so they depend on summarize_sweep having sorted the ratios by
    // size. A size with a single ratio is first and last at once and prints as "0.93x on 1 thread
    // at 256".
    const bool first_of_size = i == 0 || ratios[i - 1].size != ratios[i].size;
    const bool last_of_size = i + 1 == ratios.size() || ratios[i + 1].size != ratios[i].size;
    // A new size starts after "; ", or after a space when it is the very first; further teams of
    // the same size follow a comma.
    line += first_of_size ? (i ? "; " : " ") : ", ";
    line += significant(ratios[i].ratio) + "x on " + std::to_string(ratios[i].threads);
    // The unit is written once per size, so later teams show only their number.
    if (first_of_size) line += ratios[i].threads == 1 ? " thread" : " threads";
    if (last_of_size) line += " at " + std::to_string(ratios[i].size);
  }
  return line;
}

// The line of a sweep that was stopped part way; empty for a whole one.
std::string partial_line(const Results& results) {
  // The presence of the key is what marks a sweep as partial; the fields inside it only fill in
  // the wording and have defaults.
  if (!results.context.contains("partial")) return "";
  const nlohmann::ordered_json& p = results.context.at("partial");
  return "PARTIAL: stopped by " + p.value("stopped_by", std::string("a signal")) + " with " +
         std::to_string(p.value("configurations_unfinished", 0)) + " of " +
         std::to_string(p.value("configurations", 0)) +
         " configurations unfinished; their rows hold the runs that finished.";
}

// What to do about noisy rows, with the caps they met; empty without any.
std::string noisy_advice(const Results& results, const SweepSummary& s) {
  if (s.noisy == 0) return "";
  const nlohmann::ordered_json sweep =
      results.context.value("sweep", nlohmann::ordered_json::object());
  // A cap missing from the sweep's record, or not a number, prints as "?" so that the advice can
  // still be given.
  const auto cap = [&sweep](const char* key) -> std::string {
    if (!sweep.contains(key) || !sweep.at(key).is_number()) return "?";
    return significant(sweep.at(key).get<double>());
  };
  // Separates the noisy rows that stopped with budget to spare, for which the caps alone do not
  // explain the noise. The clause is left out when there are none.
  const std::string with_budget =
      s.noisy_with_budget == 0
          ? ""
          : " (" + std::to_string(s.noisy_with_budget) + " of them had budget left: their runs "
            "spread more than their first " +
            (s.noisy_with_budget == 1 ? "stage" : "stages") + " showed)";
  return "Noisy rows: their runs spread more than " + cap("max_repeat") + " runs or " +
         cap("max_time_s") +
         " s of whole runs (--max-repeat, --max-time), a second stage included, could pin down" +
         with_budget +
         "; to rely on them, sweep those rows again with a larger --max-time, pinned to CPUs "
         "nothing else uses (taskset -c), on a quieter machine.";
}

std::string outcome_line(const Results& results, const SweepSummary& s) {
  char noisy[160];
  // The percentage comes from kNoisyShare, while kColumnsExplained has its 5% as literal text, so
  // a change to the constant must be carried over there by hand.
  std::snprintf(noisy, sizeof noisy,
                "%zu of %zu noisy (95%% interval of the median wider than %.0f%% of it)", s.noisy,
                s.configs, 100.0 * kNoisyShare);
  // Only failed or flagged configurations and bad checks turn the line into PROBLEMS. Noisy rows
  // are reported in both forms but do not count as a problem.
  if (s.failed == 0 && s.checks_wrong == 0 && s.checks_failed == 0) {
    // With validation off there are no dumps to vouch for, so the line says so and claims no
    // correct ones.
    const std::string checked =
        results.validation == "off"
            ? "nothing was validated (--validate off)"
            : "all " + std::to_string(s.checks) + " check runs wrote a correct dump";
    return "All " + std::to_string(s.configs) + " configurations ran as requested and " + checked +
           "; " + noisy + ".";
  }
  // The count of check runs that failed appears only when it is above zero; the count of wrong
  // dumps is printed even at zero.
  return "PROBLEMS: " + std::to_string(s.failed) + " of " + std::to_string(s.configs) +
         " configurations failed or were flagged, " +
         (s.checks_failed > 0 ? std::to_string(s.checks_failed) + " of " +
                                    std::to_string(s.checks) + " check runs failed, "
                              : std::string()) +
         std::to_string(s.checks_wrong) + " of " + std::to_string(s.checks) +
         " check runs wrote a wrong dump (see the report); " + noisy + ".";
}

}  // namespace

// Works in three passes: one over the rows for counts and best picks, one pairing tilepack with
// the reference, and one over the checks. The second compares rows with each other, so its cost
// can grow with the square of their number.
SweepSummary summarize_sweep(const Results& results) {
  SweepSummary s;
  const int cpus = usable_cpus_of(results);
  // A team within the CPUs before one past them, then the higher rate.
  const auto better = [cpus](const ConfigResult& r, const ConfigResult& than) {
    // Pairs compare by their first member, then the second, and true is greater than false. A team
    // within the CPUs at 10 GFLOP/s thus beats one past them at 50. The comparison is strict, so
    // on a tie the row met first stays.
    return std::make_pair(!over_cpus(r, cpus), *r.gflops) >
           std::make_pair(!over_cpus(than, cpus), *than.gflops);
  };
  for (const ConfigResult& r : results.configs) {
    ++s.configs;
    if (r.status == Status::Failed || r.status == Status::Flagged) ++s.failed;
    // Counted before the usable test, so a failed or flagged row that has a summary can still be
    // counted as noisy.
    if (r.summary && is_noisy(*r.summary)) {
      ++s.noisy;
      // budget_spent is optional, and an empty optional does not equal false, so a row with no
      // budget record is left out. Writing !r.budget_spent would count exactly the wrong rows.
      if (r.budget_spent == false) ++s.noisy_with_budget;
    }
    if (!r.disturbed.empty()) ++s.disturbed;
    // The counts above cover every row; from here on only rows with a rate take part, which the
    // dereferences below need.
    if (!usable(r)) continue;
    // The key is program and size alone, so a program's variants, block counts and team sizes
    // compete for one place.
    auto it = std::find_if(s.best.begin(), s.best.end(), [&r](const ConfigResult* b) {
      return b->program == r.program && b->size == r.size;
    });
    if (it == s.best.end()) {
      s.best.push_back(&r);
    } else if (better(r, **it)) {
      *it = &r;
    }
    // The reference's rows take part too, since the peak has to cover whichever program was
    // fastest on one core. On a tie the earlier row stays.
    if (cores(r) == 1 && (!s.best_one_thread || *r.gflops > *s.best_one_thread->gflops))
      s.best_one_thread = &r;
  }
  // Rows were added in the order the sweep met them. Programs missing from the table share one
  // rank, and the stable sort keeps them in that order.
  std::stable_sort(s.best.begin(), s.best.end(), [](const ConfigResult* a, const ConfigResult* b) {
    return std::make_pair(a->size, program_rank(a->program)) <
           std::make_pair(b->size, program_rank(b->program));
  });
  for (const ConfigResult& pack : results.configs) {
    if (pack.program != "tilepack" || !usable(pack)) continue;
    // tilepack's fastest path and call at this size and team alone, against
    // OpenBLAS's row of that call when the sweep timed it, else its own.
    const bool faster_one = std::any_of(
        results.configs.begin(), results.configs.end(), [&pack](const ConfigResult& other) {
          // An exact tie goes to the row with the lower address, the earlier one in configs, so
          // one row is left per size and thread count. With rates 10, 12 and 12, the first loses
          // to both others and the third to the second, and only the second goes on.
          return other.program == pack.program && usable(other) && other.size == pack.size &&
                 other.threads == pack.threads && &other != &pack &&
                 (*other.gflops > *pack.gflops ||
                  (*other.gflops == *pack.gflops && &other < &pack));
        });
    if (faster_one) continue;
    const ConfigResult* against = nullptr;
    for (const ConfigResult& ref : results.configs) {
      if (ref.program != reference_program().name || !usable(ref) || ref.size != pack.size ||
          ref.threads != pack.threads)
        continue;
      // The first matching row is taken whatever its call, and a later one replaces it only if its
      // call is tilepack's. With reference rows for calls A then B and tilepack on B, A is taken
      // and then replaced; in the order B then A, B stays.
      if (against == nullptr || ref.timed_call == pack.timed_call) against = &ref;
    }
    // A size and team without a usable reference row gives no ratio at all, not a zero.
    if (against != nullptr)
      s.tilepack_vs_reference.push_back({pack.size, pack.threads, *pack.gflops / *against->gflops});
  }
  // ratio_line needs this order: it finds where a size begins and ends by comparing neighbours.
  std::stable_sort(s.tilepack_vs_reference.begin(), s.tilepack_vs_reference.end(),
                   [](const SweepSummary::Ratio& a, const SweepSummary::Ratio& b) {
                     return std::make_pair(a.size, a.threads) < std::make_pair(b.size, b.threads);
                   });
  for (const CheckResult& c : results.checks) {
    ++s.checks;
    // A bad check goes into exactly one of the two counters, depending on whether its run failed
    // or its dump was wrong.
    if (!c.ok) ++(c.run_failed ? s.checks_failed : s.checks_wrong);
  }
  return s;
}

bool peak_covers_best(const Results& results, const SweepSummary& summary) {
  // True here can also mean that nothing could be compared. peak_line tests for both figures
  // before it asks, so it does not claim a check that was not made.
  if (!results.peak || !summary.best_one_thread) return true;
  return results.peak->one_core >= *summary.best_one_thread->gflops;
}

void write_summary_text(std::ostream& out, const Results& results, const SweepSummary& summary) {
  if (!summary.best.empty()) {
    char line[160];
    // The widths 6, 22, 9, 8, 7 and 21 are repeated in the row code below and must change
    // together. The last header starts with a percent sign, so it is passed as an argument and not
    // placed in the format.
    std::snprintf(line, sizeof line, "%6s  %-22s %9s %8s %7s %21s\n", "size", "best of program",
                  "GFLOP/s", "team", "blocks", kPeakShareHeader);
    out << line;
    for (const ConfigResult* r : summary.best) {
      // Only size and name go through printf's padding; the other columns may hold the dash and
      // use right_aligned.
      std::snprintf(line, sizeof line, "%6d  %-22s ", r->size, name_text(*r).c_str());
      const std::string noise = note_text(*r, usable_cpus_of(results));
      out << line << right_aligned(significant(r->gflops), 9) << ' '
          << right_aligned(threads_text(r->threads, r->processes), 8) << ' '
          << right_aligned(blocks_text(*r), 7) << ' '
          << right_aligned(percent_text(r->peak_share), 21) << (noise.empty() ? "" : "  ") << noise
          << '\n';
    }
  }
  // Printed even when no row was usable, so a sweep that failed entirely still shows its peak and
  // outcome.
  out << peak_line(results, summary) << "\n";
  const std::string ratio = ratio_line(summary);
  if (!ratio.empty()) out << ratio << "\n";
  out << outcome_line(results, summary) << "\n";
  const std::string partial = partial_line(results);
  if (!partial.empty()) out << partial << "\n";
  const std::string busy = busy_line(results, summary);
  if (!busy.empty()) out << busy << "\n";
  const std::string advice = noisy_advice(results, summary);
  if (!advice.empty()) out << advice << "\n";
}

namespace {

nlohmann::ordered_json number_or_null(std::optional<double> v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Zero stands for "does not apply", as for blocks or processes, and becomes null so that other
// tools do not read it as a measured count.
nlohmann::ordered_json count_or_null(int n) {
  return n > 0 ? nlohmann::ordered_json(n) : nlohmann::ordered_json(nullptr);
}

// Must also accept a default ConfigResult, which write_summary_csv passes to learn the column
// names, so each optional is tested before use. The order of the fields here is the order of the
// CSV's columns.
nlohmann::ordered_json best_row_json(const ConfigResult& r, int cpus) {
  // The conditional yields a temporary optional, whose life the const reference extends to the end
  // of the function.
  const auto& interval = r.summary ? r.summary->median_interval : std::nullopt;
  return {
      {"program", r.program},
      {"variant", variant_name(r)},
      {"reference", is_reference(r)},
      {"size", r.size},
      {"numblocks", count_or_null(r.numblocks)},
      {"threads", r.threads},
      {"processes", count_or_null(r.processes)},
      {"gflops", number_or_null(r.gflops)},
      {"percent_of_own_team_peak",
       number_or_null(r.peak_share ? std::optional<double>(100.0 * *r.peak_share) : std::nullopt)},
      {"median_s",
       number_or_null(r.summary ? std::optional<double>(r.summary->median) : std::nullopt)},
      {"median_ci_low_s",
       number_or_null(interval ? std::optional<double>(interval->first) : std::nullopt)},
      {"median_ci_high_s",
       number_or_null(interval ? std::optional<double>(interval->second) : std::nullopt)},
      {"note", note_text(r, cpus)}};
}

}  // namespace

nlohmann::ordered_json summary_json(const Results& results, const SweepSummary& summary) {
  nlohmann::ordered_json out;
  // Set to an array up front, so a sweep without usable rows gives [] and not null.
  out["best"] = nlohmann::ordered_json::array();
  for (const ConfigResult* r : summary.best)
    out["best"].push_back(best_row_json(*r, usable_cpus_of(results)));
  // Null first, replaced only when there is a peak, so the key exists either way.
  out["peak"] = nullptr;
  if (results.peak) {
    out["peak"] = {{"unit", results.peak->unit},
                   {"one_core_gflops", results.peak->one_core},
                   {"all_cores_gflops", results.peak->all_cores},
                   {"cores", results.peak->cores},
                   {"covers_every_one_thread_rate", peak_covers_best(results, summary)}};
  }
  out["tilepack_vs_reference"] = nlohmann::ordered_json::array();
  for (const SweepSummary::Ratio& ratio : summary.tilepack_vs_reference) {
    out["tilepack_vs_reference"].push_back(
        {{"size", ratio.size}, {"threads", ratio.threads}, {"ratio", ratio.ratio}});
  }
  // These are the summary's plain counts; noisy_with_budget is not among them and shows only in
  // the noisy advice.
  out["configurations"] = summary.configs;
  out["failed"] = summary.failed;
  out["noisy"] = summary.noisy;
  out["disturbed"] = summary.disturbed;
  out["checks"] = summary.checks;
  out["checks_wrong"] = summary.checks_wrong;
  out["checks_failed"] = summary.checks_failed;
  return out;
}

void write_summary_csv(std::ostream& out, const Results& results, const SweepSummary& summary) {
  // The values of this row are thrown away and only its keys are used, so the zero CPUs have no
  // effect. Taking the keys from a real row would leave a sweep without best rows with no header.
  const nlohmann::ordered_json blank_row = best_row_json(ConfigResult{}, 0);
  std::vector<std::string> keys;
  for (const auto& item : blank_row.items()) keys.push_back(item.key());
  write_json_rows_csv(out, summary_json(results, summary).at("best"), keys);
}

void write_summary_markdown(std::ostream& out, const Results& results,
                            const SweepSummary& summary) {
  // The outcome and the warnings come before the table here, while the text form puts them after
  // it. The blank line after each keeps them separate Markdown paragraphs.
  out << outcome_line(results, summary) << "\n\n";
  const std::string partial = partial_line(results);
  if (!partial.empty()) out << "**" << partial << "**\n\n";
  const std::string busy = busy_line(results, summary);
  if (!busy.empty()) out << "**" << busy << "**\n\n";
  const std::string advice = noisy_advice(results, summary);
  if (!advice.empty()) out << advice << "\n\n";
  // The table and the explanation of its columns appear together or not at all.
  if (!summary.best.empty()) {
    out << "| size | best of program | GFLOP/s | team | blocks | " << kPeakShareHeader
        << " | note |\n"
        << "|--:|---|--:|--:|--:|--:|---|\n";
    for (const ConfigResult* r : summary.best) {
      const std::string noise = note_text(*r, usable_cpus_of(results));
      out << "| " << r->size << " | " << name_text(*r) << " | " << significant(r->gflops) << " | "
          << threads_text(r->threads, r->processes) << " | " << blocks_text(*r) << " | "
          << percent_text(r->peak_share) << " | " << (noise.empty() ? "–" : "**" + noise + "**")
          << " |\n";
    }
    out << "\n" << kColumnsExplained << "\n\n";
  }
  // peak_line and ratio_line return no final full stop, so it is added here; the outcome, partial,
  // busy and advice lines bring their own.
  out << peak_line(results, summary) << ".\n\n";
  const std::string ratio = ratio_line(summary);
  if (!ratio.empty()) out << ratio << ".\n\n";
}

}  // namespace mmbench
