/*
 * Rebuilds the options of a stopped sweep by putting its saved arguments through add_run_options,
 * the registration `run` itself uses, so both parses read words by the same rules. The options
 * typed beside --resume are then compared with the saved ones as text, not as values. The working
 * folder changes last, so a refused option leaves the process where it was.
 */
#include "cli/resume_options.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/run_flags.hpp"
#include "input/input.hpp"
#include "resume/saved.hpp"

namespace mmbench {

namespace {

bool is_export(const std::string& name) { return name.rfind("--export-", 0) == 0; }

// What `option` was given, as typed (a flag: "given"), or its default.
std::string given_text(const CLI::Option& option) {
  // An option left out of the saved arguments is compared by its default text, so typing a default
  // that is shown as a plain value still agrees with the plan.
  if (option.count() == 0) return option.get_expected_min() == 0 ? "not given" : option.get_default_str();
  if (option.get_expected_min() == 0) return "given";
  std::string text;
  for (const std::string& word : option.results()) text += (text.empty() ? "" : ",") + word;
  return text;
}

}  // namespace

RunOptions resumed_options(const CLI::App& run, const RunOptions& typed) {
  std::error_code ec;
  // Made absolute before the chdir below, after which a relative path would name another folder.
  const std::string folder = std::filesystem::absolute(typed.resume, ec).lexically_normal().string();
  const SavedSweep saved = load_saved_sweep(folder);
  CLI::App app;
  RunOptions o;
  add_run_options(app, o);
  try {
    // CLI11's parse of a vector takes the words last first, hence the reverse iterators.
    app.parse(std::vector<std::string>(saved.arguments.rbegin(), saved.arguments.rend()));
  } catch (const CLI::ParseError& e) {
    throw BadInput(folder + " holds a sweep whose options this mmbench does not take: " +
                   e.what());
  }
  bool exports_given = false;
  for (const CLI::Option* option : run.get_options()) {
    const std::string name = option->get_name();
    if (option->count() == 0 || name == "--resume") continue;
    if (is_export(name)) {
      exports_given = true;
      continue;
    }
    if (name == "--out" || name == "--dry-run") {
      throw BadInput(name + " is not taken with --resume: the sweep goes on in " + folder +
                     " with the plan it saved");
    }
    const std::string now = given_text(*option);
    const std::string before = given_text(*app.get_option(name));
    if (now != before) {
      throw BadInput("the plan differs: " + name + " " + now + " given, " + before + " saved in " +
                     folder);
    }
  }
  if (exports_given) o.exports = typed.exports;
  if (::chdir(saved.workdir.c_str()) != 0) {
    throw BadInput("cannot go back to " + saved.workdir + ", where the sweep in " + folder +
                   " ran: " + std::strerror(errno));
  }
  o.resume = folder;
  o.arguments = saved.arguments;
  o.command_line = saved.command_line;
  return o;
}

}  // namespace mmbench
