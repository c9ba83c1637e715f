// The command a launcher template makes of one run.
#pragma once

#include <string>
#include <vector>

namespace mmbench {

// Splits a launcher template into words: blanks separate words, '...' is
// literal, "..." is literal except for \" and \\, and a backslash outside
// quotes escapes the next character. Throws std::invalid_argument on an
// unterminated quote or a trailing backslash.
std::vector<std::string> split_words(const std::string& text);

// The launcher's words with {threads}, {program}, {size}, {ranks} (the
// processes of a distributed run, 1 for the others) and {rankfile} (the
// path of its rankfile) replaced. Substitution happens after splitting, so
// a value never adds words. Throws std::invalid_argument on any other
// {name} or an unmatched brace.
std::vector<std::string> expand_launcher(const std::vector<std::string>& words, int threads,
                                         const std::string& program, int size, int ranks = 1,
                                         const std::string& rankfile = "");

}  // namespace mmbench
