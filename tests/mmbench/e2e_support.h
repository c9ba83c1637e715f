#pragma once
// Running the built mmbench in end-to-end tests: the tiny sweep over the
// stand-in programs that most tests start from, and small text helpers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace mmbench_e2e {

// Names each case of a table after its `name` field.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// A table of cases, each run in a fresh temporary folder `dir`.
template <class Case>
class CasesInTempDir : public testing::TestWithParam<Case> {
 protected:
  testing_support::TempDir dir;
};

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline std::vector<std::string> with_mmbench(std::vector<std::string> args) {
  args.insert(args.begin(), MMBENCH_PATH);
  return args;
}

inline testing_support::ProcessResult mmbench_with(std::vector<std::string> args,
                                                   const testing_support::RunOptions& options) {
  return testing_support::run_program(with_mmbench(std::move(args)), options);
}

inline testing_support::ProcessResult mmbench(std::vector<std::string> args, Env env = {}) {
  testing_support::RunOptions options;
  options.env = std::move(env);
  return mmbench_with(std::move(args), options);
}

// The last line of `text` with its line feed: the Report line of a sweep's
// standard output, after the summary.
inline std::string last_line(const std::string& text) {
  if (text.size() < 2) return text;
  const std::size_t start = text.rfind('\n', text.size() - 2);
  return start == std::string::npos ? text : text.substr(start + 1);
}

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Size 8, block counts 2 and 4, teams of 1 and 2, over the stand-ins:
// twelve configurations and two reference rows, each with exactly `runs`
// counted runs, written to `out` (empty: mmbench's default folder). Other
// work on the CPUs is not measured: the tests beside it would make runs
// disturbed, and their counts vary.
inline std::vector<std::string> tiny_sweep(const std::string& out,
                                           std::vector<std::string> extra = {},
                                           const char* runs = "2") {
  std::vector<std::string> args{
      "--bin-dir", STANDIN_DIR, "--sizes",  "8", "--numblocks",  "2,4", "--threads",    "1,2",
      "--repeat",  runs,        "--warmup", "0", "--max-repeat", runs,  "--check-size", "8",
      "--interference", "off"};
  if (!out.empty()) args.insert(args.end(), {"--out", out});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace mmbench_e2e
