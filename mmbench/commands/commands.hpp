// The subcommands of mmbench. Each returns the process's exit status:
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
#include <utility>
#include <vector>

#include "commands/exports.hpp"
#include "commands/run_options.hpp"
#include "compare/compare.hpp"
#include "input/input.hpp"

namespace mmbench {

// Claims the output folder (see outdir.hpp) before the first run, sweeps,
// writes every result and only then makes the folder final and prints its
// report's path.
int run_command(const RunOptions& options);

// Verifies one dump file, read once so that a pipe will do; prints the
// first wrong lines. 1 for a wrong dump or a file that is not one.
int check_command(const std::string& path);

struct CompareOptions {
  FailOn fail_on = FailOn::Nothing;
  bool allow_missing = false;  // with fail_on: a configuration the new side lacks does not fail
  RowFilter filter;      // the rows shown, exported and counted by fail_on
  bool explain = false;  // say what a mark takes
  Exports exports;
};

// Prints, per configuration both sweeps measured (each given as a results
// folder or its results.json), the median times, their ratio with its 95%
// interval and its p-value (the Mann-Whitney U test of the two sets of
// times with one sweep a side, Welch's t-test of the sweeps' log medians with
// several: compare.hpp), marking the changes it supports, and the failed check runs of either side, and writes
// the exports asked for. Two sweeps with nothing in common are bad input.
// With a `fail_on`, 1 when a row it counts is marked, when a check run of
// the new side failed, or (unless `allow_missing`) when the new side lacks
// a configuration of the old one, each named on standard error; 1 as well
// when an export could not be written; else 0.
int compare_command(const std::string& old_path, const std::string& new_path,
                    const CompareOptions& options);

// Redraws the plots of a results.json (or of the results folder holding
// one) into `out_dir` (empty: the plots/ folder beside the results file); 1 when nothing could be
// drawn (no gnuplot, nothing to plot) or drawing failed.
int plot_command(const std::string& results_path, const std::string& out_dir);

// Prints the table of tilepack against the libraries (libraries.hpp) of a
// results.json (or of the results folder holding one), after a line on the
// machine; one without tilepack and library rows is bad input.
int libraries_command(const std::string& results_path);

// Prints every program --programs takes, a line each: its name, its
// arguments and whether a sweep without --programs runs it.
int list_programs_command();

// The words of compare's --fail-on.
inline const std::vector<std::pair<std::string, FailOn>> kFailOnNames{
    {"change", FailOn::Change}, {"slowdown", FailOn::Slowdown}};

// 128 and the number of the signal that stopped a command, as a shell
// reports a process the signal ended: 130 for Ctrl-C, 143 for SIGTERM.
int interrupted_status();

}  // namespace mmbench
