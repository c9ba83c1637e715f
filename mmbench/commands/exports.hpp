// A command's result for other tools, as JSON, CSV or Markdown, each to a
// file or to standard output ("-"), beside the text a person reads.
#pragma once

#include <iosfwd>
#include <string>

namespace mmbench {

// Where each form goes: a path, "-" for standard output, empty for nowhere.
struct Exports {
  std::string json;
  std::string csv;
  std::string markdown;
};

// Throws BadInput when more than one form asks for standard output: they
// would run into each other there.
void check_exports(const Exports& exports);

// Where the text for a person goes: standard error when an export takes
// standard output, so that it stays the export's alone; else standard output.
std::ostream& human_stream(const Exports& exports);

// Writes each form asked for, with its text: a file as write_text_file
// does, standard output through std::cout. Throws WriteError for a file
// that cannot be written.
void write_exports(const Exports& exports, const std::string& json, const std::string& csv,
                   const std::string& markdown);

}  // namespace mmbench
