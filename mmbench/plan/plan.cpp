/*
 * Expands a sweep request into the flat lists of runs to measure, check and use as references, and
 * turns each configuration into its label, environment variables and arguments. The plan nests
 * program, size, block count, team or rank shape, then variant, and that nesting fixes the order
 * of the runs. Block count 0 means a program without blocks, and process count 0 one that is not
 * distributed; the label omits both. Reference runs are planned after the programs and get no
 * checks.
 */
#include "plan/plan.hpp"

#include <algorithm>
#include <set>
#include <tuple>

namespace mmbench {

std::string describe(const RunConfig& c) {
  std::string s = c.program->name + " n=" + std::to_string(c.size);
  if (c.program->uses_blocks) s += " nb=" + std::to_string(c.numblocks);
  if (c.processes > 0) s += " p=" + std::to_string(c.processes);
  s += " t=" + std::to_string(c.threads);
  for (const std::string& word : variant_words(c)) s += " " + word;
  return s;
}

// Only what sets a variant apart is named: with path variable P, a forced "P=x" gives "x", and a
// call equal to the program's own gives nothing.
std::vector<std::string> variant_words(const RunConfig& c) {
  std::vector<std::string> words;
  const std::string& path = c.program->path_variable;
  if (!path.empty() && c.forced.rfind(path + "=", 0) == 0)
    words.push_back(c.forced.substr(path.size() + 1));
  if (!c.call.empty() && c.call != c.program->own_call) words.push_back(c.call);
  return words;
}

// Unlike the label, this also passes on the program's own call when it is set.
std::vector<std::string> config_variables(const RunConfig& c) {
  std::vector<std::string> vars;
  if (!c.call.empty()) vars.push_back(c.program->call_variable + "=" + c.call);
  if (!c.forced.empty()) vars.push_back(c.forced);
  return vars;
}

// Arguments are positional, so the order of size, block count and dump path must match what the
// programs read.
std::vector<std::string> program_arguments(const RunConfig& c, const std::string& dump_path) {
  std::vector<std::string> args{std::to_string(c.size)};
  if (c.program->uses_blocks) args.push_back(std::to_string(c.numblocks));
  if (!dump_path.empty()) args.push_back(dump_path);
  return args;
}

namespace {

// The (call, forced kernel) pairs `program` runs in: one per kernel path
// and timed call the request names that the program can take, in that
// order; its own call and kernel otherwise.
std::vector<std::pair<std::string, std::string>> variants(const ProgramInfo& program,
                                                          const SweepRequest& request) {
  std::vector<std::string> forced{""};
  // Compared by address, so the request must point at the very object blis_program() returns.
  // Paths in the request replace this value if the program has a path variable.
  if (&program == &blis_program()) forced = {request.blis_forced};
  if (!program.path_variable.empty() && !request.paths.empty()) {
    forced.clear();
    for (const std::string& path : request.paths)
      forced.push_back(program.path_variable + "=" + path);
  }
  std::vector<std::string> calls{""};
  if (!program.call_variable.empty())
    calls = request.calls.empty() ? std::vector<std::string>{program.own_call} : request.calls;
  std::vector<std::pair<std::string, std::string>> all;
  // The kernel is the outer loop: paths A, B and calls x, y give (x, A), (y, A), (x, B), (y, B).
  for (const std::string& f : forced) {
    for (const std::string& call : calls) all.emplace_back(call, f);
  }
  return all;
}

}  // namespace

Plan make_plan(const SweepRequest& request) {
  Plan plan;
  // Several programs can meet the same unfitting pair; the set keeps the message to one.
  std::set<std::pair<int, int>> reported_skips;
  // The key leaves out the size, so in Check mode a combination is checked once however many sizes
  // are measured.
  std::set<std::tuple<const ProgramInfo*, int, int, int, std::string, std::string>> checked;
  for (const ProgramInfo* program : request.programs) {
    // A single 0 lets the block loop run once for programs without blocks.
    const std::vector<int> no_blocks{0};
    const std::vector<int>& block_counts = program->uses_blocks ? request.numblocks : no_blocks;
    for (const int size : request.sizes) {
      for (const int nb : block_counts) {
        // Testing for 0 first avoids a division by zero. Size 1000 with 3 blocks leaves 1 over and
        // is skipped, so it gets neither a run nor a check.
        if (nb != 0 && size % nb != 0) {
          if (reported_skips.insert({nb, size}).second) {
            plan.skipped.push_back("numblocks " + std::to_string(nb) + " does not divide size " +
                                   std::to_string(size));
          }
          continue;
        }
        std::vector<RankShape> shapes;
        if (program->distributed) {
          shapes = request.ranks;
        } else {
          for (const int threads : request.threads) shapes.push_back({0, threads});
        }
        for (const RankShape& shape : shapes) {
          for (const auto& [call, forced] : variants(*program, request)) {
            const RunConfig config{program, size, nb, shape.threads, shape.processes, call, forced};
            plan.measured.push_back(config);
            if (request.validate == ValidateMode::Full) {
              plan.checks.push_back(config);
            } else if (request.validate == ValidateMode::Check &&
                       checked.insert({program, nb, shape.threads, shape.processes, call, forced})
                           .second) {
              // No larger than the programs accept: a block count divides a
              // measured size, so a multiple of it always fits.
              const int unit = nb == 0 ? 1 : nb;
              // Rounds the check size up to a multiple of the block count: 100 with 8 blocks gives
              // 107 / 8 = 13, times 8 = 104. Without blocks the unit is 1 and the size stays as
              // requested, up to the largest allowed.
              const int check_size = std::min((request.check_size + unit - 1) / unit * unit,
                                              kLargestSize / unit * unit);
              RunConfig check = config;
              check.size = check_size;
              plan.checks.push_back(check);
            }
          }
        }
      }
    }
  }
  for (const ProgramInfo* library : library_programs()) {
    // The reference program follows its own switch; every other library follows the `blis` one.
    if (library == &reference_program() ? !request.reference : !request.blis) continue;
    for (const int size : request.sizes) {
      for (const int threads : request.threads) {
        for (const auto& [call, forced] : variants(*library, request))
          plan.references.push_back({library, size, 0, threads, 0, call, forced});
      }
    }
  }
  if (request.distributed_reference) {
    // Sized by rank shapes instead of plain thread counts, and planned without variants.
    for (const int size : request.sizes) {
      for (const RankShape& shape : request.ranks)
        plan.references.push_back(
            {&distributed_reference_program(), size, 0, shape.threads, shape.processes});
    }
  }
  return plan;
}

// Powers of two below the CPU count, then the count itself: 6 gives 1, 2, 4, 6 and 8 gives 1, 2,
// 4, 8. The loop stops short of `cpus` so that it is not listed twice; zero or less gives just 1.
std::vector<int> default_threads(int cpus) {
  std::vector<int> threads;
  for (int t = 1; t < cpus; t *= 2) threads.push_back(t);
  threads.push_back(cpus < 1 ? 1 : cpus);
  return threads;
}

}  // namespace mmbench
