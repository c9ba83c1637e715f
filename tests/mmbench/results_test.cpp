// Derived figures and the CSV and JSON records of a sweep, read back and refused.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config_fixture.h"
#include "results/results.hpp"
#include "results/text.hpp"
#include "results/writers.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

TEST(MmbenchDeriveFigures, SpeedupIsAgainstTheSameProgramAndBlockCountAtOneThread) {
  std::vector<ConfigResult> configs{
      config("tilegrid", 2, 1, {0.4}), config("tilegrid", 4, 1, {0.8}),
      config("tilegrid", 2, 4, {0.2}), config("tilegrid", 4, 4, {0.1}),
      config("rowsweep", 0, 2, {0.1}), config("openblas", 0, 1, {0.1}),
      config("openblas", 0, 2, {0.05})};
  derive_figures(configs);
  EXPECT_DOUBLE_EQ(*configs[2].speedup, 2.0);
  EXPECT_DOUBLE_EQ(*configs[2].efficiency, 0.5);
  EXPECT_DOUBLE_EQ(*configs[3].speedup, 8.0);
  EXPECT_EQ(configs[4].speedup, std::nullopt);  // no one-thread run to compare with
  EXPECT_DOUBLE_EQ(*configs[4].gflops, 2e6 / 0.1 / 1e9);
  EXPECT_EQ(configs[6].speedup, std::nullopt);  // the reference is not one of the programs
  EXPECT_DOUBLE_EQ(*configs[6].gflops, 2e6 / 0.05 / 1e9);
}

// A distributed configuration's cores are its processes times their teams:
// its speedup is against one process of one thread, its efficiency per core.
TEST(MmbenchDeriveFigures, DistributedSpeedupIsAgainstOneCore) {
  std::vector<ConfigResult> configs{config("tilemesh", 4, 1, {0.8}),
                                    config("tilemesh", 4, 1, {0.2}),
                                    config("tilemesh", 4, 2, {0.25})};
  configs[0].processes = 1;
  configs[1].processes = 4;
  configs[2].processes = 2;
  derive_figures(configs);
  EXPECT_DOUBLE_EQ(*configs[0].speedup, 1.0);
  EXPECT_DOUBLE_EQ(*configs[1].speedup, 4.0);
  EXPECT_DOUBLE_EQ(*configs[1].efficiency, 1.0);
  EXPECT_DOUBLE_EQ(*configs[2].efficiency, 0.8);
}

TEST(MmbenchDeriveFigures, ShareOfThePeakOfTheTeam) {
  const PeakRates peak{"avx", 10.0, 30.0, 4};
  // One core's rate per thread, up to what all four reach together.
  for (const auto& [threads, expected] :
       std::vector<std::pair<int, double>>{{1, 10.0}, {2, 20.0}, {3, 30.0}, {4, 30.0}, {8, 30.0}}) {
    EXPECT_DOUBLE_EQ(peak_for(peak, threads), expected) << threads << " threads";
  }
  // 2 * 100^3 flops in 0.0002 s: 10 GFLOP/s, all of one core, half of two.
  std::vector<ConfigResult> configs{config("rowsweep", 0, 1, {0.0002}),
                                    config("rowsweep", 0, 2, {0.0002})};
  derive_figures(configs, peak);
  EXPECT_DOUBLE_EQ(*configs[0].peak_share, 1.0);
  EXPECT_DOUBLE_EQ(*configs[1].peak_share, 0.5);
  derive_figures(configs);
  EXPECT_EQ(configs[0].peak_share, std::nullopt);
}

Results sample_results() {
  Results results;
  results.context = {{"host", "test"}};
  results.configs = {config("rowsweep", 0, 1, {0.2, 0.1, 0.3, 0.2, 0.2, 0.2}),
                     config("tilestripe", 4, 2, {0.5}), config("openblas", 0, 1, {0.1}),
                     config("tilemesh", 4, 3, {0.4})};
  results.configs[3].processes = 2;
  results.configs[1].status = Status::Failed;
  results.configs[2].status = Status::Reference;
  results.configs[1].problems = {"exit status 1: numblocks must evenly divide size, really"};
  results.peak = PeakRates{"avx", 0.04, 0.06, 2};
  results.context["peak"] = peak_to_json(*results.peak);
  derive_figures(results.configs, results.peak);
  results.checks = {{"rowsweep", 48, 0, 1, true, ""}};
  results.skipped = {"numblocks 3 does not divide size 100"};
  return results;
}

