// Reading option text into typed values where CLI11 reads it. Each
// validator returns the reason alone ("0 is below the minimum of 1"), since
// CLI11 puts the option's name before it; the messages are mmbench's own.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "commands/run_options.hpp"

namespace mmbench {

// The longest number of seconds an option takes: far beyond any run, and
// far below where a count of clock ticks could overflow.
constexpr double kMostSeconds = 1e9;

// A whole base-10 integer in [min, max].
CLI::Validator whole_number(long min, long max);

// Decimal digits with an optional fraction, as "600" or "0.5", at most
// kMostSeconds: no sign, blanks, exponent, hexadecimal or infinity.
CLI::Validator seconds();

// Anything but the empty text, which is refused with `reason`.
CLI::Validator not_empty(const std::string& reason);

// A list option: an int list ("64,128", or the option given again),
// every item in [min, max], repeats dropped, into `target`.
CLI::Option* add_number_list(CLI::App& app, const std::string& name, std::vector<int>& target,
                             long min, long max, const std::string& help);

// Programs of the table by name, each once, in the order given.
CLI::Option* add_program_list(CLI::App& app, const std::string& name,
                              std::vector<const ProgramInfo*>& target, const std::string& help);

// --export-json, --export-csv and --export-markdown, each a file or - for
// standard output, of what `what` is.
void add_exports(CLI::App& app, Exports& target, const std::string& what);

// tilepack's kernel paths by name, each one this build compiled, each once.
CLI::Option* add_path_list(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                           const std::string& help);

// Shapes PROCESSESxTHREADS, each once.
CLI::Option* add_shape_list(CLI::App& app, const std::string& name, std::vector<RankShape>& target,
                            const std::string& help);

// A launcher template: split into words, its placeholders known; one that
// starts the distributed programs may use {ranks} and {rankfile} and may
// not be blank, the other neither.
CLI::Option* add_template(CLI::App& app, const std::string& name, CommandTemplate& target,
                          bool distributed, const std::string& help);

// One of the words of `names`, read into its value.
template <class Enum>
CLI::Option* add_choice(CLI::App& app, const std::string& name, Enum& target,
                        const std::vector<std::pair<std::string, Enum>>& names,
                        const std::string& help) {
  std::vector<std::string> words;
  for (const auto& entry : names) words.push_back(entry.first);
  return app
      .add_option_function<std::string>(
          name,
          [&target, &names](const std::string& word) {
            for (const auto& [w, value] : names) {
              if (w == word) target = value;
            }
          },
          help)
      ->check(CLI::IsMember(words))
      ->default_str(name_of(names, target));
}

}  // namespace mmbench
