/*
 * Reads the words of list, number and template options into typed targets in two stages. A
 * validator first returns the text of the problem, or an empty string when there is none; only
 * after it passes does the option's callback convert the words and store them. The converters
 * therefore do no checks of their own and must stay paired with their validators. Targets are
 * captured by reference and must outlive the parse.
 */
#include "cli/readers.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "cli/suggest.hpp"
#include "input/input.hpp"
#include "machine/build_info.hpp"

namespace mmbench {

namespace {

// The items of one occurrence of a list option, split at its commas.
std::vector<std::string> split_items(const std::string& text) {
  // Empty items are kept so that list_of can refuse them: `a,,b` gives a, an empty item and b,
  // `a,` ends with an empty item, and an empty text is one empty item.
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the length is a huge number, which substr cuts to the end of the
    // text.
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Every occurrence's items, in order.
std::vector<std::string> all_items(const std::vector<std::string>& occurrences) {
  std::vector<std::string> items;
  for (const std::string& text : occurrences) {
    for (std::string& item : split_items(text)) items.push_back(std::move(item));
  }
  return items;
}

using Problem = std::function<std::string(const std::string&)>;

// A list occurrence with no empty item and every item passing `item`.
CLI::Validator list_of(Problem item) {
  return CLI::Validator(
      [item](std::string& text) -> std::string {
        for (const std::string& one : split_items(text)) {
          if (one.empty()) return "empty item in '" + text + "'";
          const std::string problem = item(one);
          if (!problem.empty()) return problem;
        }
        return "";
      },
      "");
}

// A list option of items, each read by `read` once the list passed `item`,
// repeats dropped.
template <class T>
CLI::Option* add_list(CLI::App& app, const std::string& name, std::vector<T>& target, Problem item,
                      T (*read)(const std::string&), const std::string& help) {
  return app
      .add_option_function<std::vector<std::string>>(
          name,
          [&target, read](const std::vector<std::string>& occurrences) {
            // CLI11 hands over all occurrences at once, so the option replaces whatever the target
            // held: `--sizes 64,128 --sizes 64` stores 64, 128.
            target.clear();
            for (const std::string& text : all_items(occurrences)) {
              const T value = read(text);
              if (std::find(target.begin(), target.end(), value) == target.end())
                target.push_back(value);
            }
          },
          help)
      ->check(list_of(std::move(item)))
      ->type_name("LIST");
}

// Reports no bad input: whole_number_problem has accepted the text by now, and the cast needs the
// option's max to fit an int.
int read_number(const std::string& text) {
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Not null when called from add_list, since the check in add_program_list refuses a name that
// find_program does not know.
const ProgramInfo* read_program(const std::string& text) { return find_program(text); }

// Takes the first result unchecked, so shape_problem must refuse whatever parse_ranks cannot read.
RankShape read_shape(const std::string& text) { return parse_ranks({text}).front(); }

std::string read_text(const std::string& text) { return text; }

// The kernel paths this build compiled tilepack with, as its record of
// flags names them ("tilepack/avx2").
std::vector<std::string> built_paths() {
  std::vector<std::string> paths;
  const std::string prefix = "tilepack/";
  for (const build_info::ProgramFlags& entry : build_info::flags_by_program()) {
    const std::string name = entry.program;
    // rfind at position 0 tests the prefix alone: `tilepack/avx2` gives avx2, and entries of other
    // programs are skipped.
    if (name.rfind(prefix, 0) == 0) paths.push_back(name.substr(prefix.size()));
  }
  return paths;
}

// Why `text` is no template of this kind; empty when it is one.
std::string template_problem(const std::string& text, bool distributed) {
  // The template is split and expanded once with trial values of 1, and the expansion is thrown
  // away: what matters is whether it throws, and with what message.
  std::vector<std::string> words;
  try {
    words = split_words(text);
    if (distributed) {
      expand_launcher(words, 1, "", 1, 1);
    } else {
      expand_launcher(words, 1, "", 1);
    }
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  // It puts a command before one process: a process count or a rankfile
  // would be a constant 1 or nothing, which is not what its author meant.
  for (const std::string& word : distributed ? std::vector<std::string>{} : words) {
    // Searched for inside each word, so `-n{ranks}` is caught as well as a placeholder that is a
    // word of its own.
    for (const char* placeholder : {"{ranks}", "{rankfile}"}) {
      if (word.find(placeholder) != std::string::npos) {
        return std::string(placeholder) +
               " is for --rank-launcher, which starts the distributed programs";
      }
    }
  }
  // An empty text passes when not distributed, as a template with no words. A text that is not
  // empty yet yields no words is refused for both kinds.
  if (words.empty() && (distributed || !text.empty())) return "the template is blank";
  return "";
}

}  // namespace

CLI::Validator whole_number(long min, long max) {
  return CLI::Validator(
      [min, max](std::string& text) { return whole_number_problem(text, min, max); }, "");
}

CLI::Validator seconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Split at the first point: `600` gets the fraction 0, `0.5` gives 0 and 5, and `1.2.3`
        // fails because its fraction is `2.3`. `.5` and `5.` fail on an empty part, signs and
        // exponents on their characters.
        const std::size_t point = text.find('.');
        const std::string whole = text.substr(0, point);
        const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
        auto digits = [](const std::string& s) {
          return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
        };
        if (!digits(whole) || !digits(fraction))
          return "'" + text + "' is not a number of seconds (such as 600 or 0.5)";
        // A run of digits too long for a double reads as infinity and is refused here too.
        if (!(std::strtod(text.c_str(), nullptr) <= kMostSeconds))
          return text + " is above the maximum of 1000000000 (use 0 for no limit)";
        return "";
      },
      "");
}

CLI::Validator not_empty(const std::string& reason) {
  return CLI::Validator([reason](std::string& text) { return text.empty() ? reason : ""; }, "");
}

CLI::Option* add_number_list(CLI::App& app, const std::string& name, std::vector<int>& target,
                             long min, long max, const std::string& help) {
  return add_list<int>(
      app, name, target,
      [min, max](const std::string& item) { return whole_number_problem(item, min, max); },
      read_number, help);
}

CLI::Option* add_program_list(CLI::App& app, const std::string& name,
                              std::vector<const ProgramInfo*>& target, const std::string& help) {
  return add_list<const ProgramInfo*>(
      app, name, target,
      [](const std::string& item) -> std::string {
        if (find_program(item) != nullptr) return "";
        std::vector<std::string> names;
        for (const ProgramInfo& p : program_table()) names.push_back(p.name);
        // Empty when no name is near enough; the question is then left out of the message.
        const std::string meant = nearest_word(item, names);
        return "unknown program '" + item + "' (" +
               (meant.empty() ? "" : "did you mean " + meant + "? ") +
               "mmbench --list-programs lists them)";
      },
      read_program, help);
}

void add_exports(CLI::App& app, Exports& target, const std::string& what) {
  // `what` opens each help text and this ends it: `The rows shown` gives `The rows shown as JSON
  // to FILE, or to standard output for -`.
  const std::string where =
      " to FILE, or to standard output for - (the text for a person then "
      "goes to standard error)";
  app.add_option("--export-json", target.json, what + " as JSON" + where)->type_name("FILE");
  app.add_option("--export-csv", target.csv,
                 what + " as CSV, the same columns whatever was run" + where)
      ->type_name("FILE");
  app.add_option("--export-markdown", target.markdown, what + " as a Markdown table" + where)
      ->type_name("FILE");
}

CLI::Option* add_path_list(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                           const std::string& help) {
  return add_list<std::string>(
      app, name, target,
      [](const std::string& item) -> std::string {
        // The same list serves the test and the message, so the error names just the paths that
        // would have been accepted.
        const std::vector<std::string> paths = built_paths();
        if (std::find(paths.begin(), paths.end(), item) != paths.end()) return "";
        std::string known;
        for (const std::string& p : paths) known += (known.empty() ? "" : ", ") + p;
        return "unknown kernel path '" + item + "' (this build has " + known + ")";
      },
      read_text, help);
}

CLI::Option* add_shape_list(CLI::App& app, const std::string& name, std::vector<RankShape>& target,
                            const std::string& help) {
  return add_list<RankShape>(app, name, target, shape_problem, read_shape, help);
}

CLI::Option* add_template(CLI::App& app, const std::string& name, CommandTemplate& target,
                          bool distributed, const std::string& help) {
  return app
      .add_option_function<std::string>(
          name,
          [&target](const std::string& text) {
            // Split again because the check keeps nothing; it has passed by now, so this repeats a
            // split that succeeded.
            target = {text, split_words(text)};
          },
          help)
      ->check(CLI::Validator(
          [distributed](std::string& text) { return template_problem(text, distributed); }, ""))
      ->type_name("TEMPLATE");
}

}  // namespace mmbench
