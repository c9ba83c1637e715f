/*
 * Saves the state of a stopped sweep as JSON, reads it back, and decides whether a sweep about to
 * resume is the same one. Each saved struct has a writer and a reader that must agree on its keys,
 * nested from the sweep through its configurations down to their rows and interference counts.
 * Loading first looks at the folder's files and only then parses the state, so the caller gets a
 * complete state or an exception. The digests of the binaries and the described runs of the plan
 * act as a fingerprint, compared together with host and CPU. The folder's files are all that links
 * saving to loading.
 */
#include "resume/saved.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "input/input.hpp"
#include "io/output.hpp"
#include "outdir/outdir.hpp"
#include "results/writers.hpp"

namespace mmbench {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The layout of resume.json; a file of another is not read. 2: the stages
// of the counted runs; 3: the threads' wait for a CPU, a library's account.
constexpr int kSavedFormat = 3;

// The overloads named to_json are chosen by argument type, so the writers of the enclosing structs
// can nest this one. A key added here needs its line in interference_from and a new kSavedFormat.
json to_json(const Interference& i) {
  return {{"other", i.other},
          {"steal", i.steal},
          {"capacity", i.capacity},
          {"known", i.known},
          {"waited", i.waited},
          {"thread_time", i.thread_time},
          {"wait_known", i.wait_known},
          {"wait_judged", i.wait_judged}};
}

// at() throws for a missing key and get for a wrong type, here and in the other readers, so a
// damaged file is refused instead of leaving fields at their defaults. load_saved_sweep turns
// these exceptions into BadInput.
Interference interference_from(const json& j) {
  Interference i;
  i.other = j.at("other").get<double>();
  i.steal = j.at("steal").get<double>();
  i.capacity = j.at("capacity").get<double>();
  i.known = j.at("known").get<bool>();
  i.waited = j.at("waited").get<double>();
  i.thread_time = j.at("thread_time").get<double>();
  i.wait_known = j.at("wait_known").get<bool>();
  i.wait_judged = j.at("wait_judged").get<bool>();
  return i;
}

// Compares with to_string instead of keeping a second table of words, so reading follows writing
// by itself. A status added to the enum must also join this list, or a file that holds it will not
// load.
Status status_from(const std::string& word) {
  for (const Status s : {Status::Ok, Status::Flagged, Status::Failed, Status::Reference}) {
    if (word == to_string(s)) return s;
  }
  throw std::runtime_error("unknown status '" + word + "'");
}

// What the rounds have filled in a configuration's row so far.
json to_json(const ConfigResult& r) {
  // The summary, gflops, speedup and efficiency are not among the keys, so a row read back has the
  // raw times but none of these figures.
  return {{"program", r.program},
          {"size", r.size},
          {"numblocks", r.numblocks},
          {"threads", r.threads},
          {"processes", r.processes},
          {"timed_call", r.timed_call},
          {"forced", r.forced},
          {"status", to_string(r.status)},
          {"problems", r.problems},
          {"team_size", r.team_size},
          {"label", r.label},
          {"library", r.library},
          {"kernel_path", r.kernel_path},
          {"kernel_choice", r.kernel_choice},
          {"threads_multiplied", r.threads_multiplied},
          {"team_choice", r.team_choice},
          {"times", r.times},
          {"broadcast_s", r.broadcast_s},
          {"wait_s", r.wait_s},
          {"compute_s", r.compute_s},
          {"runs_rerun", r.runs_rerun},
          {"interval_confidence", r.interval_confidence},
          {"first_stage_times", r.first_stage_times},
          {"budget_spent", r.budget_spent ? json(*r.budget_spent) : json(nullptr)}};
}

// The counterpart of the row's to_json, with the same keys; the order of the reads does not
// matter, since each value is looked up by name.
ConfigResult row_from(const json& j) {
  ConfigResult r;
  r.program = j.at("program").get<std::string>();
  r.size = j.at("size").get<int>();
  r.numblocks = j.at("numblocks").get<int>();
  r.threads = j.at("threads").get<int>();
  r.processes = j.at("processes").get<int>();
  r.timed_call = j.at("timed_call").get<std::string>();
  r.forced = j.at("forced").get<std::string>();
  r.status = status_from(j.at("status").get<std::string>());
  r.problems = j.at("problems").get<std::vector<std::string>>();
  r.team_size = j.at("team_size").get<int>();
  r.label = j.at("label").get<std::string>();
  r.library = j.at("library").get<std::string>();
  r.kernel_path = j.at("kernel_path").get<std::string>();
  r.kernel_choice = j.at("kernel_choice").get<std::string>();
  r.threads_multiplied = j.at("threads_multiplied").get<int>();
  r.team_choice = j.at("team_choice").get<std::string>();
  r.times = j.at("times").get<std::vector<double>>();
  r.broadcast_s = j.at("broadcast_s").get<std::vector<double>>();
  r.wait_s = j.at("wait_s").get<std::vector<double>>();
  r.compute_s = j.at("compute_s").get<std::vector<double>>();
  r.runs_rerun = j.at("runs_rerun").get<int>();
  r.interval_confidence = j.at("interval_confidence").get<double>();
  r.first_stage_times = j.at("first_stage_times").get<std::vector<double>>();
  // Null leaves the optional empty, so "not recorded" survives the round trip apart from false.
  // The key itself must still be there, as at() throws without it.
  if (!j.at("budget_spent").is_null()) r.budget_spent = j.at("budget_spent").get<bool>();
  return r;
}

// The result goes under "row" as an object of its own, and both interference records are nested
// likewise, so config_state_from can hand each part to its own reader.
json to_json(const ConfigState& s) {
  return {{"name", s.name},
          {"row", to_json(s.result)},
          {"runs", s.runs},
          {"pilot", s.pilot},
          {"pilot_walls", s.pilot_walls},
          {"finished", s.finished},
          {"credited", s.credited},
          {"counted_seen", to_json(s.counted_seen)},
          {"all_seen", to_json(s.all_seen)},
          {"wall_sum", s.wall_sum},
          {"last_timed", s.last_timed},
          {"counted_walls", s.counted_walls},
          {"second_stage", s.second_stage}};
}

ConfigState config_state_from(const json& j) {
  ConfigState s;
  s.name = j.at("name").get<std::string>();
  s.result = row_from(j.at("row"));
  s.runs = j.at("runs").get<int>();
  s.pilot = j.at("pilot").get<std::vector<double>>();
  s.pilot_walls = j.at("pilot_walls").get<std::vector<double>>();
  s.finished = j.at("finished").get<bool>();
  s.credited = j.at("credited").get<double>();
  s.counted_seen = interference_from(j.at("counted_seen"));
  s.all_seen = interference_from(j.at("all_seen"));
  s.wall_sum = j.at("wall_sum").get<double>();
  s.last_timed = j.at("last_timed").get<double>();
  s.counted_walls = j.at("counted_walls").get<std::vector<double>>();
  s.second_stage = j.at("second_stage").get<std::size_t>();
  return s;
}

json to_json(const CheckResult& c) {
  return {{"program", c.program},     {"size", c.size},
          {"numblocks", c.numblocks}, {"threads", c.threads},
          {"ok", c.ok},               {"message", c.message},
          {"processes", c.processes}, {"run_failed", c.run_failed},
          {"timed_call", c.timed_call}, {"forced", c.forced}};
}

CheckResult check_from(const json& j) {
  CheckResult c;
  c.program = j.at("program").get<std::string>();
  c.size = j.at("size").get<int>();
  c.numblocks = j.at("numblocks").get<int>();
  c.threads = j.at("threads").get<int>();
  c.ok = j.at("ok").get<bool>();
  c.message = j.at("message").get<std::string>();
  c.processes = j.at("processes").get<int>();
  c.run_failed = j.at("run_failed").get<bool>();
  c.timed_call = j.at("timed_call").get<std::string>();
  c.forced = j.at("forced").get<std::string>();
  return c;
}

json to_json(const SavedSweep& s) {
  // Starting from array() makes a sweep without checks save [] here; a default JSON value would be
  // written as null.
  json checks = json::array();
  for (const CheckResult& c : s.state.checks) checks.push_back(to_json(c));
  json configs = json::array();
  for (const ConfigState& c : s.state.configs) configs.push_back(to_json(c));
  return {{"format", kSavedFormat},
          {"arguments", s.arguments},
          {"command_line", s.command_line},
          {"workdir", s.workdir},
          {"started", s.started},
          {"seconds", s.seconds},
          {"binaries", s.binaries},
          {"plan", s.plan},
          {"checks", checks},
          {"configurations", configs},
          {"reference_core", s.state.reference_core}};
}

SavedSweep saved_from(const json& j) {
  // The format is tested before any other field, so a file of another layout gets this message and
  // not a complaint about whichever key happens to be missing first.
  if (j.at("format").get<int>() != kSavedFormat) {
    throw std::runtime_error("it was saved by another mmbench (format " + j.at("format").dump() +
                             ")");
  }
  SavedSweep s;
  s.arguments = j.at("arguments").get<std::vector<std::string>>();
  s.command_line = j.at("command_line").get<std::string>();
  s.workdir = j.at("workdir").get<std::string>();
  s.started = j.at("started").get<std::string>();
  s.seconds = j.at("seconds").get<double>();
  s.binaries = j.at("binaries").get<std::map<std::string, std::string>>();
  s.plan = j.at("plan").get<std::vector<std::string>>();
  // Appending keeps the file's order, so checks and configurations come back in the sequence in
  // which they were saved.
  for (const json& c : j.at("checks")) s.state.checks.push_back(check_from(c));
  for (const json& c : j.at("configurations")) s.state.configs.push_back(config_state_from(c));
  s.state.reference_core = j.at("reference_core").get<std::string>();
  return s;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // errno has to be read straight after the failed open, before another call can overwrite it.
  if (!in) throw BadInput(cannot_read(path.string(), errno));
  std::ostringstream text;
  // An empty file puts nothing into the stream and gives an empty string; json::parse then throws
  // on it, so load_saved_sweep reports it as a file that cannot be read.
  text << in.rdbuf();
  return text.str();
}

// For messages only: the first 12 of the 64 hex digits. A shorter string comes back whole.
std::string short_digest(const std::string& digest) { return digest.substr(0, 12); }

// "host H, CPU C" of a record's context.
std::string machine_text(const json& context) {
  // value() supplies "unknown" for a missing key, so the message can be built from an incomplete
  // context too.
  return "host " + context.value("host", std::string("unknown")) + ", CPU " +
         context.value("cpu_model", std::string("unknown"));
}

}  // namespace

