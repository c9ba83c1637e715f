// The environment of one benchmark run: the OpenMP controls of its team,
// over what mmbench inherited, and what its program asks for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "plan/programs.hpp"

namespace mmbench {

enum class Bind { Close, Spread, None };

struct RunEnvironment {
  std::vector<std::string> entries;  // NAME=value, ready for exec
  std::vector<std::string> removed;  // inherited variables that were dropped
};

// The inherited environment `base` (NAME=value entries) with the OpenMP
// controls for a team of `threads` set, REPORT_THREAD_WAIT=1 (the programs'
// wait for a CPU, kThreadWaitLine), and inherited affinity lists removed.
RunEnvironment run_environment(const std::vector<std::string>& base, int threads, Bind bind);

// The variables run_environment sets, for the record of a sweep.
std::map<std::string, std::string> controls_set(int threads, Bind bind);

// run_environment for a run of `program`: without the inherited variables
// it unsets, with its team_variable set to `threads`, and its own
// environment, then `config` (a configuration's variables, NAME=value),
// over the entries of the same names.
RunEnvironment program_environment(const std::vector<std::string>& base, int threads, Bind bind,
                                   const ProgramInfo& program,
                                   const std::vector<std::string>& config = {});

// program_environment of `library` (reference_program() by default), whose
// `removed` the record of a sweep lists.
RunEnvironment reference_environment(const std::vector<std::string>& base, int threads, Bind bind,
                                     const ProgramInfo& library = reference_program());

}  // namespace mmbench
