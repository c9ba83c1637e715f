/*
 * Finds out from /proc which CPUs the processes of a run may use and whether there are too few of
 * them. process_cpus walks the process tree from a root and collects one CPU list per process with
 * the wanted executable; shared_cores then judges those lists together. A /proc entry that cannot
 * be read gives an empty result rather than an error, so a process that ends during the walk just
 * drops out.
 */
#include "execute/placement.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace mmbench {

namespace {

// The children of every thread of `pid`.
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  std::ifstream list(task + std::to_string(pid) + "/children");
  for (int child = 0; list >> child;) children.push_back(child);
  return children;
}

std::string executable_of(int pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink writes no terminating zero, so its count sets the length. A failure gives "", which
  // matches no absolute path.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

std::vector<int> allowed_cpus(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = "Cpus_allowed_list:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t start = line.find_first_not_of(" \t", key.size());
    return start == std::string::npos ? std::vector<int>{} : parse_cpu_list(line.substr(start));
  }
  return {};
}

}  // namespace

// Each item between commas is a number or a range; "0-2,8" gives 0, 1, 2, 8. One bad item empties
// the whole result instead of leaving a partial list.
std::vector<int> parse_cpu_list(const std::string& text) {
  std::set<int> cpus;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    const std::size_t dash = item.find('-');
    const std::string first = item.substr(0, dash);
    // Without a dash the item is a range of one: "8" runs from 8 to 8.
    const std::string last = dash == std::string::npos ? first : item.substr(dash + 1);
    auto number = [](const std::string& s) {
      // At most six digits, so atoi cannot overflow and a range stays under a million entries.
      // Signs and blanks are refused too.
      return !s.empty() && s.size() < 7 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!number(first) || !number(last)) return {};
    const int from = std::atoi(first.c_str());
    const int to = std::atoi(last.c_str());
    if (to < from) return {};
    for (int cpu = from; cpu <= to; ++cpu) cpus.insert(cpu);
  }
  // The set has sorted the CPUs and merged overlapping ranges.
  return {cpus.begin(), cpus.end()};
}

std::vector<std::vector<int>> process_cpus(int root, const std::string& executable) {
  std::vector<std::vector<int>> found;
  std::vector<int> pending{root};
  std::set<int> seen;
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    // A pid already visited is skipped, so no process is counted twice and the walk ends.
    if (!seen.insert(pid).second) continue;
    if (executable_of(pid) == executable) {
      std::vector<int> cpus = allowed_cpus(pid);
      if (!cpus.empty()) found.push_back(std::move(cpus));
    }
    // Children are followed whatever the parent runs, since a launcher or shell may stand between
    // the root and the programs.
    for (const int child : children_of(pid)) pending.push_back(child);
  }
  return found;
}

std::string shared_cores(const std::vector<std::vector<int>>& cpus) {
  std::set<int> all;
  for (const std::vector<int>& list : cpus) all.insert(list.begin(), list.end());
  // Only the counts are compared. Four lists of just CPU 0 make 1 CPU for 4 processes and are
  // reported; four lists that each hold 0-3 make 4 for 4 and are not.
  if (cpus.size() < 2 || all.size() >= cpus.size()) return "";
  std::string names;
  for (const int cpu : all) names += (names.empty() ? "" : ",") + std::to_string(cpu);
  return "its " + std::to_string(cpus.size()) + " processes were bound to " +
         std::to_string(all.size()) + (all.size() == 1 ? " CPU" : " CPUs") + " (" + names +
         "), so they shared cores: the rank launcher must bind each process to cores of its own";
}

}  // namespace mmbench
