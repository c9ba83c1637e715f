// The suite's benchmark programs as mmbench sees them: how each is invoked and
// what its two report lines look like. Everything mmbench knows about a
// program lives in its entry of the table, so a new program is one entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mmbench {

struct ProgramSpec {
  std::string name;         // executable name, also the name used on the command line
  bool uses_blocks;         // takes numblocks as its second argument
  std::string banner;       // printf template of the first report line, "\n" included
  std::string timing_line;  // printf template of the second report line, "\n" included
};

// Every program mmbench knows, in the order sweeps and reports list them.
const std::vector<ProgramSpec>& program_table();

// The table entry called `name`, or nullptr when there is none.
const ProgramSpec* find_program(const std::string& name);

// Matches `text` against a printf template that uses only %d and %g, exactly
// as printf would have produced it (no extra spaces, no missing line feed).
// Returns the converted fields as text, in order, or nothing on any mismatch.
std::optional<std::vector<std::string>> match_printf(const std::string& format,
                                                     const std::string& text);

struct ReportLines {
  int team_size = 0;
  int size = 0;
  int numblocks = 0;  // 0 for programs without blocks
  double seconds = 0.0;
};

// Parses a run's whole standard output, which must be exactly the program's
// two report lines. Returns nothing when it is anything else.
std::optional<ReportLines> parse_report(const ProgramSpec& program, const std::string& out);

}  // namespace mmbench
