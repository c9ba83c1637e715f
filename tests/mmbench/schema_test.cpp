// The record of a sweep against the results schema (mmbench/results/results.schema.json,
// checked by Debian's python3-jsonschema), compare and plot refusing a schema
// version they do not read, and the commit the build records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "plan/programs.hpp"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using mmbench_e2e::CaseName;
using mmbench_e2e::Env;
using mmbench_e2e::mmbench;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

void write_json(const std::string& path, const nlohmann::ordered_json& doc) {
  std::ofstream(path) << doc.dump(1) << "\n";
}

// The validator's verdict on one results.json: its status and its lines.
ProcessResult validate(const std::string& results) {
  return run_program({PYTHON3_PATH, VALIDATOR_PATH, SCHEMA_PATH, results});
}

// Why the schema cannot be checked here, or empty when it can.
std::string validator_missing() {
  if (std::string(PYTHON3_PATH).empty()) return "python3 was not found when CMake configured";
  const ProcessResult r = run_program({PYTHON3_PATH, "-c", "import jsonschema"});
  if (r.exit_status == 0) return "";
  return "python3 cannot import jsonschema (Debian: python3-jsonschema): " + r.err;
}

struct SweepCase {
  const char* name;
  std::vector<std::string> args;  // besides --out
  Env env;
  int status;
};

class MmbenchResultsSchema : public mmbench_e2e::CasesInTempDir<SweepCase> {};

// Whatever a sweep found, its record follows the schema: real programs with
// the reference and the probe, failed and flagged rows with their empty
// figures, texts whose bytes were replaced, BLIS beside OpenBLAS with both
// timed calls and a forced kernel path, a sweep that validated nothing,
// and a distributed program's rows.
TEST_P(MmbenchResultsSchema, DescribesTheRecordOfASweep) {
  const std::string missing = validator_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const SweepCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--out", dir.path("out")});
  const ProcessResult r = mmbench(args, c.env);
  ASSERT_EQ(r.exit_status, c.status) << r.err;
  const std::string results = dir.path("out/results.json");

  const ProcessResult checked = validate(results);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "");

  // Every program the sweep ran has its build flags on record.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(read_file(results));
  const auto& flags = doc["context"]["flags_by_program"];
  for (const auto& [program, path] : doc["context"]["sweep"]["programs"].items()) {
    ASSERT_TRUE(flags.contains(program)) << program << " in " << flags;
    EXPECT_NE(flags[program].get<std::string>().find("-ffp-contract=off"), std::string::npos);
  }

  // The schema is a real check: a record it does not describe is refused.
  doc["configurations"][0]["status"] = "finished";
  doc["context"].erase("commit");
  write_json(dir.path("doctored.json"), doc);
  const ProcessResult refused = validate(dir.path("doctored.json"));
  EXPECT_EQ(refused.exit_status, 1) << refused.err;
  EXPECT_NE(refused.out.find("/configurations/0/status: 'finished' is not one of"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("/context: 'commit' is a required property"), std::string::npos)
      << refused.out;
}

std::vector<std::string> tiny(std::vector<std::string> extra) {
  return mmbench_e2e::tiny_sweep("", std::move(extra));
}

