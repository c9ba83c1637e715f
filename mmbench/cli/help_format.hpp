// --help wrapped to the terminal: each option's name, value and default,
// then its description in a column of its own, broken between words.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace mmbench {

// The columns standard output has: the terminal's width, 80 when it is not
// a terminal (a pipe, a file, help2man) or says nothing useful.
std::size_t help_width();

// `text` broken between words into lines of at most `width` columns, each
// after the first starting with `indent`; a word longer than a line keeps a
// line of its own. Line breaks in `text` are kept.
std::vector<std::string> wrap_words(const std::string& text, std::size_t width,
                                    const std::string& indent);

// CLI11's formatter, with every option's lines wrapped to `width` columns.
std::shared_ptr<CLI::Formatter> wrapping_formatter(std::size_t width);

}  // namespace mmbench
