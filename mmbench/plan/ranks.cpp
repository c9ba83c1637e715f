/*
 * Reads PxT shapes, supplies default ones and writes the rankfile text that binds a shape's
 * processes to CPUs. shape_problem is the gate for text: shape_of relies on it having found both
 * numbers valid, so it has to come first. The comparison with the CPUs at hand is a separate step,
 * refuse_oversized, which parse_ranks does not call.
 */
#include "plan/ranks.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cpu.h"
#include "input/input.hpp"

namespace mmbench {

std::string to_string(const RankShape& shape) {
  return std::to_string(shape.processes) + "x" + std::to_string(shape.threads);
}

namespace {

// The shape an item that shape_problem accepts is.
RankShape shape_of(const std::string& item) {
  const std::size_t x = item.find('x');
  return {parse_int(item.substr(0, x), "processes", 1, 1000000),
          parse_int(item.substr(x + 1), "threads", 1, 1000000)};
}

}  // namespace

std::string shape_problem(const std::string& item) {
  // The split is at the first x, so "2x3x4" is checked as processes "2" and threads "3x4".
  const std::size_t x = item.find('x');
  if (x == std::string::npos) return "'" + item + "' is not PROCESSESxTHREADS, such as 2x4";
  for (const auto& [what, text] : {std::make_pair("processes", item.substr(0, x)),
                                   std::make_pair("threads", item.substr(x + 1))}) {
    const std::string problem = whole_number_problem(text, 1, 1000000);
    if (!problem.empty()) return std::string(what) + " of '" + item + "': " + problem;
  }
  const RankShape shape = shape_of(item);
  // Both factors can be valid and the product still too large: 2000x1000 asks for 2000000 cores.
  // cores() multiplies in 64 bits, since two factors of 1000000 would overflow an int.
  if (shape.cores() > kMostShapeCores)
    return item + " asks for " + std::to_string(shape.cores()) + " cores, above the most of " +
           std::to_string(kMostShapeCores);
  return "";
}

std::vector<RankShape> parse_ranks(const std::vector<std::string>& items) {
  if (items.empty()) throw BadInput("--ranks: the list is empty");
  std::vector<RankShape> shapes;
  for (const std::string& item : items) {
    const std::string problem = shape_problem(item);
    if (!problem.empty()) throw BadInput("--ranks: " + problem);
    const RankShape shape = shape_of(item);
    // The first occurrence keeps its place: 2x3, 1x6, 2x3 becomes 2x3, 1x6.
    if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end()) shapes.push_back(shape);
  }
  return shapes;
}

std::vector<RankShape> default_ranks(int cpus) {
  std::vector<RankShape> shapes;
  for (int p = 1; p <= cpus; ++p) {
    // For 6 CPUs this gives 1x6, 2x3, 3x2 and 6x1.
    if (cpus % p == 0) shapes.push_back({p, cpus / p});
  }
  // Reached for a count of zero or less, so the result is never empty.
  if (shapes.empty()) shapes.push_back({1, 1});
  return shapes;
}

std::vector<int> usable_cpu_list() {
  std::vector<std::int32_t> cpus(static_cast<std::size_t>(usable_cpu_count()));
  // The leading :: selects the global function; the plain name would find this one, which takes no
  // arguments. Its return value becomes the list's length.
  cpus.resize(static_cast<std::size_t>(
      ::usable_cpu_list(cpus.data(), static_cast<std::int32_t>(cpus.size()))));
  return {cpus.begin(), cpus.end()};
}

std::string rankfile_text(const RankShape& shape, const std::vector<int>& cpus) {
  std::string text;
  std::size_t next = 0;
  for (int rank = 0; rank < shape.processes; ++rank) {
    text += "rank " + std::to_string(rank) + "=localhost slot=";
    for (int t = 0; t < shape.threads; ++t) {
      // next carries on across ranks, which keeps their CPUs apart until it wraps: 2x3 over CPUs
      // 0, 2, 4, 6 gives rank 0 "0,2,4" and rank 1 "6,0,2". cpus must not be empty, as its size is
      // the divisor.
      text += (t ? "," : "") + std::to_string(cpus[next++ % cpus.size()]);
    }
    text += "\n";
  }
  return text;
}

void refuse_oversized(const std::vector<RankShape>& shapes, int cpus) {
  for (const RankShape& s : shapes) {
    if (cpus > 0 && s.cores() > cpus)
      throw BadInput("--ranks: " + to_string(s) + " asks for " + std::to_string(s.cores()) +
                     " cores, more than the " + std::to_string(cpus) +
                     " usable CPUs (--ranks-beyond-cpus allows it, for a launcher that spreads "
                     "the processes over several machines)");
  }
}

}  // namespace mmbench
