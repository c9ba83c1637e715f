/*
 * Sets tilepack's results against those of the dgemm libraries in one Markdown table. The columns
 * are fixed first, then each distinct team, size and call among tilepack's rows becomes a table
 * row, whose cells are looked up column by column. While a row is written, the fastest timed
 * result of either side is remembered, and these two feed the ratio and the verdict. The ratio
 * divides their rates, whereas the verdict pairs their run times round by round, so the two
 * numbers can differ.
 */
#include "report/libraries.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <tuple>

#include "plan/programs.hpp"
#include "report/summary.hpp"
#include "results/text.hpp"
#include "stats/stats.hpp"

namespace mmbench {

namespace {

// Rows with a process count belong to distributed runs and are kept out of this comparison.
bool is_tilepack(const ConfigResult& r) { return r.program == "tilepack" && r.processes == 0; }

bool is_library(const ConfigResult& r) {
  const auto& libraries = library_programs();
  return r.processes == 0 &&
         std::any_of(libraries.begin(), libraries.end(),
                     [&r](const ProgramInfo* p) { return p->name == r.program; });
}

// Guards later uses: the rate is dereferenced when the fastest columns are chosen, and rate_cell
// turns the shortest and longest times into rates, which needs a time above zero.
bool timed(const ConfigResult& r) {
  return (r.status == Status::Ok || r.status == Status::Reference) && r.gflops && r.summary &&
         r.summary->min > 0.0;
}

// "412 (388–430)": the median rate, then the slowest run's and the fastest
// run's; the status for a row without a rate.
std::string rate_cell(const ConfigResult& r) {
  if (!timed(r))
    return r.status == Status::Ok || r.status == Status::Reference
               ? "–"
               : std::string(to_string(r.status));
  // The rate falls as the time grows, so the longest time gives the low end and the shortest time
  // the high end.
  return significant(r.gflops) + " (" + significant(gflops(r.size, r.summary->max)) + "–" +
         significant(gflops(r.size, r.summary->min)) + ")";
}

// Two decimals: ratios near 1 tell apart what three digits of a rate do.
std::string ratio_text(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

// One column: a library, or one of tilepack's kernels (its forced
// variable, empty for the path it picks itself).
struct Column {
  std::string program;
  std::string forced;
  std::string title;
};

std::vector<Column> columns(const Results& results) {
  std::vector<Column> all;
  for (const ProgramInfo* library : library_programs()) {
    if (std::any_of(results.configs.begin(), results.configs.end(),
                    [library](const ConfigResult& r) { return r.program == library->name; }))
      all.push_back({library->name, "", library_name(*library)});
  }
  // tilepack's columns follow the libraries, one for each forced value in order of first
  // appearance. The title keeps what follows the equals sign; without one, npos + 1 wraps to 0 and
  // the whole text is kept.
  for (const ConfigResult& r : results.configs) {
    if (!is_tilepack(r)) continue;
    if (std::none_of(all.begin(), all.end(), [&r](const Column& c) {
          return c.program == r.program && c.forced == r.forced;
        }))
      all.push_back(
          {r.program, r.forced,
           r.forced.empty() ? "tilepack" : "tilepack " + r.forced.substr(r.forced.find('=') + 1)});
  }
  return all;
}

// The row of `column` at this team, size and call: of the same call when
// the sweep timed it, else (a library that times its own) of any.
const ConfigResult* find_row(const Results& results, const Column& column, int threads, int size,
                             const std::string& call) {
  // Holds the first row that differs just in its call, as a fallback while the search goes on for
  // an exact match. tilepack gets no fallback, so its cell becomes a dash rather than show another
  // call's rate.
  const ConfigResult* other = nullptr;
  for (const ConfigResult& r : results.configs) {
    if (r.program != column.program || r.threads != threads || r.size != size || r.processes != 0 ||
        (is_tilepack(r) && r.forced != column.forced))
      continue;
    if (r.timed_call == call) return &r;
    if (!is_tilepack(r) && other == nullptr) other = &r;
  }
  return other;
}

// What the table's libraries ran: the kernels each named, and what forced them.
std::string libraries_text(const Results& results) {
  std::string text;
  for (const ProgramInfo* library : library_programs()) {
    // The reference program's record sits under a fixed key and names its kernels in "core",
    // unlike the other libraries' records. The test compares addresses, so it relies on
    // library_programs() pointing at the very object reference_program() returns.
    const std::string key = library == &reference_program() ? "reference" : library->name;
    const nlohmann::ordered_json record =
        results.context.value(key, nlohmann::ordered_json::object());
    // An absent record reads as an empty object, so it counts as not used and adds no sentence.
    if (!record.value("used", false)) continue;
    const std::string kernels = record.value(library == &reference_program() ? "core" : "kernels",
                                             std::string("not recorded"));
    text += " " + library_name(*library) + " ran its " + kernels + " kernels";
    if (record.contains("kernel_forced")) {
      text += ", forced with " + record["kernel_forced"].get<std::string>() + " (it detects " +
              record.value("detected_kernels", std::string("others")) + ")";
    } else {
      text += ", as it picks them for this CPU";
    }
    text += ".";
  }
  return text;
}

// "ahead 1.06 (1.04–1.09)": the verdict, the median of the rounds' ratios
// and its interval.
std::string verdict_cell(const ConfigResult* tilepack, const ConfigResult* library) {
  if (tilepack == nullptr || library == nullptr) return "–";
  const LibraryVerdict v = library_verdict(tilepack->times, library->times);
  if (v.word.empty()) return "–";
  return v.word + " " + ratio_text(v.median) + " (" + ratio_text(v.low) + "–" +
         ratio_text(v.high) + ")";
}

}  // namespace

LibraryVerdict library_verdict(const std::vector<double>& tilepack_times,
                               const std::vector<double>& library_times) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < tilepack_times.size() && i < library_times.size(); ++i) {
    if (tilepack_times[i] > 0.0) ratios.push_back(library_times[i] / tilepack_times[i]);
  }
  const std::optional<Summary> s = summarize(ratios);
  if (!s) return {};
  LibraryVerdict v;
  v.median = s->median;
  v.low = s->median_interval ? s->median_interval->first : s->min;
  v.high = s->median_interval ? s->median_interval->second : s->max;
  // Interval and median must agree: low 1.01 with median 1.05 is ahead, but low 1.005 with median
  // 1.01 stays level, since that median is within the band of 0.02.
  v.word = v.low > 1.0 && v.median > 1.0 + kLevelBand    ? "ahead"
           : v.high < 1.0 && v.median < 1.0 - kLevelBand ? "behind"
                                                         : "level";
  return v;
}