std::vector<SweepCase> sweep_cases() {
  std::vector<SweepCase> cases{
      {"RealProgramsReferenceAndProbe",
       {"--sizes", "16", "--numblocks", "2", "--threads", "1,2", "--repeat", "6",
        "--max-repeat", "6", "--min-time", "0", "--warmup", "0", "--check-size", "16"},
       {},
       0},
      {"FailedRuns", tiny({}), {{"STANDIN_FAULT", "crash"}, {"STANDIN_FAULT_THREADS", "2"}}, 1},
      {"FlaggedRuns", tiny({}), {{"STANDIN_FAULT", "team"}, {"STANDIN_FAULT_THREADS", "2"}}, 1},
      {"TextsWithBytesReplaced", tiny({}), {{"GOMP_CPU_AFFINITY", "0\xff"}}, 0},
      {"BlisBothCallsAndAForcedPath",
       tiny({"--programs", "tilepack", "--blis", "auto", "--timed-call", "both", "--tilepack-paths",
             "baseline"}),
       {{"STANDIN_BLIS_GENERIC", "1"}},
       0},
      {"NothingValidatedNoReferenceNoProbe",
       tiny({"--validate", "off", "--reference", "off", "--peak", "off"}),
       {},
       0},
  };
#ifdef TILEMESH_BUILT
  Env mpi{{"OMPI_ALLOW_RUN_AS_ROOT", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
  if (!std::string(SUITE_LSAN_OPTIONS).empty()) mpi.emplace_back("LSAN_OPTIONS", SUITE_LSAN_OPTIONS);
  cases.push_back({"DistributedProgram",
                   {"--programs", "tilemesh", "--sizes", "16", "--numblocks", "2", "--ranks", "1x1",
                    "--repeat", "1", "--max-repeat", "1", "--warmup", "0", "--check-size", "16",
                    "--reference", "off", "--peak", "off"},
                   mpi,
                   0});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sweeps, MmbenchResultsSchema, testing::ValuesIn(sweep_cases()),
                         CaseName());

// ---- the schema and the reader, one rule --------------------------------

struct EditCase {
  const char* name;
  const char* pointer;  // where in the record of a tiny sweep
  nlohmann::ordered_json value;
  bool valid;             // the verdict both must give
  const char* in_stderr;  // the reader's refusal, after "is not a results file: "
};

class MmbenchSchemaAndReader : public mmbench_e2e::CasesInTempDir<EditCase> {};

// A record edited one field at a time gets the same verdict from the schema
// and from the reader behind compare (status 0, or 2 with the file named).
TEST_P(MmbenchSchemaAndReader, GiveTheSameVerdict) {
  const std::string missing = validator_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const EditCase& c = GetParam();
  const std::string out = dir.path("out");
  ASSERT_EQ(mmbench(mmbench_e2e::tiny_sweep(out, {"--validate", "off"})).exit_status, 0);
  auto doc = nlohmann::ordered_json::parse(read_file(out + "/results.json"));
  doc[nlohmann::ordered_json::json_pointer(c.pointer)] = c.value;
  const std::string edited = dir.path("edited.json");
  write_json(edited, doc);

  const ProcessResult schema = validate(edited);
  EXPECT_EQ(schema.exit_status, c.valid ? 0 : 1) << schema.out << schema.err;
  const ProcessResult reader = mmbench({"compare", edited, edited});
  EXPECT_EQ(reader.exit_status, c.valid ? 0 : 2) << reader.err;
  if (!c.valid) {
    EXPECT_NE(reader.err.find(edited + " is not a results file: " + c.in_stderr),
              std::string::npos)
        << reader.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, MmbenchSchemaAndReader,
    testing::Values(
        EditCase{"WholeSizeAsAFloat", "/configurations/0/size", 8.0, true, ""},
        EditCase{"FractionalSize", "/configurations/0/size", 8.5, false, "size is 8.5"},
        EditCase{"ProgramOutsideTheSuite", "/configurations/0/program", "nosuch", false,
                 "program 'nosuch' is not one of the suite's"},
        EditCase{"CheckProgramOutsideTheSuite", "/validation/checks",
                 nlohmann::ordered_json::parse(
                     R"([{"program": "nosuch", "size": 8, "numblocks": null, "processes": null,)"
                     R"( "threads": 1, "ok": true, "message": ""}])"),
                 false, "program 'nosuch'"},
        EditCase{"UnknownStatus", "/configurations/0/status", "finished", false,
                 "status 'finished' is none of"},
        EditCase{"NegativeTime", "/configurations/0/times_s/0", -1.0, false, "times_s holds -1.0"},
        EditCase{"StagesSecondReported", "/configurations/0/stages",
                 nlohmann::ordered_json{{"interval_confidence", 0.975},
                                        {"first_stage_s", {0.001, 0.002}},
                                        {"budget_spent", true}},
                 true, ""},
        EditCase{"StagesConfidenceAboveOne", "/configurations/0/stages/interval_confidence", 1.5,
                 false, "interval_confidence is 1.5"},
        EditCase{"StagesNegativeTime", "/configurations/0/stages/first_stage_s",
                 nlohmann::ordered_json::array({-1.0}), false, "first_stage_s holds -1.0"},
        EditCase{"DateANumber", "/context/date", 5, false, "context/date is 5, not a text"},
        EditCase{"HostAnObject", "/context/host", nlohmann::ordered_json::object(), false,
                 "context/host is {}, not a text"},
        EditCase{"UsableCpusNone", "/context/cpus_usable", 0, false,
                 "context/cpus_usable is 0, not a whole number, 1 or more"},
        EditCase{"DurationNegative", "/context/duration_s", -1, false, "context/duration_s is -1"},
        EditCase{"PeakZero", "/context/peak/one_core_gflops", 0, false,
                 "context/peak gives 0.0 GFLOP/s on one core"},
        EditCase{"PeakNegative", "/context/peak/all_cores_gflops", -2.5, false,
                 "context/peak gives"},
        EditCase{"SplitOfTheSlowestProcess", "/configurations/0/slowest_process_split",
                 nlohmann::ordered_json{{"broadcast_s", {0.001, 0.002}},
                                        {"wait_s", {0.0, 0.0}},
                                        {"compute_s", {0.004, 0.004}}},
                 true, ""},
        EditCase{"SplitNotNumbers", "/configurations/0/slowest_process_split",
                 nlohmann::ordered_json{
                     {"broadcast_s", "soon"}, {"wait_s", {0.0}}, {"compute_s", {0.004}}},
                 false, ""}),
    CaseName());

// The schema's programs are the reader's: every program the suite runs and
// its libraries, nothing else.
TEST(MmbenchSchemaPrograms, AreTheSuitesAndTheLibraries) {
  const auto schema = nlohmann::json::parse(read_file(SCHEMA_PATH));
  std::vector<std::string> listed = schema["$defs"]["program"]["enum"];
  std::vector<std::string> known;
  for (const mmbench::ProgramInfo& p : mmbench::program_table()) known.push_back(p.name);
  for (const mmbench::ProgramInfo* p : mmbench::library_programs()) known.push_back(p->name);
  known.push_back(mmbench::distributed_reference_program().name);
  std::sort(listed.begin(), listed.end());
  std::sort(known.begin(), known.end());
  EXPECT_EQ(listed, known);
}

struct VersionCase {
  const char* name;
  const char* subcommand;
  const char* version;  // nullptr: the key left out, as folders written before it
  int status;
  const char* in_stderr;
};

class MmbenchReadsSchemaVersion : public mmbench_e2e::CasesInTempDir<VersionCase> {};

// compare and plot read records of their major version, with or without the
// key, and refuse another one by name with status 2, writing nothing.
TEST_P(MmbenchReadsSchemaVersion, RefusesAnUnknownMajorVersionByName) {
  const VersionCase& c = GetParam();
  const std::string old_side = dir.path("old");
  ASSERT_EQ(mmbench(mmbench_e2e::tiny_sweep(old_side)).exit_status, 0);
  const std::string new_side = dir.path("new");
  fs::create_directory(new_side);
  auto doc = nlohmann::ordered_json::parse(read_file(old_side + "/results.json"));
  ASSERT_EQ(doc["schema_version"], "1.6");
  if (c.version == nullptr) {
    doc.erase("schema_version");
  } else {
    doc["schema_version"] = c.version;
  }
  write_json(new_side + "/results.json", doc);

  const std::string subcommand = c.subcommand;
  const ProcessResult r = subcommand == "compare" ? mmbench({"compare", old_side, new_side})
                                                  : mmbench({"plot", new_side});
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
  if (c.status == 2) {
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(new_side + "/plots"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, MmbenchReadsSchemaVersion,
    testing::Values(
        VersionCase{"CompareNextMajor", "compare", "2.0", 2,
                    "new/results.json: results schema version 2.0, and this mmbench reads 1.x "
                    "only: read it with an mmbench that knows version 2.0\n"},
        VersionCase{"PlotNextMajor", "plot", "2.0", 2,
                    "new/results.json: results schema version 2.0, and this mmbench reads 1.x"},
        VersionCase{"PlotNotAVersion", "plot", "one", 2,
                    "not a results file: schema_version is \"one\", not a version such as "
                    "\"1.6\""},
        VersionCase{"CompareLaterMinor", "compare", "1.7", 0, ""},
        VersionCase{"CompareWithoutVersion", "compare", nullptr, 0, ""},
        VersionCase{"PlotWithoutVersion", "plot", nullptr, 0, ""}),
    CaseName());

// ---- the commit a build records ------------------------------------------

class MmbenchBuildCommit : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(GIT_PATH).empty()) GTEST_SKIP() << "git was not found when CMake configured";
    fs::create_directory(repo);
    git({"init", "-q"});
    std::ofstream(repo + "/tracked.txt") << "one\n";
    git({"add", "tracked.txt"});
    commit("first");
  }

  ProcessResult git(std::vector<std::string> args, const std::string& where = "") const {
    args.insert(args.begin(), GIT_PATH);
    testing_support::RunOptions options;
    options.workdir = where.empty() ? repo : where;
    const ProcessResult r = run_program(args, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r;
  }

  void commit(const char* message) const {
    git({"-c", "user.name=test", "-c", "user.email=test@example.com", "commit", "-q", "-m",
         message});
  }

  std::string head() const {
    const std::string out = git({"rev-parse", "--short", "HEAD"}).out;
    return out.substr(0, out.find('\n'));
  }

  // Runs the script as the build does, for the tree at `source`.
  std::string generate(const std::string& source) const {
    const ProcessResult r =
        run_program({CMAKE_COMMAND_PATH, "-DGIT=" + std::string(GIT_PATH), "-DSOURCE_DIR=" + source,
                     "-DOUTPUT=" + header, "-P", BUILD_COMMIT_SCRIPT});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return read_file(header);
  }

  static std::string expected(const std::string& id, const char* dirty) {
    return "inline constexpr const char* id = \"" + id +
           "\";\ninline constexpr BuildDirty dirty = BuildDirty::" + dirty + ";\n";
  }

  static timespec modified(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
  }

  TempDir dir;
  const std::string repo = dir.path("repo");
  const std::string header = dir.path("build_commit.hpp");
};

// Each build reads the tree as it is then: the commit, whether tracked files
// changed (untracked ones do not count), and nothing known outside a
// checkout; a header whose text would not change is left as it is, so that
// nothing is recompiled.
TEST_F(MmbenchBuildCommit, IsTheTreeAsEachBuildFindsIt) {
  const std::string first = head();
  EXPECT_NE(generate(repo).find(expected(first, "no")), std::string::npos) << read_file(header);

  const timespec before = modified(header);
  std::ofstream(repo + "/untracked.txt") << "notes\n";
  generate(repo);
  const timespec after = modified(header);
  EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec)
      << "rewritten with the same text";

  std::ofstream(repo + "/tracked.txt") << "two\n";
  EXPECT_NE(generate(repo).find(expected(first, "yes")), std::string::npos) << read_file(header);

  git({"add", "tracked.txt"});
  commit("second");
  ASSERT_NE(head(), first);
  EXPECT_NE(generate(repo).find(expected(head(), "no")), std::string::npos) << read_file(header);

  const std::string outside = dir.path("not-a-checkout");
  fs::create_directory(outside);
  EXPECT_NE(generate(outside).find(expected("unknown", "unknown")), std::string::npos)
      << read_file(header);
}

}  // namespace
