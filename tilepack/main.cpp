// tilepack: C = A * B with the packed, register-blocked kernel, run like
// rowsweep so that its report and dump compare line for line.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "matrix.h"
#include "packed_matmul.h"
#include "report_lines.h"
#include "run_sequence.h"
#include "run_steps.h"
#include "team_probe.h"
#include "thread_wait.h"
#include "version.h"

namespace {

constexpr const char* usage = "usage is %s size [outfile]\n";

constexpr const char* path_variable = "TILEPACK_KERNEL";

// TILEPACK_TIMED_CALL=repeat times a second product on the same matrices,
// its caches warm, as the library references time theirs; unset, empty or
// first, the one product a run of the program makes is timed.
constexpr const char* call_variable = "TILEPACK_TIMED_CALL";

// Unset, empty or on, a product too small to gain from the team runs on
// fewer threads (packed_team_for); off, on the whole team. The banner
// names the team either way: it is the team the run was given.
constexpr const char* team_rule_variable = "TILEPACK_TEAM_RULE";

// Reads TILEPACK_TEAM_RULE into *on; another value than those above is
// refused with a line on standard error.
bool read_team_rule(bool* on) {
  const char* rule = std::getenv(team_rule_variable);
  if (rule == nullptr || rule[0] == '\0' || std::strcmp(rule, "on") == 0) {
    *on = true;
    return true;
  }
  if (std::strcmp(rule, "off") == 0) {
    *on = false;
    return true;
  }
  std::fprintf(stderr, "%s=%s: the team rule is on or off\n", team_rule_variable, rule);
  return false;
}

// Set to 1, the run ends its success with two lines on standard error, the
// kernel path that ran and the threads that multiplied, each with why: its
// report lines are rowsweep's and have no room for them, and a tool that
// records runs (mmbench) asks for them.
constexpr const char* report_variable = "TILEPACK_REPORT_KERNEL";

// The threads that multiplied, of the team the run was given.
struct packed_team_used {
  int32_t threads;
  int32_t team_size;
};

void report_run(packed_path path, bool team_rule, const packed_team_used& used) {
  const char* asked = std::getenv(report_variable);
  if (asked == nullptr || std::strcmp(asked, "1") != 0) {
    return;
  }
  const char* forced = std::getenv(path_variable);
  std::fprintf(stderr, kKernelPathLine, "tilepack", packed_path_name(path),
               forced != nullptr && forced[0] != '\0' ? "set by TILEPACK_KERNEL"
                                                      : "the widest this CPU runs");
  const char* why = !team_rule                      ? "TILEPACK_TEAM_RULE=off"
                    : used.threads < used.team_size ? "below 2^20 multiply-adds, one thread"
                                                    : "the whole team";
  std::fprintf(stderr, kTeamUsedLine, "tilepack", used.threads, used.team_size, why);
}

// The kernel path of this run: the best one the CPU runs, or the one named
// by TILEPACK_KERNEL. A name that is not a path, or a path this CPU cannot
// run, is refused with a line on standard error before any file is touched:
// running it would end in an illegal instruction.
bool choose_path(packed_path* path) {
  const char* forced = std::getenv(path_variable);
  const packed_choice choice = packed_path_choose(forced, path);
  if (choice == packed_choice_ok) {
    return true;
  }
  std::fprintf(stderr, "%s=%s: ", path_variable, forced);
  std::fputs(choice == packed_choice_unknown ? "not a kernel path; the paths are"
                                             : "this CPU cannot run it; it runs",
             stderr);
  for (int32_t p = 0; p < packed_path_count; ++p) {
    const auto candidate = static_cast<packed_path>(p);
    if (choice == packed_choice_unknown || packed_path_supported(candidate)) {
      std::fprintf(stderr, " %s", packed_path_name(candidate));
    }
  }
  std::fputc('\n', stderr);
  return false;
}

// The packing workspace on 2 MiB boundaries, its length rounded up to whole
// 2 MiB, and marked for huge pages: physically contiguous panels spread
// evenly over the sets of the physically indexed caches and need few TLB
// entries. On a Zen 3 guest under 2 CPUs with the team bound, products at
// 256 took 6-12% less time, at 512 1.5% (medians of 50-60 alternated runs).
// Without huge pages (the advice refused or the pages not to be had) the
// memory is ordinary. Null when it cannot be allocated.
double* allocate_workspace(std::size_t bytes) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
  void* memory = std::aligned_alloc(huge_page, rounded);
  if (memory != nullptr) {
    madvise(memory, rounded, MADV_HUGEPAGE);
  }
  return static_cast<double*>(memory);
}

// What the shared run passes to the product: the path, which call is
// timed and whether the team rule applies; and where the product says how
// many threads multiplied.
struct packed_run {
  packed_path path;
  bool repeat;
  bool team_rule;
  packed_team_used* used;
};

bool product(const double* A, const double* B, double* C, int32_t size, int32_t /*numblocks*/,
             int32_t team_size, const void* state, double* seconds) {
  const auto* run = static_cast<const packed_run*>(state);
  const int32_t threads = run->team_rule ? packed_team_for(size, size, size, team_size) : team_size;
  *run->used = {threads, team_size};
  // The packed panels are sized for the threads that multiply. They and C
  // are mapped before the clock starts: their first-touch page faults are
  // allocation, and inside the clock they made the call at 512 take 1.4
  // times as long on a KVM guest (about 4 us a page). The reference's
  // timed call finds its C mapped too, after its warm-up call.
  const std::size_t workspace_bytes =
      packed_workspace_doubles(run->path, size, size, size, threads) * sizeof(double);
  double* workspace = allocate_workspace(workspace_bytes);
  if (workspace == nullptr) {
    std::fprintf(stderr, "unable to allocate space for matrices of size %d\n", size);
    return false;
  }
  map_pages(workspace, workspace_bytes);
  map_pages(C, static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * sizeof(double));
  for (int32_t call = run->repeat ? 2 : 1; call > 0; --call) {
    packed_matmul(run->path, A, B, C, size, size, size, size, size, size, workspace, threads,
                  seconds);
  }
  std::free(workspace);
  return true;
}

void banner(int32_t team_size, const void* /*state*/) {
  std::printf(kTilepackBanner, team_size);
}

}  // namespace

int main(int argc, char** argv) {
  if (version_asked(argc, argv)) return print_version("tilepack");
  const int64_t size = get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);

  packed_team_used used{0, 0};
  packed_run how{packed_path_baseline, false, true, &used};
  if (!choose_path(&how.path) || !read_timed_call(call_variable, false, &how.repeat) ||
      !read_team_rule(&how.team_rule)) {
    return 1;
  }

  const benchmark_run run{usage,   argv[0], argc >= 3 ? argv[2] : nullptr,
                          size,    0,       team_size_probe_nowait,
                          product, banner,  &how,
                          thread_wait_asked()};
  const int status = run_benchmark(&run);
  if (status == 0) {
    report_run(how.path, how.team_rule, used);
  }
  return status;
}
