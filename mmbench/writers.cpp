/*
 * Writes results as CSV or JSON and rebuilds them from the JSON. The JSON carries each
 * configuration's run times, the CSV only their count and figures, so only the JSON can be loaded
 * again. Loading checks the whole numbers' ranges, derives the figures from the times, then puts
 * the stored notes back. Absent values become empty CSV fields or JSON nulls, and a count of 0 in
 * memory stands for "does not apply" in numblocks and processes. The peak rates travel inside the
 * context object, written and read by a matching pair of functions.
 */
#include "writers.hpp"

#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace mmbench {

namespace {

// A bound for team sizes far above any machine's.
constexpr int kMaxCount = 1 << 30;

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside it: a"b becomes "a""b".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (const char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Six significant digits for the CSV: 0.123456789 becomes 0.123457 and 1234567 becomes
// 1.23457e+06. A missing value gives an empty field, which a reader can tell from a measured 0.
std::string number(std::optional<double> v) {
  if (!v) return "";
  std::ostringstream s;
  s.precision(6);
  s << *v;
  return s.str();
}

// Two parts "a" and "b" give "a; b", and an empty list gives an empty string. The separator holds
// no comma, so joining alone does not force csv_field to quote.
std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
  return s;
}

// Nothing without a summary, and nothing when the summary has no interval, as with fewer than 6
// runs.
std::optional<double> interval_end(const std::optional<Summary>& s, bool high) {
  if (!s || !s->median_interval) return std::nullopt;
  return high ? s->median_interval->second : s->median_interval->first;
}

// Shares are kept as fractions in memory and written as percentages: 0.42 becomes 42. A missing
// share stays missing rather than turning into 0.
std::optional<double> percent(std::optional<double> share) {
  if (!share) return std::nullopt;
  return 100.0 * *share;
}

// Passes the double on without the six-digit rounding of the CSV. The key is still written for a
// missing value, with null, so each configuration has the same set of keys.
nlohmann::ordered_json optional_number(std::optional<double> v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A whole number in [min, max]: 8.5 is not read as 8, nor 1e20 as anything.
int read_int(const nlohmann::ordered_json& j, const char* key, int min, int max) {
  // at() throws the library's own exception for a missing key, which results_from_json turns into
  // its "not a results file" error.
  const nlohmann::ordered_json& v = j.at(key);
  bool in_range = false;
  // The library counts unsigned values as integers too, so they must be tested first: read as
  // signed, a value above the int64 maximum would wrap. Here it fails the comparison with max
  // before the cast is reached. That comparison needs a max of 0 or more, which every caller
  // passes.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    in_range = u <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(u) >= min;
  } else if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    in_range = i >= min && i <= max;
  }
  // A floating-point value reaches this with in_range still false, so even 8.0 is refused.
  if (!in_range) {
    throw std::runtime_error(std::string("not a results file: ") + key + " is " + v.dump() +
                             ", not a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max));
  }
  // The range lies within int, so the conversion loses nothing.
  return v.get<int>();
}

// numblocks: null for programs without blocks.
int read_numblocks(const nlohmann::ordered_json& j) {
  // The key itself must be present. The 0 returned for null is what the writers turn back into
  // null or an empty field, so the value survives a round trip.
  return j.at("numblocks").is_null() ? 0 : read_int(j, "numblocks", 1, kLargestSize);
}

// processes: absent or null for programs that are one process.
int read_processes(const nlohmann::ordered_json& j) {
  return !j.contains("processes") || j.at("processes").is_null()
             ? 0
             : read_int(j, "processes", 1, kMaxCount);
}