TEST(MmbenchWriters, CsvHasOneHeaderAndOneRowPerConfiguration) {
  std::ostringstream out;
  write_csv(out, sample_results());
  EXPECT_EQ(
      out.str(),
      "program,size,numblocks,threads,team_size,runs,min_s,median_s,max_s,median_ci_low_s,"
      "median_ci_high_s,gflops,percent_of_peak,speedup,efficiency,status,notes,processes,"
      "timed_call,kernel_forced\n"
      "rowsweep,100,,1,0,6,0.1,0.2,0.3,0.1,0.3,0.01,25,1,1,ok,noisy: 95% interval of the median "
      "is 100% of it,,,\n"
      "tilestripe,100,4,2,0,1,,,,,,,,,,failed,\"exit status 1: numblocks must evenly divide "
      "size, really\",,,\n"
      "openblas,100,,1,0,1,0.1,0.1,0.1,,,0.02,50,,,reference,too few runs (1) for a 95% interval "
      "of the median; 6 needed,,,\n"
      "tilemesh,100,4,3,0,1,0.4,0.4,0.4,,,0.005,8.33333,,,ok,too few runs (1) for a 95% interval "
      "of the median; 6 needed,2,,\n");
}

TEST(MmbenchWriters, JsonReadsBackWhatWasWritten) {
  Results before = sample_results();
  before.configs[1].team_size = -1;  // as a broken banner may say
  const Results after = results_from_json(nlohmann::ordered_json::parse(to_json(before).dump()));
  ASSERT_EQ(after.configs.size(), 4u);
  EXPECT_EQ(after.configs[3].processes, 2);
  EXPECT_EQ(after.configs[0].processes, 0);
  EXPECT_EQ(after.context, before.context);
  EXPECT_EQ(after.configs[0].times, before.configs[0].times);
  EXPECT_EQ(after.configs[0].summary->median, 0.2);
  EXPECT_EQ(after.configs[0].summary->median_interval, before.configs[0].summary->median_interval);
  EXPECT_DOUBLE_EQ(*after.configs[0].peak_share, 0.25);
  ASSERT_TRUE(after.peak);
  EXPECT_EQ(after.peak->all_cores, 0.06);
  EXPECT_EQ(after.configs[1].numblocks, 4);
  EXPECT_EQ(after.configs[1].team_size, -1);
  EXPECT_EQ(after.configs[1].status, Status::Failed);
  EXPECT_EQ(after.configs[1].summary, std::nullopt);
  EXPECT_EQ(after.configs[2].status, Status::Reference);
  EXPECT_EQ(after.checks.size(), 1u);
  EXPECT_EQ(after.skipped, before.skipped);
  EXPECT_THROW(results_from_json(nlohmann::ordered_json::parse(R"({"configurations": [{}]})")),
               std::runtime_error);
}

struct RecordCase {
  const char* name;
  const char* field;
  const char* value;
};

class MmbenchRecordCounts : public testing::TestWithParam<RecordCase> {};

