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
  // Says, on its own line, the work left and the whole sweep's time as now
  // expected, and the most it can take: the estimate to plan on, `when`
  // names the point ("measured once each").
  void tell_estimate(const std::string& when);
  // The work left is `seconds`, at most `most`, as estimated from the times
  // measured so far; from then on it replaces the first estimate.
  void correct(double seconds, double most) {
    left_ = seconds;
    most_left_ = most;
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
  double most_left_ = 0.0;  // and the most it can take
  bool corrected_ = false;
  double next_share_ = 0.1;
  double last_line_ = 0.0;
  bool drawn_ = false;
};

}  // namespace mmbench
