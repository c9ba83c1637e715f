// How far a sweep got: what a stopped sweep keeps so that a resumed one goes
// on from it with the same design.
#pragma once

#include <string>
#include <vector>

#include "results/results.hpp"
#include "execute/interference.hpp"

namespace mmbench {

// One measured configuration's runs so far, before any figure is derived
// from them: its pilot runs and the count they planned are its own, so a
// configuration that goes on from here plans as it would have.
struct ConfigState {
  std::string name;     // describe() of its configuration
  ConfigResult result;  // its counted runs' times and what its runs reported
  int runs = 0;               // warm-up, pilot and counted runs so far
  std::vector<double> pilot;  // times of the pilot runs, which are not counted
  std::vector<double> pilot_walls;  // seconds each pilot run took from start to end
  bool finished = false;            // enough counted runs, or a failed one
  double credited = 0.0;            // seconds of its estimate the progress was given
  Interference counted_seen;        // what other work took during the counted runs
  Interference all_seen;            // the same during every run past the warm-ups
  double wall_sum = 0.0;            // seconds of every run so far
  double last_timed = 0.0;          // the time the last good run reported
  std::vector<double> counted_walls;  // seconds each counted run took, both stages
  std::size_t second_stage = 0;       // counted runs of its second stage; 0: none (yet)
};

struct SweepState {
  std::vector<CheckResult> checks;   // the check runs that finished, in plan order
  std::vector<ConfigState> configs;  // every configuration in plan order; empty before the first
  std::string reference_core;        // the kernel family the reference's banner named
};

}  // namespace mmbench
