#pragma once
// How long this process's threads waited for a CPU: the run delay the
// kernel keeps for every thread (/proc/self/task/<tid>/schedstat, in
// nanoseconds), read before and after a span of the run. A thread kept
// waiting, runnable, while other work held its CPU makes the span longer
// without its code being any slower; a tool that records runs asks for
// the figure to tell such a span from a slow one.

#include <cstdint>

// The most threads a reading holds; a process with more reads as unknown.
constexpr int32_t thread_wait_capacity = 1024;

struct thread_waits {
  int32_t count;  // the threads read; -1 when the kernel's figures could not be read
  int32_t tids[thread_wait_capacity];
  uint64_t delay_ns[thread_wait_capacity];
};

// Whether REPORT_THREAD_WAIT=1 asks a program that may read variables of its
// own (tilepack, the library references) for kThreadWaitLine: a tool that
// records runs (mmbench) sets it to tell a product slowed by other work on
// its CPUs from a slow one.
bool thread_wait_asked();

// Reads the run delay of every thread of this process into *waits.
void read_thread_waits(thread_waits* waits);

// The nanoseconds the threads of `after` waited since `before`: a thread in
// both, its growth; a thread new in `after`, its whole wait, all of it
// within the span it was started in. -1 when either reading is unknown.
int64_t thread_wait_between(const thread_waits* before, const thread_waits* after);
