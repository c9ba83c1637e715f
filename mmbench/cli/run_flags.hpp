// The options of `mmbench run` on the command line.
#pragma once

#include <CLI/CLI.hpp>

#include "commands/run_options.hpp"

namespace mmbench {

// Adds every option of `run` to `run`, each read into `o` and typed as it
// is read, with the default that `o` holds shown by --help.
void add_run_options(CLI::App& run, RunOptions& o);

// What the options say together that none says alone; throws BadInput.
void check_run_options(const RunOptions& o);

}  // namespace mmbench
