/*
 * Turns a path given to a subcommand into loaded results. A leftover marker beside the file brings
 * only a warning, so partial results still load.
 */
#include "commands/load.hpp"

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "input/input.hpp"
#include "outdir/outdir.hpp"
#include "results/writers.hpp"

namespace mmbench {

namespace fs = std::filesystem;

std::string results_file(const std::string& path) {
  std::error_code ec;
  // A path that cannot be queried counts as no folder and goes on unchanged to load_results.
  return fs::is_directory(path, ec) ? (fs::path(path) / "results.json").string() : path;
}

Results load_for_command(const std::string& path) {
  const std::string file = results_file(path);
  Results results;
  try {
    results = load_results(file);
  } catch (const std::runtime_error& e) {
    throw BadInput(e.what());
  }
  // Made absolute because a bare "results.json" has an empty parent path.
  const fs::path folder = fs::absolute(file).parent_path();
  std::error_code ec;
  if (fs::exists(folder / kIncompleteMarker, ec)) {
    std::cerr << "mmbench: warning: " << (fs::path(file).parent_path() / kIncompleteMarker).string()
              << " is there: the sweep did not finish writing its folder, or is writing it now\n";
  }
  return results;
}

}  // namespace mmbench