// A count is read as the whole number it is, or refused: never truncated
// (8.5 as 8) nor converted out of range.
TEST_P(MmbenchRecordCounts, AreWholeNumbersInRange) {
  nlohmann::ordered_json doc = to_json(sample_results());
  doc["configurations"][1][GetParam().field] = nlohmann::ordered_json::parse(GetParam().value);
  try {
    results_from_json(doc);
    ADD_FAILURE() << GetParam().field << " = " << GetParam().value << " was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().field), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, MmbenchRecordCounts,
                         testing::Values(RecordCase{"FractionalSize", "size", "8.5"},
                                         RecordCase{"HugeSize", "size", "1e20"},
                                         RecordCase{"HugeWholeSize", "size",
                                                    "18446744073709551615"},
                                         RecordCase{"NegativeSize", "size", "-8"},
                                         RecordCase{"SizePastTheLargest", "size", "46341"},
                                         RecordCase{"SizeAsText", "size", "\"8\""},
                                         RecordCase{"FractionalThreads", "threads", "2.5"},
                                         RecordCase{"ZeroThreads", "threads", "0"},
                                         RecordCase{"ZeroBlocks", "numblocks", "0"},
                                         RecordCase{"FractionalBlocks", "numblocks", "2.5"}),
                         CaseName());

struct CraftedCase {
  const char* name;
  const char* pointer;  // where in the record of sample_results
  const char* value;    // JSON text
  const char* message;  // part of the refusal
};

class MmbenchCraftedRecord : public testing::TestWithParam<CraftedCase> {};

// A record from elsewhere (an artifact, a colleague's sweep) is refused
// when a text of it could end a string of the plots' script or a line of a
// report, names a program the suite does not have, or holds a count whose
// product overflows.
TEST_P(MmbenchCraftedRecord, IsRefusedNamingTheField) {
  const CraftedCase& c = GetParam();
  nlohmann::ordered_json doc = to_json(sample_results());
  doc[nlohmann::ordered_json::json_pointer(c.pointer)] = nlohmann::ordered_json::parse(c.value);
  try {
    results_from_json(doc);
    ADD_FAILURE() << c.pointer << " = " << c.value << " was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MmbenchCraftedRecord,
    testing::Values(
        CraftedCase{"NewlineInProgram", "/configurations/0/program",
                    R"("rowsweep\nsystem \"touch pwned\"\n#")",
                    "configurations/0/program holds a control character"},
        CraftedCase{"CarriageReturnInProgram", "/configurations/0/program",
                    R"("rowsweep\rsystem \"touch pwned\"")", "configurations/0/program holds"},
        CraftedCase{"NulInProgram", "/configurations/0/program", R"("rowsweep\u0000")",
                    "configurations/0/program holds"},
        CraftedCase{"QuotesInProgram", "/configurations/0/program", R"("rowsweep' \"x")",
                    R"(program 'rowsweep' "x' is not one of the suite's)"},
        CraftedCase{"BackquotesInProgram", "/configurations/0/program", R"("`touch pwned`")",
                    "program '`touch pwned`' is not one of the suite's"},
        CraftedCase{"UnknownProgram", "/configurations/0/program", R"("nosuch")",
                    "program 'nosuch' is not one of the suite's"},
        CraftedCase{"UnknownCheckProgram", "/validation/checks/0/program", R"("nosuch")",
                    "program 'nosuch'"},
        CraftedCase{"NewlineInPeakUnit", "/context/peak/unit", R"("avx\nsystem \"touch pwned\"")",
                    "context/peak/unit holds a control character"},
        CraftedCase{"TabInProblem", "/configurations/1/problems/0", R"("exit\tstatus 1")",
                    "configurations/1/problems/0 holds"},
        CraftedCase{"NewlineInContextKey", "/context/x\ny", R"("1")", "context/x"},
        CraftedCase{"UnknownStatus", "/configurations/0/status", R"("great")",
                    "status 'great' is none of"},
        CraftedCase{"NegativeTime", "/configurations/0/times_s/1", "-0.1",
                    "times_s holds -0.1, not a number of seconds"},
        // 2 processes of 2^30 threads, each count in range: their product
        // is past int.
        CraftedCase{"CoresPastInt", "/configurations/3/threads", "1073741824",
                    "2 processes of 1073741824 threads are above 1073741824 cores"}),
    CaseName());

