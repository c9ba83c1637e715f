/*
 * Takes snapshots of cumulative kernel counters for a set of CPUs and turns the difference between
 * two into the time that other work and the hypervisor took. interference_between subtracts two
 * read_cpu_clock snapshots and the run's own CPU time; is_disturbed and disturbance_text then
 * judge and word the result by one threshold. Waits that a run reported itself travel in the same
 * Interference but are judged separately. machine_record applies the same steps to a whole sweep,
 * starting from what watch_machine stored. Counters that could not be read leave `known` false,
 * and no share is judged from them.
 */
#include "execute/interference.hpp"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mmbench {

namespace {

// The root cpuacct group's usage per CPU, in nanoseconds, where cgroup v1
// mounts it.
constexpr const char* kCpuacctFiles[] = {"/sys/fs/cgroup/cpuacct/cpuacct.usage_percpu",
                                         "/sys/fs/cgroup/cpu,cpuacct/cpuacct.usage_percpu"};

// A file that cannot be opened gives "", which the parsers here take as no data.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether /proc/self/cgroup puts this process in the root of the cpuacct
// hierarchy, whose counters then hold every task of the machine; inside a
// container's group they would hold the container's alone.
bool in_root_cpuacct() {
  std::istringstream in(file_text("/proc/self/cgroup"));
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    const std::size_t second = line.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) continue;
    // The added commas make the search match whole names: "4:cpu,cpuacct:/" gives ",cpu,cpuacct,",
    // which matches, and the path after the second colon is "/". A cgroup v2 line, "0::/", gives
    // ",," and does not.
    const std::string controllers = "," + line.substr(colon + 1, second - colon - 1) + ",";
    if (controllers.find(",cpuacct,") != std::string::npos) return line.substr(second + 1) == "/";
  }
  return false;
}

// The root group's per-CPU usage in seconds, indexed by CPU; empty when it
// cannot be read or does not hold every task.
std::vector<double> cpuacct_seconds() {
  // Looked up once per process, so a later move to another cgroup goes unnoticed.
  static const bool usable = in_root_cpuacct();
  if (!usable) return {};
  for (const char* path : kCpuacctFiles) {
    std::istringstream in(file_text(path));
    std::vector<double> seconds;
    for (unsigned long long ns = 0; in >> ns;) seconds.push_back(1e-9 * static_cast<double>(ns));
    // A missing file leaves the vector empty, and the next mount path is tried.
    if (!seconds.empty()) return seconds;
  }
  return {};
}

// From /proc/stat, for each of `cpus`: busy (user, nice, system, irq,
// softirq) and steal seconds; `busy` false leaves busy out.
CpuClock proc_stat_clock(const std::vector<int>& cpus, bool busy) {
  static const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  CpuClock clock;
  std::istringstream in(file_text("/proc/stat"));
  std::size_t found = 0;
  for (std::string line; std::getline(in, line);) {
    int cpu = -1;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    // Nine conversions are the CPU number and eight counters up to steal; a line with fewer is
    // skipped.
    if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user,
                    &nice, &system, &idle, &iowait, &irq, &softirq, &steal) < 9)
      continue;
    if (std::find(cpus.begin(), cpus.end(), cpu) == cpus.end()) continue;
    ++found;
    if (busy) clock.busy += tick * static_cast<double>(user + nice + system + irq + softirq);
    clock.steal += tick * static_cast<double>(steal);
  }
  // Known only if each requested CPU had its line. One that is absent, or listed twice in `cpus`,
  // makes the whole reading unknown instead of giving a sum over fewer CPUs than the capacity
  // assumes.
  clock.known = found == cpus.size() && found > 0;
  return clock;
}

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

double cpu_seconds_of(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Rounded to a whole percent for display only: 0.104 passes the threshold of 0.1 yet prints as
// "10%".
std::string percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", 100.0 * share);
  return text;
}

std::string cpus_named(const std::vector<int>& cpus) {
  return (cpus.size() == 1 ? "CPU " : "CPUs ") + cpu_list_text(cpus);
}

