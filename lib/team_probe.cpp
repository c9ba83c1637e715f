#include "team_probe.h"

#include <omp.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Stack the runtime takes per thread of a team it starts: libgomp (GCC 12)
// keeps about 140 bytes a thread in an alloca; this leaves room for larger.
constexpr std::size_t kStartRecordBytes = 256;
// Stack the start of a team takes besides the records.
constexpr std::size_t kStartStackMargin = std::size_t{1} << 16;

// Whether the calling thread's stack has `bytes` free below this frame.
// True when the stack's extent cannot be read or does not hold the frame.
bool stack_has_room(std::size_t bytes) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) {
    return true;
  }
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) {
    return true;
  }
  // The frame, not a local's address: AddressSanitizer may keep locals on
  // a stack of its own.
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  if (top <= bottom || top - bottom > size) {
    return true;
  }
  return top - bottom > bytes;
}

// Holds each thread until the gate, locked while threads are created, opens.
void* wait_at_gate(void* gate) {
  auto* lock = static_cast<pthread_mutex_t*>(gate);
  pthread_mutex_lock(lock);
  pthread_mutex_unlock(lock);
  return nullptr;
}

// Whether `count` threads with the default attributes can be alive at once.
bool threads_can_start(int32_t count) {
  auto* threads = static_cast<pthread_t*>(std::malloc(sizeof(pthread_t) * std::size_t(count)));
  if (threads == nullptr) {
    return false;
  }
  pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&gate);
  int32_t started = 0;
  while (started < count && pthread_create(&threads[started], nullptr, wait_at_gate, &gate) == 0) {
    ++started;
  }
  pthread_mutex_unlock(&gate);
  for (int32_t i = 0; i < started; ++i) {
    pthread_join(threads[i], nullptr);
  }
  std::free(threads);
  pthread_mutex_destroy(&gate);
  return started == count;
}

}  // namespace

int32_t team_refused() {
  if (omp_get_dynamic()) {
    return 0;
  }
  const int32_t limit = omp_get_thread_limit();
  const int32_t asked = omp_get_max_threads();
  const int32_t team = asked < limit ? asked : limit;
  if (team <= 1 || (stack_has_room(std::size_t(team) * kStartRecordBytes + kStartStackMargin) &&
                    threads_can_start(team - 1))) {
    return 0;
  }
  return team;
}

void report_team_refused(int32_t team) {
  std::fprintf(stderr, "cannot start a team of %d threads\n", team);
}

int32_t team_size_probe_nowait() {
  if (const int32_t refused = team_refused()) {
    report_team_refused(refused);
    return -1;
  }
  int32_t team_size = 0;
#pragma omp parallel default(none) shared(team_size)
  {
#pragma omp single nowait
    team_size = omp_get_num_threads();
  }
  return team_size;
}

int32_t team_size_probe() {
  if (const int32_t refused = team_refused()) {
    report_team_refused(refused);
    return -1;
  }
  int32_t team_size = 0;
#pragma omp parallel default(none) shared(team_size)
  {
#pragma omp single
    team_size = omp_get_num_threads();
  }
  return team_size;
}
