/*
 * Looks for the job's end time first in the environment and then through a squeue child process,
 * with 0 standing for every failure, and formats epoch seconds as local time.
 */
#include "system/job.hpp"

#include <cstdlib>
#include <ctime>

#include "system/process.hpp"

namespace mmbench {

namespace {

// squeue's end time, "YYYY-MM-DDTHH:MM:SS" in local time, in seconds since
// the epoch; 0 for anything else ("Unknown", "N/A", nothing).
double parse_end(const std::string& text) {
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return 0.0;
  // With -1 mktime works out itself whether daylight saving time applies; the 0 left by tm{} would
  // claim standard time and could shift a summer end time by an hour.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t < 0 ? 0.0 : static_cast<double>(t);
}

}  // namespace

double job_end_time() {
  if (const char* end = std::getenv("SLURM_JOB_END_TIME")) {
    char* stop = nullptr;
    const double seconds = std::strtod(end, &stop);
    // Text without a leading number, or a value of 0, falls through to squeue.
    if (stop != end && seconds > 0.0) return seconds;
  }
  const char* job = std::getenv("SLURM_JOB_ID");
  if (job == nullptr || *job == '\0' || !on_path("squeue")) return 0.0;
  const RunOutcome outcome =
      run_process({"squeue", "-h", "-j", job, "-o", "%e"}, current_environment(), 10.0);
  return outcome.succeeded() ? parse_end(outcome.out) : 0.0;
}

std::string clock_of_day(double epoch_seconds) {
  const std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

}  // namespace mmbench
