// Whether a run had its CPUs to itself: the time other work ran on them
// while it ran, and the time the hypervisor took from them, read from the
// kernel's per-CPU counters against the run's own CPU time.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace mmbench {

// Cumulative seconds of a set of CPUs since boot, all tasks together.
struct CpuClock {
  double busy = 0.0;   // some task (or an interrupt) ran on them
  double steal = 0.0;  // the hypervisor ran something else on them
  bool known = false;  // the counters could be read
};

// The counters of `cpus` now: busy time from the root cpuacct group's
// per-CPU usage (nanoseconds) when mmbench's group is the root, else from
// /proc/stat (its clock ticks); steal time from /proc/stat.
CpuClock read_cpu_clock(const std::vector<int>& cpus);

// This process's own user and system time, in seconds.
double own_cpu_seconds();

// What other work took of a run's CPUs, in seconds of CPU time.
struct Interference {
  double other = 0.0;     // busy time beyond the run's own
  double steal = 0.0;     // taken by the hypervisor
  double capacity = 0.0;  // the run's wall time times its CPUs
  bool known = false;
  // The seconds its threads waited, runnable, for a CPU during the product,
  // and the product's span times its team, as the run said (kThreadWaitLine).
  double waited = 0.0;
  double thread_time = 0.0;
  bool wait_known = false;
  // Whether a wait can only be other work's: a team bound one thread to a
  // CPU, no larger than its CPUs. A larger team waits for itself, and a
  // library's own threads may share a CPU while another idles.
  bool wait_judged = false;

  Interference& operator+=(const Interference& more);
};

// Between two readings of the run's `cpus` around a run of `wall` seconds
// whose own processes (mmbench among them) used `own_seconds`.
Interference interference_between(const CpuClock& before, const CpuClock& after,
                                  double own_seconds, double wall, std::size_t cpus);

// A run is disturbed when other work or the hypervisor took more than this
// share of its CPUs' time. Measured on 2 CPUs of a 15-CPU guest (see
// docs/design.md): on idle CPUs 99% of the runs read below 7%, and a busy
// loop on one of two CPUs takes about half.
constexpr double kDisturbedShare = 0.1;

// Also disturbed: a run whose threads, where wait_judged, waited more than
// kDisturbedShare of their time in the product. Measured on 2 CPUs of the
// 15-CPU guest (docs/design.md): idle, 240 runs of rowsweep, tilegrid and
// tilepack at 256-480 waited a median of 0.1-0.8% (one run 12%, the next
// 5.3%); a busy loop on one of the two CPUs, teams of 2 a median of 21-46%;
// one on each, a median of 49-80% (the least 44%).
bool is_disturbed(const Interference& i);

// "0-1", "3", "0,2,4-7".
std::string cpu_list_text(const std::vector<int>& cpus);

// What took the CPUs, for a row's notes and the summary: "CPUs 0-1 busy
// with other work 48% of the time", "the hypervisor took 12% of CPU 3's
// time" and/or "its threads waited for a CPU 45% of the product's time";
// empty when none passes kDisturbedShare.
std::string disturbance_text(const Interference& i, const std::vector<int>& cpus);

// The machine now, for the record before and after a sweep: the load
// average, the CPUs' frequency and governor where the kernel shows them,
// and the counters of `cpus`.
nlohmann::ordered_json machine_state(const std::vector<int>& cpus);

// The machine watched over a whole sweep on `cpus`, from watch_machine()
// at its start.
struct MachineWatch {
  std::vector<int> cpus;
  nlohmann::ordered_json before;
  CpuClock clock;
  double own = 0.0;  // this process's time and its reaped children's
  double start = 0.0;
};

MachineWatch watch_machine(const std::vector<int>& cpus);

// The record of the sweep watched since `watch`: `cpus`, the state
// `before` and `after` and, with `shares`, the shares of the CPUs' time
// that other work and the hypervisor took, and `busy` when either passed
// kDisturbedShare, with its `cause` (disturbance_text).
nlohmann::ordered_json machine_record(const MachineWatch& watch, bool shares);

}  // namespace mmbench