// The inverse of read_processes: 0 becomes null, and null is read as 0.
nlohmann::ordered_json processes_json(int processes) {
  return processes > 0 ? nlohmann::ordered_json(processes) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// One row per configuration, whatever its status. The run count comes from the times, not from the
// summary, so a row without a summary still shows a number there while its figures stay empty.
void write_csv(std::ostream& out, const Results& results) {
  // processes comes last, so that readers of the columns before it read on.
  out << "program,size,numblocks,threads,team_size,runs,min_s,median_s,max_s,median_ci_low_s,"
         "median_ci_high_s,gflops,percent_of_peak,speedup,efficiency,status,notes,processes\n";
  for (const ConfigResult& r : results.configs) {
    // Problems and notes share one column, problems first; the JSON keeps them apart.
    std::vector<std::string> notes = r.problems;
    notes.insert(notes.end(), r.notes.begin(), r.notes.end());
    const auto& s = r.summary;
    out << csv_field(r.program) << ',' << r.size << ','
        << (r.numblocks > 0 ? std::to_string(r.numblocks) : "") << ',' << r.threads << ','
        << r.team_size << ',' << r.times.size() << ','
        << number(s ? std::optional<double>(s->min) : std::nullopt) << ','
        << number(s ? std::optional<double>(s->median) : std::nullopt) << ','
        << number(s ? std::optional<double>(s->max) : std::nullopt) << ','
        << number(interval_end(s, false)) << ',' << number(interval_end(s, true)) << ','
        << number(r.gflops) << ',' << number(percent(r.peak_share)) << ',' << number(r.speedup)
        << ',' << number(r.efficiency) << ',' << to_string(r.status) << ','
        << csv_field(joined(notes)) << ',' << (r.processes > 0 ? std::to_string(r.processes) : "")
        << '\n';
  }
}

// Uses ordered_json so that the keys come out in the order given here rather than sorted. The
// names must match those results_from_json looks up; the derived figures are there for other
// readers, as loading skips them.
nlohmann::ordered_json to_json(const Results& results) {
  nlohmann::ordered_json configs = nlohmann::ordered_json::array();
  for (const ConfigResult& r : results.configs) {
    nlohmann::ordered_json c = {
        {"program", r.program},
        {"size", r.size},
        {"numblocks",
         r.numblocks > 0 ? nlohmann::ordered_json(r.numblocks) : nlohmann::ordered_json(nullptr)},
        {"processes", processes_json(r.processes)},
        {"threads", r.threads},
        {"team_size", r.team_size},
        {"times_s", r.times},
        {"status", to_string(r.status)},
        {"problems", r.problems},
        {"min_s",
         optional_number(r.summary ? std::optional<double>(r.summary->min) : std::nullopt)},
        {"median_s",
         optional_number(r.summary ? std::optional<double>(r.summary->median) : std::nullopt)},
        {"max_s",
         optional_number(r.summary ? std::optional<double>(r.summary->max) : std::nullopt)},
        {"median_ci_low_s", optional_number(interval_end(r.summary, false))},
        {"median_ci_high_s", optional_number(interval_end(r.summary, true))},
        {"gflops", optional_number(r.gflops)},
        {"percent_of_peak", optional_number(percent(r.peak_share))},
        {"speedup", optional_number(r.speedup)},
        {"efficiency", optional_number(r.efficiency)},
        {"notes", r.notes},
    };
    configs.push_back(std::move(c));
  }
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const CheckResult& c : results.checks) {
    checks.push_back({{"program", c.program},
                      {"size", c.size},
                      {"numblocks", c.numblocks > 0 ? nlohmann::ordered_json(c.numblocks)
                                                    : nlohmann::ordered_json(nullptr)},
                      {"processes", processes_json(c.processes)},
                      {"threads", c.threads},
                      {"ok", c.ok},
                      {"message", c.message}});
  }
  // The peak rates get no key of their own: a later load finds them only if the context already
  // holds them.
  return {{"context", results.context},
          {"validation", {{"mode", results.validation}, {"checks", checks}}},
          {"skipped", results.skipped},
          {"configurations", configs}};
}