// Hashes the file in pieces of 64 KiB, so a large binary never has to fit in memory at once.
std::string file_sha256(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw BadInput(cannot_read(path, errno));
  // Takes over the open file before anything below can throw, so every exit closes it; the context
  // on the next line is freed in the same way.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // One test covers both a failed allocation and a failed start of the digest.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw BadInput("cannot compute the digest of " + path);
  unsigned char buffer[1 << 16];
  // fread returns 0 at the end of the file and on an error alike, so the loop cannot tell them
  // apart. The ferror test after it does, and keeps the digest of a half-read file from being
  // returned.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    EVP_DigestUpdate(ctx.get(), buffer, n);
  if (std::ferror(file) != 0) throw BadInput(cannot_read(path, errno));
  // The buffer has room for the largest digest the library makes; length says how much was filled,
  // 32 bytes for SHA-256, which become 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  // Two digits and the terminating null. The width in %02x keeps leading zeros, so the byte 10
  // becomes "0a" and each byte takes exactly two characters.
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::map<std::string, std::string> binary_digests(
    const std::map<std::string, std::string>& program_paths) {
  std::map<std::string, std::string> digests;
  // A program that may be run but not read still runs; only its resume is refused.
  const auto digest = [](const std::string& path) {
    try {
      return file_sha256(path);
    } catch (const BadInput&) {
      // The empty string marks a file that could not be read; check_same_sweep looks for it and
      // refuses to resume.
      return std::string();
    }
  };
  for (const auto& [program, path] : program_paths) digests[program] = digest(path);
  // On Linux this path leads to the executable of the running process, however it was started. It
  // is set last, so it would replace an entry of the same name from program_paths.
  digests["mmbench"] = digest("/proc/self/exe");
  return digests;
}

// The order matters as much as the content, because check_same_sweep compares the lists as
// sequences too. The "check " prefix keeps a check run distinct from a measured run with the same
// description.
std::vector<std::string> plan_runs(const Plan& plan) {
  std::vector<std::string> runs;
  for (const RunConfig& c : plan.checks) runs.push_back("check " + describe(c));
  // Pointers let one loop go over both lists without copying them, the measured runs first and the
  // references after.
  for (const auto* configs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *configs) runs.push_back(describe(c));
  }
  return runs;
}

