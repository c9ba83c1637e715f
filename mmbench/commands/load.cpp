/*
 * Turns the path a subcommand was given into loaded results: a folder is resolved to the
 * results.json in it, any other path is read as it stands.
 */
#include "commands/load.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "input/input.hpp"
#include "results/writers.hpp"

namespace mmbench {

namespace fs = std::filesystem;

std::string results_file(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) ? (fs::path(path) / "results.json").string() : path;
}

Results load_for_command(const std::string& path) {
  try {
    return load_results(results_file(path));
  } catch (const std::runtime_error& e) {
    // Only the type changes and the message is kept, so a file that cannot be loaded is reported
    // as bad input.
    throw BadInput(e.what());
  }
}

}  // namespace mmbench