// Throws std::runtime_error for a document of the wrong shape. "configurations" is required, while
// context, skipped and validation may be absent and then keep their defaults.
Results results_from_json(const nlohmann::ordered_json& doc) {
  Results results;
  // Notes wait here, one entry per configuration, until the figures have been derived.
  std::vector<std::vector<std::string>> notes;
  try {
    results.context = doc.value("context", nlohmann::ordered_json::object());
    results.skipped = doc.value("skipped", std::vector<std::string>{});
    if (doc.contains("validation")) {
      const nlohmann::ordered_json& v = doc.at("validation");
      results.validation = v.value("mode", "check");
      for (const nlohmann::ordered_json& c : v.value("checks", nlohmann::ordered_json::array())) {
        // The values follow the order of CheckResult's fields. processes is the last of them,
        // which is why the sweep's check_one can leave it out.
        results.checks.push_back({c.at("program").get<std::string>(),
                                  read_int(c, "size", 1, kLargestSize), read_numblocks(c),
                                  read_int(c, "threads", 1, kMaxCount), c.at("ok").get<bool>(),
                                  c.value("message", ""), read_processes(c)});
      }
    }
    // Keys read with at() are required; those read with value() or tested with contains() fall
    // back to a default.
    for (const nlohmann::ordered_json& c : doc.at("configurations")) {
      ConfigResult r;
      r.program = c.at("program").get<std::string>();
      r.size = read_int(c, "size", 1, kLargestSize);
      r.numblocks = read_numblocks(c);
      r.threads = read_int(c, "threads", 1, kMaxCount);
      r.processes = read_processes(c);
      // Whatever the banner said, a flagged one included.
      r.team_size = c.contains("team_size")
                        ? read_int(c, "team_size", std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max())
                        : 0;
      r.times = c.at("times_s").get<std::vector<double>>();
      const std::string status = c.at("status").get<std::string>();
      // Any text other than these three is read as failed, so an unknown status does not pass for
      // a good row.
      r.status = status == "ok"          ? Status::Ok
                 : status == "flagged"   ? Status::Flagged
                 : status == "reference" ? Status::Reference
                                         : Status::Failed;
      r.problems = c.value("problems", std::vector<std::string>{});
      results.configs.push_back(std::move(r));
      notes.push_back(c.value("notes", std::vector<std::string>{}));
    }
    // Inside the try, so a peak entry with a missing key or a wrong type is reported like any
    // other malformed part. It must also come before derive_figures, which takes the peak.
    results.peak = peak_from_context(results.context);
  } catch (const nlohmann::ordered_json::exception& e) {
    throw std::runtime_error(std::string("not a results file: ") + e.what());
  }
  // The figures follow from the times, so they are derived again rather
  // than trusted: a file edited by hand or written by an older mmbench
  // reads the same way as a fresh one. The notes are the sweep's record
  // (some, such as oversubscription, depend on the machine it ran on).
  derive_figures(results.configs, results.peak);
  // Replaces whatever notes the rows hold by now. Entries are matched by position, which works
  // because both lists grew together and relies on derive_figures keeping the rows in order.
  for (std::size_t i = 0; i < notes.size(); ++i) results.configs[i].notes = notes[i];
  return results;
}

// The "used" mark is what peak_from_context tests first; without it the rates would be ignored on
// loading.
nlohmann::ordered_json peak_to_json(const PeakRates& peak) {
  return {{"used", true},
          {"unit", peak.unit},
          {"one_core_gflops", peak.one_core},
          {"all_cores_gflops", peak.all_cores},
          {"cores", peak.cores}};
}

// Nothing when the context has no peak entry or the entry is not marked as used. Once it is
// marked, all four other keys are required, and a missing one throws the library's exception to
// the caller.
std::optional<PeakRates> peak_from_context(const nlohmann::ordered_json& context) {
  const nlohmann::ordered_json peak = context.value("peak", nlohmann::ordered_json::object());
  if (!peak.value("used", false)) return std::nullopt;
  return PeakRates{peak.at("unit").get<std::string>(), peak.at("one_core_gflops").get<double>(),
                   peak.at("all_cores_gflops").get<double>(), peak.at("cores").get<int>()};
}

// An unreadable file, text that is not JSON and JSON of the wrong shape give three different
// messages, all as std::runtime_error. The last comes from results_from_json and passes through
// the catch below, which takes only parse errors.
Results load_results(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  try {
    return results_from_json(nlohmann::ordered_json::parse(in));
  } catch (const nlohmann::ordered_json::parse_error& e) {
    throw std::runtime_error(path + " is not JSON: " + e.what());
  }
}

}  // namespace mmbench
