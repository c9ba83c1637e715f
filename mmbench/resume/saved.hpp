// What a stopped sweep leaves in its folder for `mmbench run --resume`
// (resume.json beside its partial results): the arguments it was given,
// what it ran (the digest of each binary, the runs of its plan) and how far
// every check run and configuration got; and the checks that a resumed sweep
// has the same plan, binaries and machine.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plan/plan.hpp"
#include "sweep/sweep_state.hpp"

namespace mmbench {

inline constexpr const char* kSavedSweepFile = "resume.json";

struct SavedSweep {
  std::vector<std::string> arguments;  // of `run`, as typed
  std::string command_line;            // as typed, for the record
  std::string workdir;                 // where it ran, for the arguments' relative paths
  std::string started;                 // local time of its start, as the record has it
  double seconds = 0.0;                // the sweep's time so far, every part of it
  std::map<std::string, std::string> binaries;  // program (and "mmbench") to SHA-256, hex
  std::vector<std::string> plan;                // plan_runs of its plan
  SweepState state;
};

// SHA-256 of the file at `path`, in hex; throws BadInput when it cannot be read.
std::string file_sha256(const std::string& path);

// The digests of the executables in `program_paths` (by program name) and of
// the running mmbench, as "mmbench"; empty for a file that cannot be read.
std::map<std::string, std::string> binary_digests(
    const std::map<std::string, std::string>& program_paths);

// Every run of `plan`, in the order a sweep makes them: "check " and
// describe() of each check run, then describe() of each configuration and
// reference run.
std::vector<std::string> plan_runs(const Plan& plan);

// Writes folder/resume.json; throws WriteError naming it when it cannot.
void save_sweep(const std::filesystem::path& folder, const SavedSweep& saved);

// Removes folder/resume.json, there or not; throws WriteError when it stays.
void discard_saved_sweep(const std::filesystem::path& folder);

// The saved sweep of a partial results folder. Throws BadInput saying why
// when `folder` is not a results folder, is a finished sweep, or was not
// stopped part way with its state saved.
SavedSweep load_saved_sweep(const std::string& folder);

// The context of the folder's results.json (load_saved_sweep has read it).
nlohmann::ordered_json saved_context(const std::string& folder);

// Throws BadInput naming the first difference between the saved sweep and
// the one about to resume it: the runs of its plan (`plan`, as plan_runs),
// a binary (`digests`, as binary_digests), or the machine (host and CPU of
// the saved record's `context` against `machine`, machine_context()).
void check_same_sweep(const SavedSweep& saved, const std::vector<std::string>& plan,
                      const std::map<std::string, std::string>& digests,
                      const nlohmann::ordered_json& context,
                      const nlohmann::ordered_json& machine);

}  // namespace mmbench
