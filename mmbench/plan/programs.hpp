// The suite's benchmark programs as mmbench sees them: how each is invoked and
// what its two report lines look like. Everything mmbench knows about a
// program lives in its entry of the table, so a new program is one entry.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report_lines.h"

namespace mmbench {

struct ProgramInfo {
  std::string name;          // executable name, also the name used on the command line
  bool uses_blocks = false;  // takes numblocks as its second argument
  std::string banner;       // printf template of the first report line, "\n" included; a
                            // distributed program's %s there is its team, a count or "fewest-most"
  std::string timing_line;  // printf template of the second report line, "\n" included
  // A rough share of the machine's peak rate it reaches, for estimating how
  // long a sweep takes before it starts; never used as a result.
  double typical_peak_share = 0.02;
  // Runs as processes of a job through the rank launcher; its banner gives
  // the processes (%d) before the team size of each (%d).
  bool distributed = false;
  // The executable, when it is not `name` (a variant of another program),
  // and the variables set for each of its runs, as NAME=value.
  std::string executable{};
  std::vector<std::string> environment{};
  // Its runs name the kernel path they took on standard error
  // (kKernelPathLine), as a variable of `environment` asks.
  bool names_kernel = false;
  // Inherited variables its runs do not get, and the variable besides
  // OMP_NUM_THREADS that takes its team size (empty: none).
  std::vector<std::string> unset{};
  std::string team_variable{};
  // The variable that picks which product its runs time (read_timed_call:
  // "first" or "repeat"; empty: it has one product only), the call it times
  // when that is unset, and the variable that forces its kernel path (empty:
  // none can be forced).
  std::string call_variable{};
  const char* own_call = "";
  std::string path_variable{};
  // Its threads are a library's own, which OMP_PROC_BIND does not place:
  // they may share a CPU while another idles, so their wait for a CPU is
  // not only other work's.
  bool unbound_threads = false;
};

// The products a run can time: its first, or a second on the same matrices.
inline constexpr const char* kTimedCalls[] = {"first", "repeat"};

// Inherited settings that would make the reference library use kernels
// chosen for another machine (or cache size) instead of the ones it picks
// for this one: the references' runs do not get them.
inline constexpr const char* kReferenceUnset[] = {"OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"};

// The executable `program` runs: its own, or its name.
const std::string& executable_of(const ProgramInfo& program);

// Every program mmbench knows, in the order sweeps and reports list them.
const std::vector<ProgramInfo>& program_table();

// The table entry called `name`, or nullptr when there is none.
const ProgramInfo* find_program(const std::string& name);

// The tuned library's dgemm, measured beside the programs as a reference
// line and never validated; its runs get none of kReferenceUnset and take
// their team size from OPENBLAS_NUM_THREADS as well. It is not in the table: it is not one of the
// suite's programs and cannot be chosen with --programs. Its name is the
// name of its rows; its executable is kReferenceExecutable.
const ProgramInfo& reference_program();

// The second library's dgemm, BLIS's, measured beside OpenBLAS's in the same
// way (--blis): its runs take their team size from BLIS_NUM_THREADS and do
// not get an inherited BLIS_ARCH_TYPE, which mmbench sets only where BLIS's
// detection fails (kBlisForcedKernel). Its executable is kBlisExecutable.
const ProgramInfo& blis_program();

// The library whose threads a reference runs: "BLIS" for blis_program(),
// "OpenBLAS" for the others (ScaLAPACK's runs over OpenBLAS's).
std::string library_name(const ProgramInfo& reference);

// The references of the programs that are one process, in the order sweeps
// and reports list them.
const std::vector<const ProgramInfo*>& library_programs();

// Whether `program` is a reference (a library's, or the distributed one)
// rather than one of the suite's.
bool is_reference(const ProgramInfo& program);

// The program of the table or the reference called `name`, or nullptr.
const ProgramInfo* find_any_program(const std::string& name);

// The same for the distributed programs: ScaLAPACK's pdgemm over the same
// grid, measured at every size and shape beside them, over the same library
// and so with the same environment. Its executable is
// kDistributedReferenceExecutable.
const ProgramInfo& distributed_reference_program();

// The largest matrix size the programs accept.
constexpr int kLargestSize = 46340;

// The peak-rate probe's executable and its folder in the build tree; its
// report lines are kPeakBanner and kPeakRateLine.
constexpr const char* kPeakExecutable = "peakrate";
constexpr const char* kPeakBuildFolder = "peakrate";

// The reference's executable and its folder in the build tree.
constexpr const char* kReferenceExecutable = "openblas_reference";
constexpr const char* kReferenceBuildFolder = "references";
constexpr const char* kDistributedReferenceExecutable = "scalapack_reference";
constexpr const char* kBlisExecutable = "blis_reference";

// What BLIS's runs get where its detection picks its generic kernels on a
// CPU with AVX-512F (kBlisGeneric in the banner): BLIS numbers its kernel
// sets from 0, its AVX-512 one first.
constexpr const char* kBlisForcedKernel = "BLIS_ARCH_TYPE=0";
constexpr const char* kBlisGeneric = "generic";

// Matches `text` against a printf template that uses only %d, %g and %s,
// exactly as printf would have produced it (no extra spaces, no missing line
// feed). A %s must be followed by a literal character in the template and
// matches one or more characters up to its first occurrence, none of them a
// line feed. Returns the converted fields as text, in order, or nothing on
// any mismatch.
std::optional<std::vector<std::string>> match_printf(const std::string& format,
                                                     const std::string& text);

struct ReportLines {
  int processes = 0;  // 0 for programs that are one process
  int team_size = 0;  // of a distributed program whose teams differ, the most
  // A distributed program's fewest and most threads a process, when its
  // processes' teams differ (its banner gives "fewest-most").
  std::optional<std::pair<int, int>> team_range;
  int size = 0;
  int numblocks = 0;  // 0 for programs without blocks
  double seconds = 0.0;
  std::string label;  // the banner's %s field, if it has one (the reference's kernel family)
};

// Parses a run's whole standard output, which must be exactly the program's
// two report lines. Returns nothing when it is anything else.
std::optional<ReportLines> parse_report(const ProgramInfo& program, const std::string& out);

// The line of `out` that parse_report could not read: the first, or the
// one after it when the first is the program's banner (empty when there is
// none), without its line feed.
std::string unread_report_line(const ProgramInfo& program, const std::string& out);

// The kernel path and why it ran, from the first line of a run's standard
// error `err` that is kKernelPathLine for `program`; nothing without one.
std::optional<std::pair<std::string, std::string>> kernel_path_named(const ProgramInfo& program,
                                                                     const std::string& err);

// The seconds a run's threads waited for a CPU during its product and the
// product's span, from the first kThreadWaitLine of `err` with finite
// figures (a wait of 0 or more in a span above 0); nothing without one.
std::optional<std::pair<double, double>> thread_wait_named(const std::string& err);

// The library's account of the build its run loaded (version, options,
// threads), from the first kLibraryLine for `program` in `err`; nothing
// without one.
std::optional<std::string> library_named(const ProgramInfo& program, const std::string& err);

// The threads that multiplied and why, from the first kTeamUsedLine for
// `program` in `err`; nothing without one.
std::optional<std::pair<int, std::string>> team_used_named(const ProgramInfo& program,
                                                           const std::string& err);

}  // namespace mmbench
