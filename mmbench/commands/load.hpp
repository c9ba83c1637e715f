// Reading the results a subcommand was given.
#pragma once

#include <string>
#include <vector>

#include "results/results.hpp"

namespace mmbench {

// A results.json, or the results folder that holds one.
std::string results_file(const std::string& path);

// Reads the results at `path` (as results_file finds them); unreadable
// input is BadInput. Warns on standard error when the folder holding them
// still has its INCOMPLETE marker.
Results load_for_command(const std::string& path);

}  // namespace mmbench
