#pragma once
// The lines the programs report, as printf templates ("\n" included): what
// they print and what mmbench and the tests' stand-in match or print, so
// that a reworded line changes them all at once.

// The first line, the banner, of each program and reference: its team.
constexpr const char* kRowsweepBanner = "Simple program, parallel with %d threads\n";
constexpr const char* kTilestripeBanner = "Block-based program, parallel with %d threads\n";
constexpr const char* kTilegridBanner = "Block-based program (alt), parallel with %d threads\n";
constexpr const char* kTilepackBanner = "Packed-tile program, parallel with %d threads\n";
// A distributed program's processes, then each one's threads: a count or
// "fewest-most".
constexpr const char* kTilemeshBanner =
    "Distributed block program, %d processes with %s threads each\n";
constexpr const char* kTilemeshPackedBanner =
    "Distributed block program (packed), %d processes with %s threads each\n";
// The libraries' banners name the kernels the library chose.
constexpr const char* kOpenblasBanner = "OpenBLAS dgemm (core %s), parallel with %d threads\n";
constexpr const char* kBlisBanner = "BLIS dgemm (kernels %s), parallel with %d threads\n";
constexpr const char* kScalapackBanner = "ScaLAPACK pdgemm, %d processes with %d threads each\n";

// On standard error, with REFERENCE_REPORT_LIBRARY=1, after a run that
// succeeded: the reference's name and the library's own account of the
// build it loaded, its version, options and threads ("openblas library:
// OpenBLAS 0.3.21 DYNAMIC_ARCH NO_AFFINITY Zen MAX_THREADS=64, threads by
// pthreads"), which may not be the one the suite was compiled against.
constexpr const char* kLibraryLine = "%s library: %s\n";

// The second line: the size, the blocks of a block program, the seconds.
constexpr const char* kBlockTimingLine =
    "Size = %d, numblocks = %d, time for multiplication = %g\n";
constexpr const char* kPlainTimingLine = "Size = %d, time for multiplication = %g\n";

// The peak-rate probe's two lines: vector unit, doubles per vector, team
// size; rate.
constexpr const char* kPeakBanner =
    "Peak-rate probe (%s, %d doubles per vector), parallel with %d threads\n";
constexpr const char* kPeakRateLine = "Rate of separate multiplies and adds = %g GFLOP/s\n";

// On standard error, where asked: the kernel path a program took and why,
// and the threads of its team that multiplied, of the team, and why (each
// after the program's name).
constexpr const char* kKernelPathLine = "%s kernel path: %s (%s)\n";
constexpr const char* kTeamUsedLine = "%s team: %d of %d threads multiplied (%s)\n";
// With REPORT_THREAD_WAIT=1, after a run that succeeded: the seconds its
// threads waited, runnable, for a CPU during the product, and the product's
// span between the two readings (its untimed calls included).
constexpr const char* kThreadWaitLine = "threads waited for a CPU: %g s in %g s\n";
// A distributed program's slowest process: its rank and seconds of
// broadcasts, waits and block products.
constexpr const char* kSplitLine =
    "Slowest process %d: broadcasts %g s, waits %g s, block products %g s\n";