bool has_library_table(const Results& results) {
  const auto& c = results.configs;
  return std::any_of(c.begin(), c.end(), is_tilepack) &&
         std::any_of(c.begin(), c.end(), is_library);
}

void write_library_table(std::ostream& out, const Results& results) {
  if (!has_library_table(results)) return;
  const std::vector<Column> all = columns(results);
  out << "GFLOP/s: the median of the counted runs (the slowest–fastest run), all programs' runs "
         "interleaved round by round. Call: first, the program's one product; repeat, a second "
         "product on the same matrices, warm; a library's cell that timed another call names "
         "it. Peak: the probe's separate multiplies and adds for a team of the row's size. "
         "Ratio: tilepack's fastest column over the faster library, above 1: tilepack is "
         "faster. Verdict: that column against that library round by round, the library's time "
         "over tilepack's in each round, with the 95% interval of their median (the range of "
         "them below 6 rounds): ahead where the interval lies above 1 and the median above "
      << ratio_text(1.0 + kLevelBand) << ", behind where the interval lies below 1 and the "
      << "median below " << ratio_text(1.0 - kLevelBand) << ", level otherwise."
      << libraries_text(results) << "\n\n| threads | size | call | peak |";
  for (const Column& c : all) out << " " << c.title << " |";
  out << " ratio | verdict |\n|--:|--:|---|--:|";
  for (std::size_t i = 0; i < all.size(); ++i) out << "--:|";
  out << "--:|---|\n";
  // One row per team, size and call of tilepack's rows, in that order.
  std::vector<std::tuple<int, int, std::string>> keys;
  // Several forced variants can share a team, size and call, so keys repeat; sorting brings equal
  // ones together, which unique needs to drop them.
  for (const ConfigResult& r : results.configs) {
    if (is_tilepack(r)) keys.emplace_back(r.threads, r.size, r.timed_call);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const auto& [threads, size, call] : keys) {
    out << "| " << threads << " | " << size << " | " << (call.empty() ? "–" : call) << " | "
        << (results.peak ? significant(peak_for(*results.peak, threads)) : "–") << " |";
    const ConfigResult* best_tilepack = nullptr;
    const ConfigResult* best_library = nullptr;
    for (const Column& c : all) {
      const ConfigResult* r = find_row(results, c, threads, size, call);
      if (r == nullptr) {
        // A dash is still written, so that the later cells stay under their own headings.
        out << " – |";
        continue;
      }
      out << " " << rate_cell(*r) << (r->timed_call != call ? " " + r->timed_call : "") << " |";
      if (!timed(*r)) continue;
      // A reference to the pointer, so one comparison updates whichever side this row belongs to.
      // On equal rates the earlier column stays.
      const ConfigResult*& best = is_tilepack(*r) ? best_tilepack : best_library;
      if (best == nullptr || *r->gflops > *best->gflops) best = r;
    }
    out << " "
        << (best_tilepack != nullptr && best_library != nullptr
                ? ratio_text(*best_tilepack->gflops / *best_library->gflops)
                : "–")
        << " | " << verdict_cell(best_tilepack, best_library) << " |\n";
  }
}

}  // namespace mmbench
