/*
 * Walks /proc/self/task, takes each thread's run delay from its schedstat, and reduces two such
 * readings to one figure. A reading is whole or unknown: count is filled in only after a walk that
 * met no failure and no overflow, and thread_wait_between turns an unknown reading on either side
 * into -1.
 */
#include "thread_wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The run delay of thread `tid` from its schedstat line ("run time, run
// delay, time slices"); false when it cannot be read.
bool read_delay(int32_t tid, uint64_t* delay_ns) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char line[128];
  const ssize_t got = read(fd, line, sizeof line - 1);
  close(fd);
  if (got <= 0) {
    return false;
  }
  line[got] = '\0';
  unsigned long long run_ns = 0;
  unsigned long long waited_ns = 0;
  if (std::sscanf(line, "%llu %llu", &run_ns, &waited_ns) != 2) {
    return false;
  }
  *delay_ns = waited_ns;
  return true;
}

}  // namespace

bool thread_wait_asked() {
  const char* asked = std::getenv("REPORT_THREAD_WAIT");
  return asked != nullptr && std::strcmp(asked, "1") == 0;
}

void read_thread_waits(thread_waits* waits) {
  // Set first, so that the early return and a walk that goes wrong both leave the reading unknown.
  waits->count = -1;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return;
  }
  int32_t count = 0;
  bool known = true;
  for (const dirent* entry = readdir(tasks); entry != nullptr && known; entry = readdir(tasks)) {
    char* end = nullptr;
    // `.` and `..` hold no digits, so end stays at the name's start and they are passed over.
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || tid <= 0 || tid > INT32_MAX) {
      continue;
    }
    uint64_t delay_ns = 0;
    // A thread that ended between the listing and its read has no wait
    // left to count; any other failure leaves the reading unknown.
    if (!read_delay(static_cast<int32_t>(tid), &delay_ns)) {
      char path[64];
      std::snprintf(path, sizeof path, "/proc/self/task/%ld", tid);
      known = access(path, F_OK) != 0;
      continue;
    }
    // A 1024th thread still fits; a 1025th makes the whole reading unknown instead of a partial
    // one.
    if (count == thread_wait_capacity) {
      known = false;
      continue;
    }
    waits->tids[count] = static_cast<int32_t>(tid);
    waits->delay_ns[count] = delay_ns;
    ++count;
  }
  closedir(tasks);
  if (known) {
    waits->count = count;
  }
}

int64_t thread_wait_between(const thread_waits* before, const thread_waits* after) {
  if (before->count < 0 || after->count < 0) {
    return -1;
  }
  uint64_t waited = 0;
  for (int32_t a = 0; a < after->count; ++a) {
    uint64_t earlier = 0;
    for (int32_t b = 0; b < before->count; ++b) {
      if (before->tids[b] == after->tids[a]) {
        earlier = before->delay_ns[b];
        break;
      }
    }
    // The figures are unsigned: a delay of 200 after one of 500 would wrap to a huge sum, so it
    // adds nothing.
    if (after->delay_ns[a] > earlier) {
      waited += after->delay_ns[a] - earlier;
    }
  }
  return static_cast<int64_t>(waited);
}
