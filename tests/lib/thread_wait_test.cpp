// The wait of this process's threads for a CPU, read on real threads: two
// threads kept on one CPU, each running until it has had its own share of
// CPU time, wait for each other, whatever the machine's speed.
#include "thread_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr double kCpuSeconds = 0.05;  // each thread's own CPU time

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(ThreadWait, TwoThreadsOnOneCpuWaitForEachOther) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::size_t cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;

  thread_waits before{};
  read_thread_waits(&before);
  ASSERT_GE(before.count, 1) << "no /proc/self/task/<tid>/schedstat on this kernel";

  // Each thread stays until the second reading: a thread that ended is no
  // longer listed, and its wait with it.
  std::atomic<int> done{0};
  std::atomic<bool> read{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      const double start = thread_cpu_seconds();
      while (thread_cpu_seconds() - start < kCpuSeconds) {
      }
      ++done;
      while (!read) std::this_thread::yield();
    });
  }
  while (done < 2) std::this_thread::yield();
  thread_waits after{};
  read_thread_waits(&after);
  read = true;
  for (std::thread& t : threads) t.join();

  ASSERT_GE(after.count, 3);
  // Started after the first reading, each counts whole: one of them waited
  // at least while the other had its CPU time.
  const int64_t waited = thread_wait_between(&before, &after);
  EXPECT_GE(static_cast<double>(waited) * 1e-9, 0.8 * kCpuSeconds) << waited << " ns";

  thread_waits unknown{};
  unknown.count = -1;
  EXPECT_EQ(thread_wait_between(&unknown, &after), -1);
}

}  // namespace
