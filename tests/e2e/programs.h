#pragma once
// Shared pieces of the end-to-end tests of the built programs.

#include <string>
#include <vector>

#include "process.h"
#include "text_match.h"

namespace e2e {

inline const std::string rowsweep = ROWSWEEP_PATH;
inline const std::string tilestripe = TILESTRIPE_PATH;
inline const std::string tilegrid = TILEGRID_PATH;

inline const std::string row_usage = "usage is " + rowsweep + " size [outfile]\n";
inline std::string block_usage(const std::string& program) {
  return "usage is " + program + " size numblocks [outfile]\n";
}

// A %g rendering of a non-negative number of seconds.
inline const std::string seconds_pattern = R"([0-9]+(\.[0-9]+)?(e[-+][0-9]+)?)";

inline testing_support::ProcessResult run(const std::string& program,
                                          const std::vector<std::string>& args, int threads = 2) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", std::to_string(threads));
  return testing_support::run_program(argv, options);
}

// `text` with every `from` replaced by `to`; replacements are not searched again.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

using testing_support::matches;

}  // namespace e2e
