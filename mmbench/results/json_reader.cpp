#include "results/writers.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "input/input.hpp"
#include "results/text.hpp"

namespace mmbench {

namespace {

// A bound for team sizes, and for processes times threads, far above any
// machine's.
constexpr int kMaxCount = 1 << 30;

// A whole number in [min, max]: 8.5 is not read as 8, nor 1e20 as anything.
int read_int(const nlohmann::ordered_json& j, const char* key, int min, int max) {
  const nlohmann::ordered_json& v = j.at(key);
  bool in_range = false;
  if (v.is_number_float()) {
    // 64.0 is the whole number 64, as the schema reads it too.
    const double d = v.get<double>();
    in_range = d == std::floor(d) && d >= min && d <= max;
  } else if (v.is_number_unsigned()) {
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
  if (find_any_program(name) == nullptr) {
    throw std::runtime_error("not a results file: program '" + name +
                             "' is not one of the suite's");
  }
  return name;
}

// timed_call: one of kTimedCalls; absent, the call the program times
// itself (as every run did before the key was written), and nothing for a
// program with one product.
std::string read_call(const nlohmann::ordered_json& j, const std::string& program) {
  const ProgramInfo& p = *find_any_program(program);
  if (!j.contains("timed_call")) return p.call_variable.empty() ? "" : p.own_call;
  const std::string call = j.at("timed_call").get<std::string>();
  if (std::find(std::begin(kTimedCalls), std::end(kTimedCalls), call) == std::end(kTimedCalls) ||
      p.call_variable.empty()) {
    throw std::runtime_error("not a results file: timed_call '" + call + "' of " + program +
                             " is not a call it can time");
  }
  return call;
}

// kernel_forced: a variable and its value, NAME=value, as the runs got it.
std::string read_forced(const nlohmann::ordered_json& j) {
  const std::string forced = j.value("kernel_forced", "");
  static const std::regex form("[A-Z_][A-Z0-9_]*=[A-Za-z0-9_.-]+");
  if (!forced.empty() && !std::regex_match(forced, form)) {
    throw std::runtime_error("not a results file: kernel_forced '" + forced +
                             "' is not NAME=value");
  }
  return forced;
}

Status read_status(const nlohmann::ordered_json& j) {
  const std::string status = j.at("status").get<std::string>();
  for (const Status s : {Status::Ok, Status::Flagged, Status::Failed, Status::Reference}) {
    if (status == to_string(s)) return s;
  }
  throw std::runtime_error("not a results file: status '" + status +
                           "' is none of ok, flagged, failed and reference");
}

std::vector<double> read_times(const nlohmann::ordered_json& j, const char* key = "times_s") {
  std::vector<double> times = j.at(key).get<std::vector<double>>();
  for (const double t : times) {
    if (!(t >= 0.0)) {
      throw std::runtime_error(std::string("not a results file: ") + key + " holds " +
                               nlohmann::json(t).dump() +
                               ", not a number of seconds, 0 or more");
    }
  }
  return times;
}

// The stages of a row's counted runs (1.5 on); before, one stage at 95%.
void read_stages(const nlohmann::ordered_json& j, ConfigResult& r) {
  r.interval_confidence = j.value("interval_confidence", kConfidence);
  if (!(r.interval_confidence > 0.0 && r.interval_confidence < 1.0)) {
    throw std::runtime_error("not a results file: interval_confidence is " +
                             nlohmann::json(r.interval_confidence).dump() +
                             ", not a confidence between 0 and 1");
  }
  if (j.contains("first_stage_s")) r.first_stage_times = read_times(j, "first_stage_s");
  if (j.contains("budget_spent")) r.budget_spent = j.at("budget_spent").get<bool>();
}

// A share of CPU time, 0 or more (other work can take more than the run's
// CPUs when it runs on them and the run spills past them); null for none.
std::optional<double> read_share(const nlohmann::ordered_json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  const double share = j.at(key).get<double>();
  if (!(share >= 0.0)) {
    throw std::runtime_error(std::string("not a results file: ") + key + " is " +
                             nlohmann::json(share).dump() + ", not a share, 0 or more");
  }
  return share;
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

// How the schema types a field of the context.
enum class Kind { Text, Count, Whole, Seconds, FlagOrNull, TextMap, Object };

// The context's fields, typed as the schema types them. A record without
// one (an older layout) is read all the same; one of another type is not a
// results file, since the report, compare and libraries read them as such.
constexpr std::pair<const char*, Kind> kContextFields[] = {
    {"date", Kind::Text},          {"host", Kind::Text},
    {"cpu_model", Kind::Text},     {"cpu", Kind::Object},
    {"tilepack", Kind::Object},    {"cpus_usable", Kind::Count},
    {"cpus_online", Kind::Whole},  {"memory", Kind::Text},
    {"kernel", Kind::Text},        {"compiler", Kind::Text},
    {"build_type", Kind::Text},    {"program_flags", Kind::Text},
    {"flags_by_program", Kind::TextMap},
    {"openmp_runtime", Kind::Text},
    {"libraries", Kind::TextMap},  {"inherited_openmp_variables", Kind::TextMap},
    {"tool", Kind::Object},        {"commit", Kind::Text},
    {"commit_dirty", Kind::FlagOrNull},
    {"duration_s", Kind::Seconds}, {"machine_state", Kind::Object},
    {"replaced_text", Kind::Text}, {"sweep", Kind::Object},
    {"reference", Kind::Object},   {"blis", Kind::Object},
    {"chosen_kernels", Kind::Object},
    {"peak", Kind::Object}};

bool of_kind(const nlohmann::ordered_json& v, Kind kind) {
  switch (kind) {
    case Kind::Text:
      return v.is_string();
    case Kind::Count:
    case Kind::Whole:
      return (v.is_number_integer() || (v.is_number_float() && v.get<double>() == std::floor(v.get<double>()))) &&
             (kind == Kind::Whole || v.get<double>() >= 1);
    case Kind::Seconds:
      return v.is_number() && v.get<double>() >= 0;
    case Kind::FlagOrNull:
      return v.is_boolean() || v.is_null();
    case Kind::TextMap:
      return v.is_object() &&
             std::all_of(v.begin(), v.end(), [](const nlohmann::ordered_json& e) { return e.is_string(); });
    case Kind::Object:
      return v.is_object();
  }
  return false;
}

void check_context(const nlohmann::ordered_json& doc) {
  if (!doc.contains("context")) return;
  const nlohmann::ordered_json& context = doc.at("context");
  if (!context.is_object()) {
    throw std::runtime_error("not a results file: context is " + context.dump() +
                             ", not an object");
  }
  for (const auto& [key, kind] : kContextFields) {
    if (context.contains(key) && !of_kind(context.at(key), kind)) {
      throw std::runtime_error(std::string("not a results file: context/") + key + " is " +
                               context.at(key).dump() + ", not " +
                               (kind == Kind::Text         ? "a text"
                                : kind == Kind::Count      ? "a whole number, 1 or more"
                                : kind == Kind::Whole      ? "a whole number"
                                : kind == Kind::Seconds    ? "a number of seconds, 0 or more"
                                : kind == Kind::FlagOrNull ? "true, false or null"
                                : kind == Kind::TextMap    ? "an object of texts"
                                                           : "an object"));
    }
  }
}

// A peak the record says was used must be a rate: the share of it a row
// reached, and the plots, divide by it.
void check_peak(const std::optional<PeakRates>& peak) {
  if (!peak || (peak->one_core > 0.0 && peak->all_cores > 0.0 && peak->cores >= 1)) return;
  throw std::runtime_error("not a results file: context/peak gives " +
                           nlohmann::json(peak->one_core).dump() + " GFLOP/s on one core, " +
                           nlohmann::json(peak->all_cores).dump() + " on " +
                           std::to_string(peak->cores) + ", not rates above 0 on 1 core or more");
}

// A configuration listed twice would be compared by whichever copy comes
// first and drawn twice: the record is not one sweep's.
void refuse_duplicates(const std::vector<ConfigResult>& configs) {
  for (std::size_t i = 0; i < configs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!same_configuration(configs[i], configs[j])) continue;
      const ConfigResult& c = configs[i];
      throw std::runtime_error("not a results file: configuration " + series_name(c) + " n=" +
                               std::to_string(c.size) + " t=" +
                               threads_text(c.threads, c.processes) + " is listed twice (rows " +
                               std::to_string(j) + " and " + std::to_string(i) +
                               " of configurations)");
    }
  }
}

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
  check_context(doc);
  try {
    results.context = doc.value("context", nlohmann::ordered_json::object());
    results.skipped = doc.value("skipped", std::vector<std::string>{});
    if (doc.contains("validation")) {
      const nlohmann::ordered_json& v = doc.at("validation");
      results.validation = v.value("mode", "check");
      for (const nlohmann::ordered_json& c : v.value("checks", nlohmann::ordered_json::array())) {
        results.checks.push_back({read_program(c), read_int(c, "size", 1, kLargestSize),
                                  read_numblocks(c), read_int(c, "threads", 1, kMaxCount),
                                  c.at("ok").get<bool>(), c.value("message", ""), read_processes(c),
                                  false, read_call(c, read_program(c)), read_forced(c)});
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
      r.timed_call = read_call(c, r.program);
      r.forced = read_forced(c);
      if (c.contains("threads_multiplied")) {
        r.threads_multiplied = read_int(c, "threads_multiplied", 1, kMaxCount);
        r.team_choice = c.value("team_choice", std::string{});
      }
      r.unfinished = c.value("unfinished", false);
      if (c.contains("stages")) read_stages(c.at("stages"), r);
      if (c.contains("interference")) {
        const nlohmann::ordered_json& seen = c.at("interference");
        r.cpus = seen.value("cpus", std::string{});
        r.other_share = read_share(seen, "other_work_share");
        r.steal_share = read_share(seen, "steal_share");
        r.wait_share = read_share(seen, "wait_share");
        r.runs_rerun = read_int(seen, "runs_rerun", 0, kMaxCount);
        r.disturbed = seen.value("disturbed", std::string{});
      }
      if (c.contains("slowest_process_split")) {
        const nlohmann::ordered_json& split = c.at("slowest_process_split");
        r.broadcast_s = split.at("broadcast_s").get<std::vector<double>>();
        r.wait_s = split.at("wait_s").get<std::vector<double>>();
        r.compute_s = split.at("compute_s").get<std::vector<double>>();
      }
      results.configs.push_back(std::move(r));
      notes.push_back(c.value("notes", std::vector<std::string>{}));
    }
    refuse_duplicates(results.configs);
    results.peak = peak_from_context(results.context);
    check_peak(results.peak);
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

std::optional<PeakRates> peak_from_context(const nlohmann::ordered_json& context) {
  const nlohmann::ordered_json peak = context.value("peak", nlohmann::ordered_json::object());
  if (!peak.value("used", false)) return std::nullopt;
  return PeakRates{peak.at("unit").get<std::string>(), peak.at("one_core_gflops").get<double>(),
                   peak.at("all_cores_gflops").get<double>(), peak.at("cores").get<int>()};
}

Results load_results(const std::string& path) {
  errno = 0;
  std::ifstream in(path);
  if (!in) throw std::runtime_error(cannot_read(path, errno));
  // The record nests a few levels deep; the bound leaves room for later
  // minor versions and keeps every walk of the tree, each recursive, far
  // from the end of the stack.
  const auto within_depth = [](int depth, nlohmann::ordered_json::parse_event_t,
                               nlohmann::ordered_json&) {
    if (depth > kMaxRecordDepth) {
      throw std::runtime_error("not a results file: it nests deeper than " +
                               std::to_string(kMaxRecordDepth) + " levels");
    }
    return true;
  };
  try {
    nlohmann::ordered_json doc;
    try {
      doc = nlohmann::ordered_json::parse(in, within_depth);
    } catch (const nlohmann::ordered_json::parse_error& e) {
      throw std::runtime_error(path + " is not JSON: " + e.what());
    } catch (const nlohmann::ordered_json::exception& e) {
      // A number beyond a double's range, 1e400: the library's words
      // without its exception's name.
      const std::string what = e.what();
      const std::size_t name_end = what.find("] ");
      throw std::runtime_error("not a results file: " +
                               (name_end == std::string::npos ? what : what.substr(name_end + 2)));
    }
    return results_from_json(doc);
  } catch (const UnknownSchemaVersion& e) {
    throw UnknownSchemaVersion(path + ": " + e.what());
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    throw std::runtime_error(what.rfind("not a results file: ", 0) == 0 ? path + " is " + what
                                                                          : what);
  }
}

}  // namespace mmbench
