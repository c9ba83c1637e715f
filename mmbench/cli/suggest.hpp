// What a mistyped word was probably meant to be.
#pragma once

#include <string>
#include <vector>

namespace mmbench {

// The candidate closest to `word` by edits (an insertion, a deletion, a
// substitution or two neighbours swapped, each one), when it is at most two
// edits and fewer than half of `word`'s letters away; empty otherwise. The
// first of equally close candidates wins.
std::string nearest_word(const std::string& word, const std::vector<std::string>& candidates);

// The one line for the words of a command line that were not expected,
// `extras`, in the order they were typed in `typed`, with what each
// mistyped option probably was among `options` (an option's value after
// "=" left out). When no subcommand was named and the first typed word is
// one of the extras, it is taken for a mistyped one of `subcommands`.
std::string unexpected_words(const std::vector<std::string>& typed, std::vector<std::string> extras,
                             const std::vector<std::string>& options,
                             const std::vector<std::string>& subcommands, bool subcommand_named);

}  // namespace mmbench
