// What a sweep shows on standard error while it runs.
#pragma once

#include <chrono>
#include <string>

#include "execute/settings.hpp"

namespace mmbench {

// "m:ss".
std::string clock_text(double seconds);

// Shows what runs and the time left on standard error: one line redrawn in
// place on a terminal; elsewhere a line when another tenth of the estimated
// work is done and some seconds have passed since the last (or three times
// that in any case), so a log gets about ten of them and a short sweep none.
class Progress {
 public:
  Progress(ProgressStyle style, double total_seconds);
  ~Progress();  // clears a redrawn line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `what` is starting: shown if this style shows it now.
  void starting(const std::string& what);
  // `seconds` more of the estimated work are done.
  void advance(double seconds) { done_ += seconds; }
  // The work left is `seconds`, as estimated from the times measured so
  // far; from then on it replaces the first estimate.
  // Says once, on its own line, the work left and the whole sweep's time
  // as now expected: the estimate to plan on, once every configuration has
  // had a run.
  void tell_estimate();
  void correct(double seconds) {
    left_ = seconds;
    corrected_ = true;
  }

 private:
  double elapsed_seconds() const;
  // Whether a line is due in the Lines style, `share` of the work being done.
  bool line_due(double share, double elapsed);
  ProgressStyle style_;
  double total_;
  std::chrono::steady_clock::time_point start_;
  double done_ = 0.0;  // estimated seconds of the work done
  double left_ = 0.0;  // with corrected_: measured seconds of the work left
  bool corrected_ = false;
  double next_share_ = 0.1;
  double last_line_ = 0.0;
  bool drawn_ = false;
};

}  // namespace mmbench