void save_sweep(const fs::path& folder, const SavedSweep& saved) {
  write_text_file((folder / kSavedSweepFile).string(), to_json(saved).dump(1) + "\n");
}

void discard_saved_sweep(const fs::path& folder) {
  std::error_code ec;
  // With an error code, remove does not throw, and a file that is already gone is no error, so
  // discarding twice is harmless.
  fs::remove(folder / kSavedSweepFile, ec);
  if (ec) throw WriteError("cannot remove " + (folder / kSavedSweepFile).string() + ": " + ec.message());
}

// Reads the complete record through load_results and keeps only its context. Any failure there, an
// unknown schema version included, comes out as BadInput naming the folder.
nlohmann::ordered_json saved_context(const std::string& folder) {
  try {
    return load_results((fs::path(folder) / "results.json").string()).context;
  } catch (const std::exception& e) {
    throw BadInput(folder + " is not a results folder: " + e.what());
  }
}

// The tests run from the broadest to the narrowest, so the message gives the first reason that
// applies: no folder, no results, a finished sweep, then a sweep without saved state.
SavedSweep load_saved_sweep(const std::string& folder) {
  const fs::path dir(folder);
  std::error_code ec;
  // The overloads taking an error code return false when the path cannot be examined, so such a
  // failure ends in BadInput as well and not in a filesystem exception.
  if (!fs::is_directory(dir, ec)) throw BadInput(folder + " is not a results folder: no such folder");
  if (!fs::exists(dir / "results.json", ec))
    throw BadInput(folder + " is not a results folder: it holds no results.json");
  if (!fs::exists(dir / kIncompleteMarker, ec))
    throw BadInput(folder + " is a finished sweep, not a partial one: it has nothing to resume");
  const json context = saved_context(folder);
  // Both signs are needed: the record must say that it is partial, and the state file must be
  // there to resume from.
  if (!context.contains("partial") || !fs::exists(dir / kSavedSweepFile, ec)) {
    throw BadInput(folder + " is not a partial sweep: it was not stopped part way (a sweep stopped "
                            "while it drew its plots, or one whose files could not be written, "
                            "has every run and is not resumed)");
  }
  try {
    return saved_from(json::parse(read_whole(dir / kSavedSweepFile)));
  } catch (const BadInput&) {
    // read_whole has already named the file in its message, so this error passes unchanged; the
    // handler below adds the path to parse errors and missing keys.
    throw;
  } catch (const std::exception& e) {
    throw BadInput((dir / kSavedSweepFile).string() + " cannot be read: " + e.what());
  }
}