// Whatever bytes reach a record (an inherited variable, a path, a program's
// message in Latin-1), results.json is UTF-8 without control characters,
// says how many texts it changed, and reads back.
TEST(MmbenchWriters, JsonRecordsOtherBytesAsReplacementCharacters) {
  Results results = sample_results();
  results.context["inherited_openmp_variables"] = {{"GOMP_CPU_AFFINITY", "0\xff"},
                                                    {"OMP_\xfe", "1"}};
  results.configs[1].problems = {"exit status 1: \xe9" "chec\r"};
  const nlohmann::ordered_json doc = to_json(results);
  const std::string text = doc.dump();  // throws on a byte that is not UTF-8
  const Results back = results_from_json(nlohmann::ordered_json::parse(text));
  EXPECT_EQ(back.context["inherited_openmp_variables"]["GOMP_CPU_AFFINITY"], "0\uFFFD");
  EXPECT_TRUE(back.context["inherited_openmp_variables"].contains("OMP_\uFFFD"));
  EXPECT_EQ(back.configs[1].problems.front(), "exit status 1: \uFFFD" "chec\uFFFD");
  EXPECT_EQ(back.context["replaced_text"],
            "3 texts held bytes that are not UTF-8 or control characters, each recorded as U+FFFD");
  EXPECT_FALSE(to_json(sample_results())["context"].contains("replaced_text"));
}

struct VersionCase {
  const char* name;
  const char* version;  // JSON text of schema_version; nullptr: the key left out
  const char* refused;  // part of the message when refused; nullptr: read
  bool unknown_major;   // refused as a version this mmbench does not read
};

class MmbenchSchemaVersion : public testing::TestWithParam<VersionCase> {};

// Records of the first major version are read, with or without the key
// (folders written before it was recorded); another major version, or a
// version that is not MAJOR.MINOR, is refused with a message that says so.
TEST_P(MmbenchSchemaVersion, ReadsTheFirstMajorVersionOnly) {
  const VersionCase& c = GetParam();
  nlohmann::ordered_json doc = to_json(sample_results());
  EXPECT_EQ(doc.begin().key(), "schema_version");
  EXPECT_EQ(doc["schema_version"], kSchemaVersion);
  if (c.version == nullptr) {
    doc.erase("schema_version");
  } else {
    doc["schema_version"] = nlohmann::ordered_json::parse(c.version);
  }
  if (c.refused == nullptr) {
    EXPECT_EQ(results_from_json(doc).configs.size(), 4u);
    return;
  }
  try {
    results_from_json(doc);
    ADD_FAILURE() << "schema_version " << c.version << " was accepted";
  } catch (const UnknownSchemaVersion& e) {
    EXPECT_TRUE(c.unknown_major) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(c.unknown_major) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, MmbenchSchemaVersion,
    testing::Values(
        VersionCase{"Absent", nullptr, nullptr, false},
        VersionCase{"Current", "\"1.0\"", nullptr, false},
        VersionCase{"LaterMinor", "\"1.12\"", nullptr, false},
        VersionCase{"NextMajor", "\"2.0\"",
                    "results schema version 2.0, and this mmbench reads 1.x only", true},
        VersionCase{"MajorZero", "\"0.9\"", "results schema version 0.9", true},
        VersionCase{"MajorPastAnyInteger", "\"18446744073709551617.0\"",
                    "results schema version 18446744073709551617.0", true},
        VersionCase{"NotAString", "1.0", "schema_version is 1.0, not a version such as", false},
        VersionCase{"NoMinor", "\"1\"", "schema_version is \"1\", not a version", false},
        VersionCase{"LeadingZero", "\"01.0\"", "schema_version is \"01.0\"", false},
        VersionCase{"TrailingText", "\"1.0 beta\"", "schema_version is \"1.0 beta\"", false},
        VersionCase{"Empty", "\"\"", "schema_version is \"\"", false}),
    CaseName());

TEST(MmbenchFormatting, ThreeSignificantDigitsWithoutExponents) {
  const std::vector<std::pair<double, const char*>> cases{
      {0.0002048, "0.000205"},
      {0.545, "0.545"},
      {1.0, "1.00"},
      {24.36, "24.4"},
      {125.4, "125"},
      {3030.0, "3030"},
      {0.0, "0.00"},
      {0.99976, "1.00"},
      {9.996, "10.0"},
      {-0.9996, "-1.00"},
      // Past plain notation's reach, exponents; what is not a number as such.
      {1e308, "1e+308"},
      {-1e308, "-1e+308"},
      {1e15, "1e+15"},
      {999e12, "999000000000000"},
      {8.2e-305, "8.2e-305"},
      {1e-6, "0.00000100"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(significant(value), text) << value;
  EXPECT_EQ(significant(std::nullopt), "–");
}

}  // namespace
}  // namespace mmbench
