#include <filesystem>
#include <iostream>
#include <system_error>

#include "commands/commands.hpp"
#include "commands/load.hpp"
#include "io/output.hpp"
#include "report/plots.hpp"
#include "system/process.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// Refuses a plot folder that holds a symbolic link, or that is one where
// the sweep's own plots/ should be: a received sweep could point it at any
// file the user may write. BadInput names the link.
void refuse_links(const fs::path& dir, bool dir_may_be_link) {
  std::error_code ec;
  if (!dir_may_be_link && fs::is_symlink(fs::symlink_status(dir, ec))) {
    throw BadInput("plot folder " + dir.string() + " is a symbolic link; refusing to write there");
  }
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.is_symlink(ec)) {
      throw BadInput("plot folder " + dir.string() + " holds a symbolic link, " +
                     e.path().filename().string() + "; refusing to write there");
    }
  }
  if (ec) throw BadInput("cannot read plot folder " + dir.string() + ": " + ec.message());
}

// The folder the plots go to: `out_dir` when given, which must be new,
// empty or the sweep's own plots/ (no file of the user's is overwritten),
// else the plots/ beside the results file.
fs::path plot_folder(const std::string& results_path, const std::string& out_dir) {
  const fs::path own = fs::absolute(results_file(results_path)).parent_path() / "plots";
  const fs::path dir = out_dir.empty() ? own : fs::path(out_dir);
  std::error_code ec;
  if (!out_dir.empty() && fs::exists(dir, ec) && !fs::is_empty(dir, ec) &&
      !fs::equivalent(dir, own, ec)) {
    throw BadInput("plot folder " + dir.string() + " is not empty and is not the plots/ of " +
                   results_path + ": give a new or empty folder");
  }
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw BadInput("cannot create plot folder " + dir.string());
  refuse_links(dir, !out_dir.empty());
  return dir;
}

}  // namespace

int plot_command(const std::string& results_path, const std::string& out_dir) {
  const Results results = load_for_command(results_path);
  const fs::path dir = plot_folder(results_path, out_dir);
  install_stop_handlers();
  PlotOutcome plots;
  try {
    plots = write_plots(results, dir.string(), reference_lines(results));
  } catch (const WriteError&) {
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
