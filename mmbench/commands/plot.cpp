/*
 * Loads a results file, makes the plot folder and has write_plots fill it, then turns the outcome
 * into an exit status. Bad input is thrown before the stop handlers are installed.
 */
#include <filesystem>
#include <iostream>
#include <system_error>

#include "commands/commands.hpp"
#include "commands/load.hpp"
#include "io/output.hpp"
#include "report/plots.hpp"
#include "run/runner.hpp"

namespace mmbench {

namespace fs = std::filesystem;

int plot_command(const std::string& results_path, const std::string& out_dir) {
  const Results results = load_for_command(results_path);
  // absolute() comes first because a bare "results.json" has an empty parent path; made absolute,
  // its parent is the current folder.
  const fs::path dir = out_dir.empty()
                           ? fs::absolute(results_file(results_path)).parent_path() / "plots"
                           : fs::path(out_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw BadInput("cannot create plot folder " + dir.string());
  install_stop_handlers();
  PlotOutcome plots;
  try {
    plots = write_plots(results, dir.string(), reference_lines(results));
  } catch (const WriteError&) {
    // A write error after a stop request is reported as the interruption; without one it goes on
    // to the caller.
    if (!stop_requested()) throw;
    std::cerr << "mmbench: interrupted\n";
    return interrupted_status();
  }
  if (!plots.drawn) {
    std::cerr << "mmbench: " << plots.message << "\n";
    return 1;
  }
  std::cout << "Plots: " << dir.string() << "\n";
  return 0;
}

}  // namespace mmbench
