/*
 * Measures the peak rate with the located probe and keeps it in the settings, then can probe again
 * once results exist. A probe that is off, missing or failing yields a JSON record with the reason
 * instead of an error.
 */
#include <iostream>

#include "commands/run_command.hpp"
#include "results/writers.hpp"

namespace mmbench {

nlohmann::ordered_json measure_peak_if_found(const Located& probe, SweepSettings& settings) {
  if (probe.path.empty()) {
    const std::string reason = probe.tried.empty()
                                   ? "--peak off"
                                   : std::string(kPeakExecutable) + " not found (looked for " +
                                         probe.tried + "); it is built with the programs";
    return {{"used", false}, {"reason", reason}};
  }
  std::string problem;
  settings.peak = measure_peak(probe.path, settings.usable_cpus, settings, &problem);
  if (settings.peak) return peak_to_json(*settings.peak);
  std::cerr << "mmbench: note: no peak rate: " << problem << "\n";
  return {{"used", false}, {"reason", problem}};
}

void probe_again(const Located& probe, const SweepSettings& settings, Results& results,
                 nlohmann::ordered_json& record) {
  if (!results.peak) return;
  std::string problem;
  const auto again = measure_peak(probe.path, settings.usable_cpus, settings, &problem);
  if (!again) return;
  // The higher rate replaces the first, and shares and record are then derived from it together; a
  // failed second probe has already returned, leaving all three as they were.
  results.peak = higher_peak(*results.peak, *again);
  set_peak_shares(results.configs, *results.peak);
  record = peak_to_json(*results.peak);
}

}  // namespace mmbench
