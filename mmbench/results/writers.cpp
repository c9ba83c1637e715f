#include "results/writers.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace mmbench {

namespace {

// A bound for team sizes, and for processes times threads, far above any
// machine's.
constexpr int kMaxCount = 1 << 30;

// What stands for a byte that is not UTF-8 or a control character.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// `s` as valid UTF-8 without control characters, each offending byte
// replaced by kReplacement.
std::string safe_text(const std::string& s) {
  // The library's serialiser knows which bytes are not UTF-8.
  std::string text = nlohmann::ordered_json::parse(
                         nlohmann::ordered_json(s).dump(
                             -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                         .get<std::string>();
  std::string safe;
  for (const char c : text) safe += is_control(c) ? std::string(kReplacement) : std::string(1, c);
  return safe;
}

// Makes every string of `j`, keys too, safe_text; returns how many changed.
std::size_t make_text_safe(nlohmann::ordered_json& j) {
  std::size_t changed = 0;
  if (j.is_string()) {
    const std::string safe = safe_text(j.get<std::string>());
    if (safe != j.get<std::string>()) {
      j = safe;
      ++changed;
    }
  } else if (j.is_array()) {
    for (nlohmann::ordered_json& e : j) changed += make_text_safe(e);
  } else if (j.is_object()) {
    nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
    for (auto& [key, value] : j.items()) {
      const std::string safe = safe_text(key);
      changed += (safe != key) + make_text_safe(value);
      rebuilt[safe] = std::move(value);
    }
    j = std::move(rebuilt);
  }
  return changed;
}

// Where in `j` the first string (key or value) with a control character
// is, as "configurations/0/program"; nothing when there is none.
std::optional<std::string> control_text_at(const nlohmann::ordered_json& j,
                                           const std::string& where) {
  const auto has_control = [](const std::string& s) {
    return std::any_of(s.begin(), s.end(), is_control);
  };
  if (j.is_string()) {
    if (has_control(j.get<std::string>())) return where;
  } else if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (auto at = control_text_at(j[i], where + "/" + std::to_string(i))) return at;
    }
  } else if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      const std::string here = where.empty() ? key : where + "/" + key;
      if (has_control(key)) return here;
      if (auto at = control_text_at(value, here)) return at;
    }
  }
  return std::nullopt;
}

