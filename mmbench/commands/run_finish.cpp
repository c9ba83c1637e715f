/*
 * Ends a run, either by saving its results or by discarding its folder. finish has write_outputs
 * write the files, then makes the folder final, and only after that prints the problems, the
 * summary and the path of the report. A stop request noticed on the way leads to interrupted,
 * which removes the folder, while a write error without one leaves the folder with its marker.
 */
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include "commands/commands.hpp"
#include "commands/run_steps.hpp"
#include "io/output.hpp"
#include "report/plots.hpp"
#include "report/report.hpp"
#include "report/summary.hpp"
#include "results/writers.hpp"
#include "run/context.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// Renders in memory first, so the file is written in one call from complete text.
std::string rendered(void (*writer)(std::ostream&, const Results&), const Results& results) {
  std::ostringstream text;
  writer(text, results);
  return text.str();
}

// Everything a finished sweep leaves in its folder, the dumps of wrong
// checks aside. Throws WriteError naming the file that failed.
PlotOutcome write_outputs(const fs::path& folder, const Results& results) {
  write_text_file((folder / "results.csv").string(), rendered(write_csv, results));
  const nlohmann::ordered_json record = to_json(results);
  write_text_file((folder / "results.json").string(), record.dump(2) + "\n");
  // The key is present only when to_json put it there, so the note appears just for records with
  // replaced text.
  if (record.at("context").contains("replaced_text")) {
    std::cerr << "mmbench: note: in results.json, "
              << record.at("context").at("replaced_text").get<std::string>() << "\n";
  }
  const fs::path plot_dir = folder / "plots";
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists, so only a set
  // error code is a failure.
  if (!fs::create_directory(plot_dir, ec) && ec) {
    throw WriteError("cannot create " + plot_dir.string() + ": " + ec.message());
  }
  const PlotOutcome plots = write_plots(results, plot_dir.string(), reference_lines(results));
  // The report comes after the plots because write_report takes their outcome.
  std::ostringstream report;
  write_report(report, results, plots);
  write_text_file((folder / "report.md").string(), report.str());
  return plots;
}

// Prints one line on standard error for each row that is neither Ok nor Reference and for each
// failed check. A row reported here must hold at least one problem, since front() needs a
// non-empty list. A block count of 0 is left out of the line.
void report_problems(const Results& results) {
  for (const ConfigResult& r : results.configs) {
    if (r.status == Status::Ok || r.status == Status::Reference) continue;
    std::cerr << "mmbench: " << r.program << " n=" << r.size
              << (r.numblocks ? " nb=" + std::to_string(r.numblocks) : "")
              << " t=" << threads_text(r.threads, r.processes) << " " << to_string(r.status) << ": "
              << r.problems.front() << "\n";
  }
  for (const CheckResult& c : results.checks) {
    if (c.ok) continue;
    std::cerr << "mmbench: check " << c.program << " n=" << c.size
              << (c.numblocks ? " nb=" + std::to_string(c.numblocks) : "")
              << " t=" << threads_text(c.threads, c.processes) << " failed: " << c.message << "\n";
  }
}

}  // namespace

int interrupted_status() { return 128 + stop_signal(); }

int interrupted(const OutputFolder& folder) {
  discard_output_folder(folder);
  std::cerr << "mmbench: interrupted; nothing was kept\n";
  return interrupted_status();
}

int finish(const OutputFolder& folder, const Results& results) {
  PlotOutcome plots;
  try {
    plots = write_outputs(folder.path, results);
  } catch (const WriteError& e) {
    // A stop request may be what made the write fail, so it is tested first and the folder is then
    // discarded rather than left incomplete.
    if (stop_requested()) return interrupted(folder);
    std::cerr << "mmbench: " << e.what() << "; " << folder.path.string() << " is left incomplete ("
              << kIncompleteMarker << " stays in it)\n";
    return 1;
  }
  // The folder becomes final inside this call; when it returns false because of a stop, the
  // results are given up. Past this line the function no longer tests for a stop, so the folder
  // stays.
  if (!commit_unless_stopped([&folder] { make_final(folder); })) return interrupted(folder);
  // Missing plots are only mentioned here and do not change the exit status, which follows
  // all_good().
  if (!plots.drawn) std::cerr << "mmbench: " << plots.message << "\n";

  report_problems(results);
  write_summary_text(std::cout, results, summarize_sweep(results));
  std::cout << "Report: " << (folder.path / "report.md").string() << "\n";
  return results.all_good() ? 0 : 1;
}

}  // namespace mmbench
