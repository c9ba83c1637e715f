// What the host gives this process: its CPUs and its clock.
#pragma once

#include <string>

namespace mmbench {

// CPUs this process may run on (its affinity mask), at least 1.
int usable_cpus();

// Whether a team of `threads` has more threads than the `cpus` (0: unknown).
bool oversubscribed(int threads, int cpus);

// The local time now, formatted by strftime with `format`.
std::string local_time(const char* format);

}  // namespace mmbench
