/*
 * Writes a sweep's results as a CSV table and as a JSON document, and turns lists of flat JSON
 * rows into CSV. The two results writers walk the same configurations and share helpers that carry
 * an absent figure through as an empty field or a null, so it does not read as a measured zero.
 * CSV goes to the stream row by row, while the JSON document is built whole and gets its text
 * cleaned in one pass just before it is returned. No state is kept between calls.
 */
#include "results/writers.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "results/text.hpp"

namespace mmbench {

namespace {

// Quotes a field only when it holds a comma, a quote or a newline, and doubles the quotes inside
// it: a,b becomes "a,b" and 5" becomes "5""". Other text, the empty string included, passes
// through unchanged.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (const char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The stream stays in its default float format, so the precision counts significant digits, not
// decimals: 0.000123456789 gives 0.000123457 and 1234567 gives 1.23457e+06.
std::string number(std::optional<double> v) {
  if (!v) return "";
  std::ostringstream s;
  s.precision(6);
  s << *v;
  return s.str();
}

// The separator depends on whether any text has been gathered yet, so {"a", "b"} gives "a; b" and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
  return s;
}

// Two things can be absent, the summary itself or the interval within it, and both end as nothing,
// so callers need no check of their own.
std::optional<double> interval_end(const std::optional<Summary>& s, bool high) {
  if (!s || !s->median_interval) return std::nullopt;
  return high ? s->median_interval->second : s->median_interval->first;
}

// Scales a fraction, 0.42 to 42, and passes nothing through so that an unknown share does not
// become 0.
std::optional<double> percent(std::optional<double> share) {
  if (!share) return std::nullopt;
  return 100.0 * *share;
}

// Both arms are wrapped in the JSON type because a double and nullptr have no common type for the
// conditional.
nlohmann::ordered_json optional_number(std::optional<double> v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Zero or less stands for no process count and is written as null; 4 is written as 4.
nlohmann::ordered_json processes_json(int processes) {
  return processes > 0 ? nlohmann::ordered_json(processes) : nlohmann::ordered_json(nullptr);
}

// The keys of a configuration or check that ran with a chosen call or a
// forced kernel, left out for the others.
void add_variant(nlohmann::ordered_json& row, const std::string& call, const std::string& forced) {
  if (!call.empty()) row["timed_call"] = call;
  if (!forced.empty()) row["kernel_forced"] = forced;
}

}  // namespace

void write_csv(std::ostream& out, const Results& results) {
  // The same columns whatever was swept, so that sweeps go into one sheet:
  // processes, then the call and the forced kernel that tell variants of a
  // configuration apart (empty for the others), come last, after the
  // columns older files have.
  out << "program,size,numblocks,threads,team_size,runs,min_s,median_s,max_s,median_ci_low_s,"
         "median_ci_high_s,gflops,percent_of_peak,speedup,efficiency,status,notes,processes,"
         "timed_call,kernel_forced\n";
  for (const ConfigResult& r : results.configs) {
    // A copy, since the notes are appended to it: one CSV column holds the problems first and the
    // notes after them, while to_json keeps the two lists apart.
    std::vector<std::string> notes = r.problems;
    notes.insert(notes.end(), r.notes.begin(), r.notes.end());
    const auto& s = r.summary;
    // The values are matched to the header by position alone, so a new column has to be added at
    // the same place in both. The runs column is the number of counted times, not a stored count.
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
        << ',' << csv_field(r.timed_call) << ',' << csv_field(r.forced) << '\n';
  }
}

void write_json_rows_csv(std::ostream& out, const nlohmann::ordered_json& rows,
                         const std::vector<std::string>& keys) {
  std::string header;
  for (const std::string& key : keys) header += (header.empty() ? "" : ",") + csv_field(key);
  out << header << '\n';
  for (const nlohmann::ordered_json& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A key that the row lacks still yields an empty field, which keeps the later values under
      // their own headers.
      const auto v = row.find(keys[i]);
      std::string field;
      // A string is taken out with get because dump would add JSON quotes and escapes. Other
      // values are dumped without CSV quoting, which suits numbers and booleans; an array's commas
      // would split it over several columns, hence the need for flat rows.
      if (v != row.end() && !v->is_null())
        field = v->is_string() ? csv_field(v->get<std::string>()) : v->dump();
      // The test is on the index, not on whether the line is empty: with an empty first field and
      // x as the second, the line must be ",x", or x would slide into the first column.
      line += (i ? "," : "") + field;
    }
    out << line << '\n';
  }
}

nlohmann::ordered_json to_json(const Results& results) {
  nlohmann::ordered_json configs = nlohmann::ordered_json::array();
  for (const ConfigResult& r : results.configs) {
    // The ordered JSON type keeps keys as inserted, so this list fixes their order in the record,
    // and the optional groups added below come after it.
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
    add_variant(c, r.timed_call, r.forced);
    if (r.threads_multiplied > 0) {
      c["threads_multiplied"] = r.threads_multiplied;
      c["team_choice"] = r.team_choice;
    }
    if (r.unfinished) c["unfinished"] = true;
    c["stages"] = {{"interval_confidence", r.interval_confidence},
                   {"first_stage_s", r.first_stage_times}};
    // Three cases stay distinct: the key is absent when nothing was recorded, and otherwise holds
    // true or false.
    if (r.budget_spent) c["stages"]["budget_spent"] = *r.budget_spent;
    // The group exists only for a configuration with recorded CPUs; within it a single share can
    // still be null.
    if (!r.cpus.empty()) {
      c["interference"] = {{"cpus", r.cpus},
                           {"other_work_share", optional_number(r.other_share)},
                           {"steal_share", optional_number(r.steal_share)},
                           {"wait_share", optional_number(r.wait_share)},
                           {"runs_rerun", r.runs_rerun},
                           {"disturbed", r.disturbed}};
    }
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
    // The reference from back() is the check just pushed, so the variant keys land in that row.
    add_variant(checks.back(), c.timed_call, c.forced);
  }
  nlohmann::ordered_json doc = {{"schema_version", kSchemaVersion},
                                {"context", results.context},
                                {"validation", {{"mode", results.validation}, {"checks", checks}}},
                                {"skipped", results.skipped},
                                {"configurations", configs}};
  // This has to follow the assembly of the whole document, so that the count covers context,
  // checks and configurations alike. The sentence added afterwards is plain ASCII and needs no
  // second pass.
  if (const std::size_t changed = make_text_safe(doc)) {
    doc["context"]["replaced_text"] =
        std::to_string(changed) + (changed == 1 ? " text" : " texts") +
        " held bytes that are not UTF-8 or control characters, each recorded as U+FFFD";
  }
  return doc;
}

// The used flag is written as true unconditionally, so this is for rates that were in fact taken.
nlohmann::ordered_json peak_to_json(const PeakRates& peak) {
  return {{"used", true},
          {"unit", peak.unit},
          {"one_core_gflops", peak.one_core},
          {"all_cores_gflops", peak.all_cores},
          {"cores", peak.cores}};
}

}  // namespace mmbench
