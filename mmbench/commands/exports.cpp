/*
 * Checks and writes the three export forms of one result. check_exports lets one target at most be
 * "-", human_stream then picks the stream that leaves standard output to that export, and
 * write_exports passes each text to write_one, which skips empty targets.
 */
#include "commands/exports.hpp"

#include <iostream>

#include "input/input.hpp"
#include "io/output.hpp"

namespace mmbench {

namespace {

constexpr const char* kStandardOutput = "-";

void write_one(const std::string& target, const std::string& text) {
  if (target.empty()) return;
  if (target == kStandardOutput) {
    std::cout << text << std::flush;
  } else {
    write_text_file(target, text);
  }
}

}  // namespace

void check_exports(const Exports& exports) {
  int to_stdout = 0;
  // Each match adds 1: two targets of "-" give 2 and throw, one or none passes.
  for (const std::string* target : {&exports.json, &exports.csv, &exports.markdown})
    to_stdout += *target == kStandardOutput;
  if (to_stdout > 1) {
    throw BadInput(
        "only one of --export-json, --export-csv and --export-markdown can be - "
        "(standard output)");
  }
}

std::ostream& human_stream(const Exports& exports) {
  for (const std::string* target : {&exports.json, &exports.csv, &exports.markdown}) {
    if (*target == kStandardOutput) return std::cerr;
  }
  return std::cout;
}

void write_exports(const Exports& exports, const std::string& json, const std::string& csv,
                   const std::string& markdown) {
  // A throw here leaves the later forms unwritten.
  write_one(exports.json, json);
  write_one(exports.csv, csv);
  write_one(exports.markdown, markdown);
}

}  // namespace mmbench