// Each processor's "cpu MHz" in /proc/cpuinfo, by its number: what x86
// guests show where the kernel has no cpufreq driver.
std::vector<std::pair<int, double>> cpuinfo_mhz() {
  std::vector<std::pair<int, double>> mhz;
  std::istringstream in(file_text("/proc/cpuinfo"));
  int processor = -1;
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (line.rfind("processor", 0) == 0) processor = std::atoi(line.c_str() + colon + 1);
    // The MHz line carries no CPU number, so it belongs to the last "processor" line read; before
    // any such line it is ignored.
    if (line.rfind("cpu MHz", 0) == 0 && processor >= 0)
      mhz.emplace_back(processor, std::strtod(line.c_str() + colon + 1, nullptr));
  }
  return mhz;
}

// The first line of a sysfs file, or "" when it has none.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

CpuClock read_cpu_clock(const std::vector<int>& cpus) {
  const std::vector<double> usage = cpuacct_seconds();
  // One source serves all the CPUs: if the usage list lacks even one of them, busy time for the
  // whole set comes from /proc/stat. Steal and `known` come from /proc/stat either way.
  const bool from_cpuacct =
      !usage.empty() && std::all_of(cpus.begin(), cpus.end(), [&usage](int c) {
        return c >= 0 && static_cast<std::size_t>(c) < usage.size();
      });
  CpuClock clock = proc_stat_clock(cpus, !from_cpuacct);
  if (from_cpuacct) {
    for (const int c : cpus) clock.busy += usage[static_cast<std::size_t>(c)];
  }
  return clock;
}

// Leaves out child processes: Executor::run adds the run's time from outcome.cpu_seconds.
double own_cpu_seconds() { return cpu_seconds_of(RUSAGE_SELF); }

// Adds seconds, not shares, so longer runs weigh more: 1 s of 10 and 6 s of 20 make 7 of 30, or
// 23%. Waits are added before the check of `known` because they do not depend on the counters.
Interference& Interference::operator+=(const Interference& more) {
  if (more.wait_known) {
    waited += more.waited;
    thread_time += more.thread_time;
    wait_known = true;
    wait_judged = more.wait_judged;
  }
  if (!more.known) return *this;
  other += more.other;
  steal += more.steal;
  capacity += more.capacity;
  known = true;
  return *this;
}

Interference interference_between(const CpuClock& before, const CpuClock& after,
                                  double own_seconds, double wall, std::size_t cpus) {
  Interference i;
  if (!before.known || !after.known || cpus == 0) return i;
  i.known = true;
  // Clamped at zero because the run's own time and the CPU counters are separate measurements and
  // can disagree slightly. With busy up 13 s, 10 s of it the run's own, other work took 3 s; over
  // 5 s on 4 CPUs the capacity is 20 s, a share of 15%.
  i.other = std::max(0.0, after.busy - before.busy - own_seconds);
  i.steal = std::max(0.0, after.steal - before.steal);
  i.capacity = wall * static_cast<double>(cpus);
  return i;
}

namespace {

// A wait of 1 s against a thread_time of 8 s (4 s for a team of 2) is 12.5% and counts; exactly
// the threshold does not.
bool waited_too_long(const Interference& i) {
  return i.wait_known && i.wait_judged && i.thread_time > 0.0 &&
         i.waited > kDisturbedShare * i.thread_time;
}

}  // namespace

bool is_disturbed(const Interference& i) {
  return (i.known && i.capacity > 0.0 &&
          (i.other > kDisturbedShare * i.capacity || i.steal > kDisturbedShare * i.capacity)) ||
         waited_too_long(i);
}

std::string cpu_list_text(const std::vector<int>& cpus) {
  std::vector<int> sorted = cpus;
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  // Each pass writes one stretch of consecutive numbers, i to j in the sorted copy: {5,0,4,2}
  // becomes "0,2,4-5".
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::to_string(sorted[i]);
    if (j > i) text += "-" + std::to_string(sorted[j]);
    i = j + 1;
  }
  return text;
}

