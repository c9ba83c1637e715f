#pragma once
// What the machine offers a process: the vector instruction sets its CPU and
// operating system run, the CPUs its affinity mask lets it use, and what the
// CPU says it is. Shared by the kernels that choose a path at run time, the
// probes and the tools.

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

// The CPU as the first processor of a /proc/cpuinfo text describes it, for
// telling a figure from another machine's: x86's vendor_id, cpu family,
// model and stepping, or Arm's CPU implementer, architecture, part and
// variant; x86's model name; and the vector features of its "flags" (SSE*,
// SSSE*, AVX*, FMA*, AMX*, F16C*) or Arm's "Features" line (ASIMD*, SVE*,
// SME*) in the order listed, each followed by a blank. A field the text
// lacks is "unknown"; one longer than its buffer is cut short.
struct cpu_identity {
  char vendor[64];
  char family[64];
  char model[64];
  char stepping[64];
  char model_name[128];
  char vector_features[2048];
};

// Fills *id from the text `cpuinfo` (NUL-terminated).
void cpu_identify_text(const char* cpuinfo, cpu_identity* id);

// Fills *id from this machine's /proc/cpuinfo; every field "unknown" when it
// cannot be read.
void cpu_identify(cpu_identity* id);