// Compares the machine first, then the plan, then the binaries, and throws at the first
// difference. Returning normally is the only sign of a match.
void check_same_sweep(const SavedSweep& saved, const std::vector<std::string>& plan,
                      const std::map<std::string, std::string>& digests,
                      const nlohmann::ordered_json& context,
                      const nlohmann::ordered_json& machine) {
  // A key missing from a context reads as empty, so one missing on just one side counts as a
  // difference.
  if (context.value("host", "") != machine.value("host", "") ||
      context.value("cpu_model", "") != machine.value("cpu_model", "")) {
    throw BadInput("another machine: the sweep ran on " + machine_text(context) + "; this is " +
                   machine_text(machine));
  }
  // Membership is tested in both directions, this loop for saved runs that are gone and the next
  // for runs that are new, so the message can name the very run that differs.
  for (const std::string& run : saved.plan) {
    if (std::find(plan.begin(), plan.end(), run) == plan.end()) {
      throw BadInput("the plan differs: it lacks " + run +
                     " of the saved plan (the programs found or the usable CPUs differ)");
    }
  }
  for (const std::string& run : plan) {
    if (std::find(saved.plan.begin(), saved.plan.end(), run) == saved.plan.end()) {
      throw BadInput("the plan differs: it has " + run +
                     ", which the saved plan lacks (the programs found or the usable CPUs differ)");
    }
  }
  // Reached only when each list contains the other's runs: a saved plan of A, B against a present
  // one of B, A passes both loops and is stopped here.
  if (plan != saved.plan) throw BadInput("the plan differs: its runs are in another order");
  for (const auto& [program, digest] : digests) {
    const auto was = saved.binaries.find(program);
    if (was == saved.binaries.end()) {
      throw BadInput(program + "'s binary was not among the saved sweep's");
    }
    // This must come before the comparison below: two unreadable binaries both have an empty
    // digest and would otherwise count as equal.
    if (digest.empty() || was->second.empty()) {
      throw BadInput(program + "'s binary could not be read, so it cannot be told the same");
    }
    if (was->second != digest) {
      throw BadInput(program + "'s binary differs (sha256 " + short_digest(digest) + "..., " +
                     short_digest(was->second) + "... when the sweep was stopped)");
    }
  }
}

}  // namespace mmbench
