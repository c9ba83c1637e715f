/*
 * Turns a launcher template into the words of one run's command, in two steps that share no state.
 * split_words scans the text once, character by character, and gathers words; expand_launcher then
 * copies those words and fills in their placeholders. Both signal bad input with
 * std::invalid_argument, so a caller gets a complete list or none.
 */
#include "execute/launcher.hpp"

#include <stdexcept>

namespace mmbench {

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that '' or "" yields an empty word instead of vanishing.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) throw std::invalid_argument("unterminated ' quote");
      word += text.substr(i + 1, end - i - 1);
      // Resumes at the closing quote, which the loop's ++i then passes. The word stays open, so
      // a'b c'd gives the single word ab cd.
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) throw std::invalid_argument("unterminated \" quote");
        if (text[i] == '"') break;
        // Before any other character the backslash itself is kept: "a\n" stays a, backslash, n.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        word += text[i];
      }
    } else if (c == '\\') {
      if (++i >= text.size()) throw std::invalid_argument("trailing backslash");
      word += text[i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::vector<std::string> expand_launcher(const std::vector<std::string>& words, int threads,
                                         const std::string& program, int size, int ranks,
                                         const std::string& rankfile) {
  std::vector<std::string> out;
  // One word out for each word in, even when the value is empty: a lone {rankfile} with the
  // default argument becomes an empty word.
  for (const std::string& w : words) {
    std::string e;
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Matched closing braces are skipped below, so one met here has no partner. There is no
      // escape for a literal brace.
      if (w[i] == '}') throw std::invalid_argument("unmatched } in launcher word '" + w + "'");
      if (w[i] != '{') {
        e += w[i];
        continue;
      }
      const std::size_t end = w.find('}', i);
      if (end == std::string::npos)
        throw std::invalid_argument("unmatched { in launcher word '" + w + "'");
      const std::string name = w.substr(i + 1, end - i - 1);
      if (name == "threads") {
        e += std::to_string(threads);
      } else if (name == "program") {
        e += program;
      } else if (name == "size") {
        e += std::to_string(size);
      } else if (name == "ranks") {
        e += std::to_string(ranks);
      } else if (name == "rankfile") {
        e += rankfile;
      } else {
        throw std::invalid_argument(
            "unknown placeholder {" + name +
            "} in launcher (known: {threads} {program} {size} {ranks} {rankfile})");
      }
      // Continues after the placeholder in w, not in e, so braces inside a substituted value are
      // never expanded.
      i = end;
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace mmbench
