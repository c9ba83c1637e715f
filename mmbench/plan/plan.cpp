#include "plan/plan.hpp"

#include <algorithm>
#include <set>
#include <tuple>

namespace mmbench {

std::string describe(const RunConfig& c) {
  std::string s = c.program->name + " n=" + std::to_string(c.size);
  if (c.program->uses_blocks) s += " nb=" + std::to_string(c.numblocks);
  if (c.processes > 0) s += " p=" + std::to_string(c.processes);
  return s + " t=" + std::to_string(c.threads);
}

std::vector<std::string> program_arguments(const RunConfig& c, const std::string& dump_path) {
  std::vector<std::string> args{std::to_string(c.size)};
  if (c.program->uses_blocks) args.push_back(std::to_string(c.numblocks));
  if (!dump_path.empty()) args.push_back(dump_path);
  return args;
}

Plan make_plan(const SweepRequest& request) {
  Plan plan;
  std::set<std::pair<int, int>> reported_skips;
  std::set<std::tuple<const ProgramInfo*, int, int, int>> checked;
  for (const ProgramInfo* program : request.programs) {
    const std::vector<int> no_blocks{0};
    const std::vector<int>& block_counts = program->uses_blocks ? request.numblocks : no_blocks;
    for (const int size : request.sizes) {
      for (const int nb : block_counts) {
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
          const RunConfig config{program, size, nb, shape.threads, shape.processes};
          plan.measured.push_back(config);
          if (request.validate == ValidateMode::Full) {
            plan.checks.push_back(config);
          } else if (request.validate == ValidateMode::Check &&
                     checked.insert({program, nb, shape.threads, shape.processes}).second) {
            // No larger than the programs accept: a block count divides a
            // measured size, so a multiple of it always fits.
            const int unit = nb == 0 ? 1 : nb;
            const int check_size =
                std::min((request.check_size + unit - 1) / unit * unit, kLargestSize / unit * unit);
            plan.checks.push_back({program, check_size, nb, shape.threads, shape.processes});
          }
        }
      }
    }
  }
  if (request.reference) {
    for (const int size : request.sizes) {
      for (const int threads : request.threads)
        plan.references.push_back({&reference_program(), size, 0, threads});
    }
  }
  if (request.distributed_reference) {
    for (const int size : request.sizes) {
      for (const RankShape& shape : request.ranks)
        plan.references.push_back(
            {&distributed_reference_program(), size, 0, shape.threads, shape.processes});
    }
  }
  return plan;
}

std::vector<int> default_threads(int cpus) {
  std::vector<int> threads;
  for (int t = 1; t < cpus; t *= 2) threads.push_back(t);
  threads.push_back(cpus < 1 ? 1 : cpus);
  return threads;
}

}  // namespace mmbench
