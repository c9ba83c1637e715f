// Rows of a sweep built from their times, for the tests of the layers that
// read results: compare, results and report.
#pragma once

#include <utility>
#include <vector>

#include "results/results.hpp"

namespace mmbench {

// A row at size 100 with these counted times and nothing derived yet.
inline ConfigResult config(const char* program, int numblocks, int threads,
                           std::vector<double> times) {
  ConfigResult r;
  r.program = program;
  r.size = 100;
  r.numblocks = numblocks;
  r.threads = threads;
  r.times = std::move(times);
  return r;
}

// Every time multiplied by `factor`.
inline std::vector<double> scaled(const std::vector<double>& times, double factor) {
  std::vector<double> t;
  for (const double x : times) t.push_back(factor * x);
  return t;
}

}  // namespace mmbench
