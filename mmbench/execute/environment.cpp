/*
 * Builds the list of NAME=value strings a timed program runs with, from an inherited list, a
 * thread count and a binding. Later layers replace earlier ones by name: inherited entries, the
 * OpenMP controls, then the program's own settings, then the configuration's. Entries taken out by
 * an affinity or unset rule are kept in `removed`, so a caller can tell what was dropped.
 */
#include "execute/environment.hpp"

#include <algorithm>

namespace mmbench {

namespace {

const char* const kControlled[] = {"OMP_NUM_THREADS", "OMP_PROC_BIND", "OMP_PLACES", "OMP_DYNAMIC"};
// Runtime-specific ways to pin threads, which could contradict the binding asked for.
const char* const kAffinityLists[] = {"GOMP_CPU_AFFINITY", "KMP_AFFINITY"};

// An entry without '=' is its own name, since substr then takes the whole string.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// `entry` over those of `env` with its name, which it replaces.
void set_over(std::vector<std::string>& env, const std::string& entry) {
  const std::string name = name_of(entry);
  env.erase(std::remove_if(env.begin(), env.end(),
                           [&name](const std::string& e) { return name_of(e) == name; }),
            env.end());
  env.push_back(entry);
}

}  // namespace

std::map<std::string, std::string> controls_set(int threads, Bind bind) {
  std::map<std::string, std::string> vars{{"OMP_NUM_THREADS", std::to_string(threads)},
                                          {"OMP_DYNAMIC", "false"},
                                          {"REPORT_THREAD_WAIT", "1"}};
  switch (bind) {
    case Bind::Close:
      vars["OMP_PROC_BIND"] = "close";
      vars["OMP_PLACES"] = "cores";
      break;
    case Bind::Spread:
      vars["OMP_PROC_BIND"] = "spread";
      vars["OMP_PLACES"] = "cores";
      break;
    case Bind::None:
      // No OMP_PLACES here, and an inherited one is still dropped by run_environment.
      vars["OMP_PROC_BIND"] = "false";
      break;
  }
  return vars;
}

RunEnvironment run_environment(const std::vector<std::string>& base, int threads, Bind bind) {
  RunEnvironment env;
  for (const std::string& entry : base) {
    const std::string name = name_of(entry);
    auto is = [&name](const char* n) { return name == n; };
    if (std::any_of(std::begin(kAffinityLists), std::end(kAffinityLists), is)) {
      env.removed.push_back(entry);
    } else if (std::none_of(std::begin(kControlled), std::end(kControlled), is)) {
      // Inherited controls reach neither list: they are replaced, not reported as removed.
      env.entries.push_back(entry);
    }
  }
  for (const auto& [name, value] : controls_set(threads, bind))
    env.entries.push_back(name + "=" + value);
  return env;
}

RunEnvironment program_environment(const std::vector<std::string>& base, int threads, Bind bind,
                                   const ProgramInfo& program,
                                   const std::vector<std::string>& config) {
  RunEnvironment env = run_environment(base, threads, bind);
  std::vector<std::string> kept;
  for (std::string& entry : env.entries) {
    const auto& unset = program.unset;
    // Decided before the move below, which empties the entry. The controls are subject to `unset`
    // too.
    const bool drop = std::find(unset.begin(), unset.end(), name_of(entry)) != unset.end();
    (drop ? env.removed : kept).push_back(std::move(entry));
  }
  env.entries = std::move(kept);
  // These follow the unset pass, so they can bring back a name it dropped. The last wins: with 4
  // threads, a `config` entry OMP_NUM_THREADS=2 leaves 2.
  if (!program.team_variable.empty())
    set_over(env.entries, program.team_variable + "=" + std::to_string(threads));
  for (const std::string& entry : program.environment) set_over(env.entries, entry);
  for (const std::string& entry : config) set_over(env.entries, entry);
  return env;
}

RunEnvironment reference_environment(const std::vector<std::string>& base, int threads, Bind bind,
                                     const ProgramInfo& library) {
  return program_environment(base, threads, bind, library);
}

}  // namespace mmbench
