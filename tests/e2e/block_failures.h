#pragma once
// The failure table of the block programs: each case's arguments, the exact
// standard error and what must become of the output file. Every program
// that takes "size numblocks [outfile]" runs through it.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"
#include "programs.h"

namespace e2e {

struct FailureCase {
  std::string label;
  std::vector<std::string> args;  // "@" stands for a path in a fresh temp folder
  std::string expected_err;       // "%u" stands for the usage line, "@" for the path
  enum { no_file, file_empty, file_untouched } file;
};

inline std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

inline const std::string divide = "numblocks must evenly divide size\n";

inline const std::vector<FailureCase> block_failure_cases = {
    {"no_argument", {}, "%u", FailureCase::no_file},
    {"size_alone", {"8"}, "%u", FailureCase::no_file},
    {"size_not_integer", {"8x", "2", "@"}, "size must be integer\n%u", FailureCase::no_file},
    {"help_word", {"--help"}, "size must be integer\n%u", FailureCase::no_file},
    {"size_zero", {"0", "2"}, "size must be at least 1\n%u", FailureCase::no_file},
    {"both_bad_size_first", {"-1", "0"}, "size must be at least 1\n%u", FailureCase::no_file},
    {"numblocks_zero", {"8", "0", "@"}, "numblocks must be at least 1\n%u", FailureCase::no_file},
    {"numblocks_not_integer", {"8", "2.0"}, "numblocks must be integer\n%u", FailureCase::no_file},
    {"not_a_divisor", {"6", "4"}, divide, FailureCase::no_file},
    {"more_blocks_than_size", {"4", "8"}, divide, FailureCase::no_file},
    {"not_a_divisor_file_untouched", {"8", "3", "@"}, divide, FailureCase::file_untouched},
    {"numblocks_past_32_bits", {"8", "4294967304", "@"}, divide, FailureCase::no_file},
    {"missing_folder",
     {"4", "2", "/nonexistent/dir/out"},
     "Cannot open outfile /nonexistent/dir/out\n%u",
     FailureCase::no_file},
    {"folder_as_path", {"4", "2", "/tmp"}, "Cannot open outfile /tmp\n%u", FailureCase::no_file},
    {"size_past_32_bits",
     {"8589934592", "4294967296", "@"},
     "unable to allocate space for matrices of size 8589934592\n",
     FailureCase::file_empty},
    {"dump_to_full_device",
     {"4", "2", "/dev/full"},
     "Cannot write outfile /dev/full\n",
     FailureCase::no_file},
};

// Runs case `c` through `run` (which gets the arguments after the program
// name) and checks status 1, nothing on standard output, the exact lines on
// standard error with `usage` for "%u", and the output file.
inline void expect_block_failure(
    const FailureCase& c, const std::string& usage,
    const std::function<testing_support::ProcessResult(const std::vector<std::string>&)>& run) {
  testing_support::TempDir dir;
  const std::string path = dir.path("dump.txt");
  const std::string previous = "an earlier dump\n";
  if (c.file == FailureCase::file_untouched) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(previous.c_str(), f);
    std::fclose(f);
  }
  std::vector<std::string> args;
  for (const auto& arg : c.args) {
    args.push_back(replace_all(arg, "@", path));
  }
  const auto result = run(args);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, replace_all(replace_all(c.expected_err, "%u", usage), "@", path));
  switch (c.file) {
    case FailureCase::no_file:
      EXPECT_FALSE(testing_support::file_exists(path));
      break;
    case FailureCase::file_empty:
      EXPECT_EQ(testing_support::read_file(path), "");
      break;
    case FailureCase::file_untouched:
      EXPECT_EQ(testing_support::read_file(path), previous);
      break;
  }
}

}  // namespace e2e
