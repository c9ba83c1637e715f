#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "commands/commands.hpp"
#include "commands/run_command.hpp"
#include "io/output.hpp"
#include "machine/context.hpp"
#include "report/plots.hpp"
#include "report/report.hpp"
#include "report/summary.hpp"
#include "results/text.hpp"
#include "results/writers.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// Renders in memory first, so the file is written in one call from complete text.
std::string rendered(void (*writer)(std::ostream&, const Results&), const Results& results) {
  std::ostringstream text;
  writer(text, results);
  return text.str();
}

// Runs one step of writing the outputs; a WriteError it throws becomes
// one more entry of `failures`, and the next step is tried all the same.
template <class Step>
bool attempt(std::vector<std::string>& failures, Step step) {
  try {
    step();
    return true;
  } catch (const WriteError& e) {
    failures.emplace_back(e.what());
    return false;
  }
}

// The plots of the sweep into folder/plots. A failure to draw is returned
// as an outcome with nothing drawn, for the report to say why; nothing
// drawn for want of gnuplot or of anything to plot is said here.
PlotOutcome plots_or_failure(const fs::path& folder, const Results& results,
                             std::vector<std::string>& failures) {
  PlotOutcome plots;
  const bool drawn = attempt(failures, [&] {
    const fs::path plot_dir = folder / "plots";
    std::error_code ec;
    if (!fs::create_directory(plot_dir, ec) && ec) {
      throw WriteError("cannot create " + plot_dir.string() + ": " + ec.message());
    }
    plots = write_plots(results, plot_dir.string(), reference_lines(results));
  });
  if (!drawn) {
    plots = PlotOutcome{false, failures.back(), {}};
  } else if (!plots.drawn) {
    std::cerr << "mmbench: " << plots.message << "\n";
  }
  return plots;
}

// Everything a finished sweep leaves in its folder, the dumps of wrong
// checks aside: the record first, as what the rest is drawn from, then
// the table, the plots and the report, each tried whatever failed before
// it. Returns the failures, each naming its file; whether report.md was
// written goes to `report_written`.
std::vector<std::string> write_outputs(const fs::path& folder, const Results& results,
                                       bool& report_written, bool draw = true) {
  std::vector<std::string> failures;
  const nlohmann::ordered_json record = to_json(results);
  attempt(failures,
          [&] { write_text_file((folder / "results.json").string(), record.dump(2) + "\n"); });
  if (record.at("context").contains("replaced_text")) {
    std::cerr << "mmbench: note: in results.json, "
              << record.at("context").at("replaced_text").get<std::string>() << "\n";
  }
  attempt(failures, [&] {
    write_text_file((folder / "results.csv").string(), rendered(write_csv, results));
  });
  const PlotOutcome plots = draw ? plots_or_failure(folder, results, failures)
                                 : PlotOutcome{false, "not drawn: the sweep was stopped", {}};
  report_written = attempt(failures, [&] {
    std::ostringstream report;
    write_report(report, results, plots);
    write_text_file((folder / "report.md").string(), report.str());
  });
  return failures;
}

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
    std::cerr << "mmbench: check " << check_name(c) << " failed: " << c.message << "\n";
  }
}

}  // namespace

int interrupted_status() { return stop_signal() == kTimeLimitStop ? 1 : 128 + stop_signal(); }

int interrupted(const OutputFolder& folder) {
  discard_output_folder(folder);
  std::cerr << "mmbench: interrupted; nothing was kept\n";
  return interrupted_status();
}

namespace {

// The summary's exports, with the folder's files: "results" (results.json)
// and "report" (report.md) in the JSON.
void export_summary(const Exports& exports, const OutputFolder& folder, const Results& results,
                    const SweepSummary& summary, std::vector<std::string>& failures) {
  nlohmann::ordered_json json = summary_json(results, summary);
  json["results"] = (folder.path / "results.json").string();
  json["report"] = (folder.path / "report.md").string();
  // A folder's name may hold any bytes; JSON takes UTF-8 alone.
  make_text_safe(json);
  std::ostringstream csv;
  std::ostringstream markdown;
  write_summary_csv(csv, results, summary);
  write_summary_markdown(markdown, results, summary);
  attempt(failures,
          [&] { write_exports(exports, json.dump(2) + "\n", csv.str(), markdown.str()); });
}

std::string stop_signal_name() {
  if (stop_signal() == kTimeLimitStop) return "the job's time limit";
  const char* abbrev = sigabbrev_np(stop_signal());
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(stop_signal());
}

// After a stop: what was written stays, the folder keeps its marker, and
// the status tells the signal.
int kept_after_stop(const OutputFolder& folder, const std::vector<std::string>& failures,
                    const std::string& what) {
  for (const std::string& failure : failures) std::cerr << "mmbench: " << failure << "\n";
  std::cerr << "mmbench: stopped by " << stop_signal_name() << "; " << what << " "
            << folder.path.string() << " (" << kIncompleteMarker << " stays in it)\n";
  return interrupted_status();
}

}  // namespace

bool nothing_finished(const Results& results) {
  return results.checks.empty() &&
         std::all_of(results.configs.begin(), results.configs.end(),
                     [](const ConfigResult& r) { return r.times.empty(); });
}

int keep_partial(const OutputFolder& folder, Results& results, const SavedSweep& saved) {
  const auto unfinished = std::count_if(results.configs.begin(), results.configs.end(),
                                        [](const ConfigResult& r) { return r.unfinished; });
  results.context["partial"] = {{"stopped_by", stop_signal_name()},
                                {"configurations_unfinished", unfinished},
                                {"configurations", results.configs.size()}};
  bool report_written = false;
  std::vector<std::string> failures = write_outputs(folder.path, results, report_written, false);
  attempt(failures, [&] { save_sweep(folder.path, saved); });
  write_summary_text(std::cout, results, summarize_sweep(results));
  if (report_written) std::cout << "Report: " << (folder.path / "report.md").string() << "\n";
  return kept_after_stop(folder, failures, "every run that finished is kept, marked partial, in");
}

int finish(const OutputFolder& folder, const Results& results, const Exports& exports) {
  bool report_written = false;
  std::vector<std::string> failures = write_outputs(folder.path, results, report_written);
  if (failures.empty()) attempt(failures, [&] { discard_saved_sweep(folder.path); });
  // Every run finished: a stop while the plots were drawn leaves the rest.
  if (stop_requested()) return kept_after_stop(folder, failures, "the results are kept in");
  bool committed = true;
  if (failures.empty()) {
    attempt(failures,
            [&] { committed = commit_unless_stopped([&folder] { make_final(folder); }); });
  }
  if (!committed) return kept_after_stop(folder, failures, "the results are kept in");
  report_problems(results);
  for (const std::string& failure : failures) std::cerr << "mmbench: " << failure << "\n";
  if (!failures.empty()) {
    std::cerr << "mmbench: " << folder.path.string() << " is left incomplete (" << kIncompleteMarker
              << " stays in it)\n";
  }
  const SweepSummary summary = summarize_sweep(results);
  std::ostream& human = human_stream(exports);
  write_summary_text(human, results, summary);
  if (report_written) human << "Report: " << (folder.path / "report.md").string() << "\n";
  std::vector<std::string> export_failures;
  export_summary(exports, folder, results, summary, export_failures);
  for (const std::string& failure : export_failures) std::cerr << "mmbench: " << failure << "\n";
  return results.all_good() && failures.empty() && export_failures.empty() ? 0 : 1;
}

}  // namespace mmbench
