// The four subcommands of mmbench. Each returns the process's exit status:
//   0    success;
//   1    something failed: a run failed, was flagged or wrote a wrong dump
//        (the results are written and final all the same), an output file
//        could not be written or gnuplot failed (the folder keeps its
//        INCOMPLETE marker), a dump is wrong, or nothing could be drawn;
//   2    bad input, refused before anything ran or was written;
//   128 + the signal's number (130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131
//        SIGQUIT): interrupted, run before its results were final (what it
//        wrote is then removed), plot while it draws.
// Bad input is thrown as BadInput, with a one-line message. main() turns a
// 0 into 1 when standard output could not be written.
#pragma once

#include <string>
#include <vector>

#include "compare/compare.hpp"
#include "input/input.hpp"
#include "plan/ranks.hpp"

namespace mmbench {

struct RunOptions {
  std::vector<std::string> programs;
  // 480 rather than 512: a row of 512 doubles is 4 KiB, so the plain
  // kernels' walk down a column of B keeps to a few cache sets, and one run
  // on one thread takes 0.47 s at 512 against 0.12 s at 480 (1.2x fewer
  // products, 3.9x less time); at 480 the rows get the runs for a tight
  // median within the time cap, and the block count shows its own effect.
  std::vector<std::string> sizes{"256", "480"};
  std::vector<std::string> numblocks{"1", "2", "4", "8", "16"};
  std::vector<std::string> threads;  // empty: 1, 2, 4, ... up to the usable CPUs
  std::string repeat = "6";
  std::string max_repeat = "200";
  std::string min_time = "0.25";
  // Chosen at size 512, where the single-thread rows (0.45 s a run on 2
  // CPUs) reached this cap after 9 runs and were most of the noisy rows: two
  // sweeps with a 6 s cap had 11 and 3 noisy rows, their runs cut where a 4 s
  // cap would have stopped 15 and 3. At 480 (0.11 s a run) it allows 36 runs,
  // and most rows are done well before it.
  std::string max_time = "4";
  std::string warmup = "1";
  std::string bind = "close";
  std::string validate = "on";
  std::string check_size = "48";
  std::string out;      // empty: a new timestamped folder under mmbench-results/ (outdir.hpp)
  std::string bin_dir;  // empty: beside mmbench, then the build tree
  std::string launcher;
  std::vector<std::string> ranks;  // empty: every even split of the usable CPUs
  std::string rank_launcher = kDefaultRankLauncher;
  bool ranks_beyond_cpus = false;
  std::string timeout = "600";
  std::string reference = "auto";  // auto: measure the reference program when it is found; off
  std::string peak = "auto";       // auto: run the peak-rate probe when it is found; off
  bool dry_run = false;
  std::string command_line;  // as typed, for the record
};

// Claims the output folder (see outdir.hpp) before the first run, sweeps,
// writes every result and only then makes the folder final and prints its
// report's path.
int run_command(const RunOptions& options);

// Verifies one dump file, read once so that a pipe will do; prints the
// first wrong lines. 1 for a wrong dump or a file that is not one.
int check_command(const std::string& path);

// Prints, per configuration both sweeps measured (each given as a results
// folder or its results.json), the median times, their ratio and a
// Mann-Whitney U test of the two sets of times, marking the changes it
// supports. Two sweeps with nothing in common are bad input. 1 when a row
// that `fail_on` counts is marked (named on standard error), else 0.
int compare_command(const std::string& old_path, const std::string& new_path,
                    FailOn fail_on = FailOn::Nothing);

// Redraws the plots of a results.json (or of the results folder holding
// one) into `out_dir` (empty: the plots/ folder beside the results file); 1 when nothing could be
// drawn (no gnuplot, nothing to plot) or drawing failed.
int plot_command(const std::string& results_path, const std::string& out_dir);

}  // namespace mmbench
