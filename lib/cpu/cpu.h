#pragma once
// What the machine offers a process: the vector instruction sets its CPU and
// operating system run, and the CPUs its affinity mask lets it use. Shared by
// the kernels that choose a path at run time, the probes and the tools.

#include <cstdint>

enum cpu_feature {
  cpu_feature_sse2,     // every x86-64 CPU
  cpu_feature_avx,      // 256-bit vectors
  cpu_feature_avx2,     // 256-bit integer and permute instructions
  cpu_feature_avx512f,  // 512-bit vectors and 32 vector registers
};

// Whether this CPU runs `feature` and the operating system saves its
// registers (cpuid and XGETBV, through the compiler's probe). Off x86-64
// only cpu_feature_sse2 is reported, as false.
bool cpu_runs(cpu_feature feature);

// Writes the CPUs this process may run on, ascending, into cpus[0..capacity)
// and returns how many there are (possibly more than `capacity`). When the
// mask cannot be read the answer is CPU 0 alone.
int32_t usable_cpu_list(int32_t* cpus, int32_t capacity);

// How many CPUs this process may run on; at least 1.
int32_t usable_cpu_count();