std::string disturbance_text(const Interference& i, const std::vector<int>& cpus) {
  if (!is_disturbed(i)) return "";
  std::string text;
  if (i.known && i.other > kDisturbedShare * i.capacity)
    text = cpus_named(cpus) + " busy with other work " + percent(i.other / i.capacity) +
           " of the time";
  // Each clause repeats its own test from is_disturbed, so only the causes that passed the
  // threshold are named; a change to one place needs the other.
  if (i.known && i.steal > kDisturbedShare * i.capacity) {
    text += (text.empty() ? "" : ", and ") + std::string("the hypervisor took ") +
            percent(i.steal / i.capacity) + " of the time of " + cpus_named(cpus);
  }
  if (waited_too_long(i)) {
    text += (text.empty() ? "" : ", and ") + std::string("its threads waited for a CPU ") +
            percent(i.waited / i.thread_time) + " of the product's time";
  }
  return text;
}

nlohmann::ordered_json machine_state(const std::vector<int>& cpus) {
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  double load[3] = {0.0, 0.0, 0.0};
  if (getloadavg(load, 3) == 3) state["load_average"] = {load[0], load[1], load[2]};
  nlohmann::ordered_json mhz = nlohmann::ordered_json::object();
  nlohmann::ordered_json governors = nlohmann::ordered_json::object();
  const std::vector<std::pair<int, double>> shown = cpuinfo_mhz();
  for (const int c : cpus) {
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(c) + "/cpufreq/";
    const std::string khz = first_line(dir + "scaling_cur_freq");
    if (!khz.empty()) {
      // The sysfs value is in kHz, so 2400123 is recorded as 2400 MHz. A CPU found neither here
      // nor in /proc/cpuinfo gets no entry.
      mhz[std::to_string(c)] = std::round(std::strtod(khz.c_str(), nullptr) / 1e3);
    } else {
      for (const auto& [processor, value] : shown) {
        if (processor == c) mhz[std::to_string(c)] = std::round(value);
      }
    }
    const std::string governor = first_line(dir + "scaling_governor");
    if (!governor.empty()) governors[std::to_string(c)] = governor;
  }
  state["frequency_mhz"] = mhz;
  state["governor"] = governors;
  const CpuClock clock = read_cpu_clock(cpus);
  if (clock.known) {
    state["cpus_busy_s"] = clock.busy;
    state["cpus_steal_s"] = clock.steal;
  }
  return state;
}

MachineWatch watch_machine(const std::vector<int>& cpus) {
  MachineWatch watch;
  watch.cpus = cpus;
  watch.before = machine_state(cpus);
  // Own time, counters and start are read after machine_state, so the cost of gathering that state
  // falls outside the watched span.
  watch.own = cpu_seconds_of(RUSAGE_SELF) + cpu_seconds_of(RUSAGE_CHILDREN);
  watch.clock = read_cpu_clock(cpus);
  watch.start = monotonic_seconds();
  return watch;
}

nlohmann::ordered_json machine_record(const MachineWatch& watch, bool shares) {
  // The closing readings come before the "after" state is gathered, for the same reason as in
  // watch_machine.
  const CpuClock now = read_cpu_clock(watch.cpus);
  const double wall = monotonic_seconds() - watch.start;
  // RUSAGE_CHILDREN covers only children already waited for; one still running would have its time
  // counted as other work.
  const double own = cpu_seconds_of(RUSAGE_SELF) + cpu_seconds_of(RUSAGE_CHILDREN) - watch.own;
  const Interference seen = interference_between(watch.clock, now, own, wall, watch.cpus.size());
  nlohmann::ordered_json record = {{"cpus", cpu_list_text(watch.cpus)},
                                   {"before", watch.before},
                                   {"after", machine_state(watch.cpus)}};
  // Without readable counters or a positive capacity there is nothing to divide by, so the record
  // keeps only the CPUs and the two states.
  if (!shares || !seen.known || seen.capacity <= 0.0) return record;
  record["other_work_share"] = seen.other / seen.capacity;
  record["steal_share"] = seen.steal / seen.capacity;
  record["busy"] = is_disturbed(seen);
  if (is_disturbed(seen)) record["cause"] = disturbance_text(seen, watch.cpus);
  return record;
}

}  // namespace mmbench
