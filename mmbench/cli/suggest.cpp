/*
 * Words the message for command-line words that nothing took, with a guess at what was meant.
 * unexpected_words first restores the typed order, then either treats the first word as a mistyped
 * subcommand or looks for a near option for each word that starts with a dash. Both ways ask
 * nearest_word, which ranks candidates by edit_distance. No state is kept between calls.
 */
#include "cli/suggest.hpp"

#include <algorithm>

namespace mmbench {

namespace {

// Edits from a to b, neighbours swapped counting as one (optimal string
// alignment): "comapre" is one edit from "compare".
std::size_t edit_distance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits from the first i letters of a to the first j of b. Row and
  // column 0 are pure insertions and deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + substitution});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Letters of a word, leaving out the dashes of an option.
std::size_t letters(const std::string& word) {
  // A word of dashes alone finds no other character; the min turns that into 0 letters, so
  // nearest_word suggests nothing for it.
  return word.size() - std::min(word.find_first_not_of('-'), word.size());
}

}  // namespace

std::string nearest_word(const std::string& word, const std::vector<std::string>& candidates) {
  constexpr std::size_t kMostEdits = 2;
  std::string best;
  std::size_t best_distance = kMostEdits + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = edit_distance(word, candidate);
    // "--size" has 4 letters, so "--sizes" at 1 edit is taken (2 < 4), while 2 edits would be too
    // many (4 < 4 fails).
    if (distance < best_distance && 2 * distance < letters(word)) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::string unexpected_words(const std::vector<std::string>& typed, std::vector<std::string> extras,
                             const std::vector<std::string>& options,
                             const std::vector<std::string>& subcommands, bool subcommand_named) {
  // In typed order: each typed word that is among the extras, taken once.
  std::vector<std::string> in_order;
  for (const std::string& word : typed) {
    const auto it = std::find(extras.begin(), extras.end(), word);
    if (it == extras.end()) continue;
    in_order.push_back(word);
    // Erasing from the by-value copy keeps a word typed twice but left over once from being listed
    // twice.
    extras.erase(it);
  }
  // Extras that match no typed word go last, so none is lost.
  in_order.insert(in_order.end(), extras.begin(), extras.end());
  std::string words;
  for (const std::string& word : in_order) words += (words.empty() ? "" : " ") + word;

  if (!subcommand_named && !typed.empty() && !in_order.empty() &&
      in_order.front() == typed.front() && typed.front().rfind('-', 0) != 0) {
    const std::string meant = nearest_word(typed.front(), subcommands);
    std::string known;
    for (const std::string& name : subcommands) known += (known.empty() ? "" : ", ") + name;
    return "no subcommand " + typed.front() +
           (meant.empty() ? " (subcommands: " + known + ")" : " (did you mean " + meant + "?)") +
           "; not expected: " + words;
  }
  std::string hints;
  std::size_t near_misses = 0;
  for (const std::string& word : in_order) {
    if (word.rfind('-', 0) != 0) continue;
    const std::string name = word.substr(0, word.find('='));
    const std::string meant = nearest_word(name, options);
    // An exact match is a real option in the wrong place, so there is no spelling to correct.
    if (meant.empty() || meant == name) continue;
    hints += (hints.empty() ? "" : ", ") + meant + " for " + name;
    ++near_misses;
  }
  // With a single near miss the hint "--sizes for --size" is cut to "--sizes", as it is clear
  // which word is meant.
  if (near_misses == 1) hints = hints.substr(0, hints.find(" for "));
  return "not expected: " + words + (hints.empty() ? "" : " (did you mean " + hints + "?)");
}

}  // namespace mmbench
