#pragma once
// Names for the cases of a parameterised test that are known by a text
// (an input, a template), since GoogleTest's names may hold letters, digits
// and underscores only.

#include <cctype>
#include <cstddef>
#include <string>

namespace testing_support {

// "c<index>_" and `text` with its letters and digits kept and every other character spelled
// ("plus", "blank", ...), words joined by underscores; the index keeps alike texts apart.
inline std::string spelled_case_name(const std::string& text, std::size_t index) {
  std::string name = "c" + std::to_string(index);
  bool in_word = false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += in_word ? std::string(1, c) : "_" + std::string(1, c);
      in_word = true;
      continue;
    }
    in_word = false;
    switch (c) {
      case ' ': name += "_blank"; break;
      case '\t': name += "_tab"; break;
      case '\n': name += "_newline"; break;
      case '\v': name += "_vtab"; break;
      case '\f': name += "_formfeed"; break;
      case '\r': name += "_return"; break;
      case '+': name += "_plus"; break;
      case '-': name += "_minus"; break;
      case '.': name += "_point"; break;
      case '\'': name += "_quote"; break;
      case '"': name += "_dquote"; break;
      case '\\': name += "_backslash"; break;
      default: break;
    }
  }
  return text.empty() ? name + "_empty" : name;
}

}  // namespace testing_support