std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (const char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string number(std::optional<double> v) {
  if (!v) return "";
  std::ostringstream s;
  s.precision(6);
  s << *v;
  return s.str();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
  return s;
}

std::optional<double> interval_end(const std::optional<Summary>& s, bool high) {
  if (!s || !s->median_interval) return std::nullopt;
  return high ? s->median_interval->second : s->median_interval->first;
}

std::optional<double> percent(std::optional<double> share) {
  if (!share) return std::nullopt;
  return 100.0 * *share;
}

nlohmann::ordered_json optional_number(std::optional<double> v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A whole number in [min, max]: 8.5 is not read as 8, nor 1e20 as anything.
int read_int(const nlohmann::ordered_json& j, const char* key, int min, int max) {
  const nlohmann::ordered_json& v = j.at(key);
  bool in_range = false;
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    in_range = u <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(u) >= min;
  } else if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    in_range = i >= min && i <= max;
  }
  if (!in_range) {
    throw std::runtime_error(std::string("not a results file: ") + key + " is " + v.dump() +
                             ", not a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max));
  }
  return v.get<int>();
}

// numblocks: null for programs without blocks.
int read_numblocks(const nlohmann::ordered_json& j) {
  return j.at("numblocks").is_null() ? 0 : read_int(j, "numblocks", 1, kLargestSize);
}

// processes: absent or null for programs that are one process.
int read_processes(const nlohmann::ordered_json& j) {
  return !j.contains("processes") || j.at("processes").is_null()
             ? 0
             : read_int(j, "processes", 1, kMaxCount);
}

// A program of the suite or the reference: a name from elsewhere would
// reach the plots' script and the report as it is.
std::string read_program(const nlohmann::ordered_json& j) {
  const std::string name = j.at("program").get<std::string>();
  if (find_program(name) == nullptr && name != reference_program().name) {
    throw std::runtime_error("not a results file: program '" + name +
                             "' is not one of the suite's");
  }
  return name;
}

Status read_status(const nlohmann::ordered_json& j) {
  const std::string status = j.at("status").get<std::string>();
  for (const Status s : {Status::Ok, Status::Flagged, Status::Failed, Status::Reference}) {
    if (status == to_string(s)) return s;
  }
  throw std::runtime_error("not a results file: status '" + status +
                           "' is none of ok, flagged, failed and reference");
}

std::vector<double> read_times(const nlohmann::ordered_json& j) {
  std::vector<double> times = j.at("times_s").get<std::vector<double>>();
  for (const double t : times) {
    if (!(t >= 0.0)) {
      throw std::runtime_error("not a results file: times_s holds " + nlohmann::json(t).dump() +
                               ", not a number of seconds, 0 or more");
    }
  }
  return times;
}

// The cores a row asks for must be a count in range too, or the figures
// per core overflow.
void check_cores(int processes, int threads) {
  if (std::int64_t{processes} * threads > kMaxCount) {
    throw std::runtime_error("not a results file: " + std::to_string(processes) +
                             " processes of " + std::to_string(threads) + " threads are above " +
                             std::to_string(kMaxCount) + " cores");
  }
}

nlohmann::ordered_json processes_json(int processes) {
  return processes > 0 ? nlohmann::ordered_json(processes) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void write_csv(std::ostream& out, const Results& results) {
  // processes comes last, so that readers of the columns before it read on.
  out << "program,size,numblocks,threads,team_size,runs,min_s,median_s,max_s,median_ci_low_s,"
         "median_ci_high_s,gflops,percent_of_peak,speedup,efficiency,status,notes,processes\n";
  for (const ConfigResult& r : results.configs) {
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
    // The slowest process of each counted run of a distributed program.
    if (!r.broadcast_s.empty()) {
      c["slowest_process_split"] = {
          {"broadcast_s", r.broadcast_s}, {"wait_s", r.wait_s}, {"compute_s", r.compute_s}};
    }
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
  nlohmann::ordered_json doc = {{"schema_version", kSchemaVersion},
                                {"context", results.context},
                                {"validation", {{"mode", results.validation}, {"checks", checks}}},
                                {"skipped", results.skipped},
                                {"configurations", configs}};
  if (const std::size_t changed = make_text_safe(doc)) {
    doc["context"]["replaced_text"] =
        std::to_string(changed) + (changed == 1 ? " text" : " texts") +
        " held bytes that are not UTF-8 or control characters, each recorded as U+FFFD";
  }
  return doc;
}

namespace {

// Refuses a record whose schema_version is not "MAJOR.MINOR" or names
// another major version; a record without one is of the first version.
void check_schema_version(const nlohmann::ordered_json& doc) {
  if (!doc.is_object() || !doc.contains("schema_version")) return;
  const nlohmann::ordered_json& v = doc.at("schema_version");
  static const std::regex form("(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)");
  std::smatch parts;
  const std::string text = v.is_string() ? v.get<std::string>() : "";
  if (!std::regex_match(text, parts, form)) {
    throw std::runtime_error("not a results file: schema_version is " + v.dump() +
                             ", not a version such as \"" + kSchemaVersion + "\"");
  }
  if (parts[1] != kSchemaMajor) {
    throw UnknownSchemaVersion("results schema version " + text + ", and this mmbench reads " +
                               kSchemaMajor + ".x only: read it with an mmbench that knows " +
                               "version " + text);
  }
}

}  // namespace

Results results_from_json(const nlohmann::ordered_json& doc) {
  check_schema_version(doc);
  Results results;
  std::vector<std::vector<std::string>> notes;
  if (const auto at = control_text_at(doc, "")) {
    throw std::runtime_error("not a results file: " + *at + " holds a control character");
  }
  try {
    results.context = doc.value("context", nlohmann::ordered_json::object());
    results.skipped = doc.value("skipped", std::vector<std::string>{});
    if (doc.contains("validation")) {
      const nlohmann::ordered_json& v = doc.at("validation");
      results.validation = v.value("mode", "check");
      for (const nlohmann::ordered_json& c : v.value("checks", nlohmann::ordered_json::array())) {
        results.checks.push_back({read_program(c), read_int(c, "size", 1, kLargestSize),
                                  read_numblocks(c), read_int(c, "threads", 1, kMaxCount),
                                  c.at("ok").get<bool>(), c.value("message", ""),
                                  read_processes(c)});
        check_cores(results.checks.back().processes, results.checks.back().threads);
      }
    }
    for (const nlohmann::ordered_json& c : doc.at("configurations")) {
      ConfigResult r;
      r.program = read_program(c);
      r.size = read_int(c, "size", 1, kLargestSize);
      r.numblocks = read_numblocks(c);
      r.threads = read_int(c, "threads", 1, kMaxCount);
      r.processes = read_processes(c);
      check_cores(r.processes, r.threads);
      // Whatever the banner said, a flagged one included.
      r.team_size = c.contains("team_size")
                        ? read_int(c, "team_size", std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max())
                        : 0;
      r.times = read_times(c);
      r.status = read_status(c);
      r.problems = c.value("problems", std::vector<std::string>{});
      if (c.contains("slowest_process_split")) {
        const nlohmann::ordered_json& split = c.at("slowest_process_split");
        r.broadcast_s = split.at("broadcast_s").get<std::vector<double>>();
        r.wait_s = split.at("wait_s").get<std::vector<double>>();
        r.compute_s = split.at("compute_s").get<std::vector<double>>();
      }
      results.configs.push_back(std::move(r));
      notes.push_back(c.value("notes", std::vector<std::string>{}));
    }
    results.peak = peak_from_context(results.context);
  } catch (const nlohmann::ordered_json::exception& e) {
    throw std::runtime_error(std::string("not a results file: ") + e.what());
  }
  // The figures follow from the times, so they are derived again rather
  // than trusted: a file edited by hand or written by an older mmbench
  // reads the same way as a fresh one. The notes are the sweep's record
  // (some, such as oversubscription, depend on the machine it ran on).
  derive_figures(results.configs, results.peak);
  for (std::size_t i = 0; i < notes.size(); ++i) results.configs[i].notes = notes[i];
  return results;
}

nlohmann::ordered_json peak_to_json(const PeakRates& peak) {
  return {{"used", true},
          {"unit", peak.unit},
          {"one_core_gflops", peak.one_core},
          {"all_cores_gflops", peak.all_cores},
          {"cores", peak.cores}};
}

std::optional<PeakRates> peak_from_context(const nlohmann::ordered_json& context) {
  const nlohmann::ordered_json peak = context.value("peak", nlohmann::ordered_json::object());
  if (!peak.value("used", false)) return std::nullopt;
  return PeakRates{peak.at("unit").get<std::string>(), peak.at("one_core_gflops").get<double>(),
                   peak.at("all_cores_gflops").get<double>(), peak.at("cores").get<int>()};
}

Results load_results(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  try {
    return results_from_json(nlohmann::ordered_json::parse(in));
  } catch (const nlohmann::ordered_json::parse_error& e) {
    throw std::runtime_error(path + " is not JSON: " + e.what());
  } catch (const UnknownSchemaVersion& e) {
    throw UnknownSchemaVersion(path + ": " + e.what());
  }
}

}  // namespace mmbench
