// The options of `mmbench run --resume DIR`: the plan the stopped sweep saved.
#pragma once

#include <CLI/CLI.hpp>

#include "commands/run_options.hpp"

namespace mmbench {

// The options of the sweep saved in typed.resume, read from its arguments
// as they were typed, from the folder it ran in (made the working folder, so
// that its relative paths mean what they meant). `run` is the command line
// as parsed into `typed`: an option given there must say what the saved
// plan says, else BadInput names it ("the plan differs: --sizes 256 given,
// 256,480 saved"); --out and --dry-run are refused; the summary's exports
// given replace the saved ones.
RunOptions resumed_options(const CLI::App& run, const RunOptions& typed);

}  // namespace mmbench
