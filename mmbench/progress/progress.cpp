/*
 * Reports a sweep's progress on standard error, timed by a steady clock started in the
 * constructor. Until a corrected estimate is set, the share and the time left come from the
 * estimated work done; afterwards they come from the elapsed time and the corrected time left.
 * Redrawn output tracks whether a line is still open, so that it can be cleared.
 */
#include "progress/progress.hpp"

#include <algorithm>
#include <cstdio>


namespace mmbench {

namespace {

// The least time between two lines in the Lines style, in seconds.
constexpr double kLineInterval = 10.0;

}  // namespace

// Rounds to the nearest second, and minutes run on past an hour: 59.6 gives 1:00 and 3600 gives
// 60:00. A negative or NaN time shows as 0:00.
std::string clock_text(double seconds) {
  // Clamped, so that the first estimate of a very long sweep cannot
  // overflow the conversion.
  const long s = static_cast<long>((seconds >= 0.0 ? std::min(seconds, 1e9) : 0.0) + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

Progress::Progress(ProgressStyle style, double total_seconds)
    : style_(style), total_(total_seconds), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (style_ == ProgressStyle::Redrawn && drawn_) std::fputs("\r\033[K", stderr);
}

double Progress::elapsed_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// A tenth reached too early stays pending, because next_share_ moves only when a line is due. At
// share 0.34 the loop passes 0.1, 0.2 and 0.3 at once, so one line stands for all three.
bool Progress::line_due(double share, double elapsed) {
  // Past the estimate the share stands still, so time alone decides.
  const bool due = share >= next_share_ ? elapsed >= last_line_ + kLineInterval
                                        : elapsed >= last_line_ + 3.0 * kLineInterval;
  if (!due) return false;
  while (next_share_ <= share) next_share_ += 0.1;
  last_line_ = elapsed;
  return true;
}

void Progress::tell_estimate(const std::string& when) {
  if (style_ == ProgressStyle::Off || !corrected_) return;
  if (style_ == ProgressStyle::Redrawn && drawn_) std::fputs("\r\033[K", stderr);
  const double elapsed = elapsed_seconds();
  std::fprintf(stderr,
               "mmbench: %s, the runs take about %s (m:ss) in all, %s more, at most %s in all\n",
               when.c_str(), clock_text(elapsed + left_).c_str(), clock_text(left_).c_str(),
               clock_text(elapsed + std::max(left_, most_left_)).c_str());
  std::fflush(stderr);
  // The message ended its line, so nothing is left for the destructor to clear.
  drawn_ = false;
}

void Progress::starting(const std::string& what) {
  if (style_ == ProgressStyle::Off) return;
  const double elapsed = elapsed_seconds();
  double share = total_ > 0.0 ? std::min(0.99, done_ / total_) : 0.0;
  if (corrected_) share = std::min(0.99, elapsed / std::max(elapsed + left_, 1e-9));
  if (style_ == ProgressStyle::Lines && !line_due(share, elapsed)) return;
  std::string left = "estimating";
  // Scales the elapsed time by work left over work done: 30 s for 20 of 80 estimated seconds gives
  // 30 * 60 / 20 = 90, shown as ~1:30 left.
  if (done_ > 0.0) left = "~" + clock_text(elapsed * (total_ - done_) / done_) + " left";
  if (done_ >= total_) left = "overrunning the estimate";
  if (corrected_) left = "~" + clock_text(left_) + " left";
  if (style_ == ProgressStyle::Lines) {
    std::fprintf(stderr, "mmbench: %2.0f%% %s, %s elapsed, %s\n", 100.0 * share, what.c_str(),
                 clock_text(elapsed).c_str(), left.c_str());
  } else {
    std::fprintf(stderr, "\r\033[K%2.0f%% %s  %s elapsed, %s", 100.0 * share, what.c_str(),
                 clock_text(elapsed).c_str(), left.c_str());
    drawn_ = true;
  }
  std::fflush(stderr);
}

}  // namespace mmbench
