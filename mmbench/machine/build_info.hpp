// Facts about how the suite was built: the commit and its state when the
// binaries were built, the rest when the build was configured.
#pragma once

#include <optional>
#include <vector>

namespace mmbench::build_info {

extern const char* const version;  // the project's version
extern const char* const commit;   // the project's commit at build time, or "unknown"
// Whether tracked files differed from that commit at build time; nothing when unknown.
extern const std::optional<bool> commit_dirty;
extern const char* const compiler;        // compiler id and version
extern const char* const build_type;      // CMake build type
extern const char* const openmp_runtime;  // OpenMP libraries, version and _OPENMP value
// The folder of the installed references, relative to the installed mmbench's.
extern const char* const helpers_from_bin;

struct ProgramFlags {
  const char* program;  // a program's name in results.json, or "tilepack/<path>" for a kernel path
  const char* flags;    // the flags it is compiled with
};

// Every program built with the suite (and each of tilepack's kernel paths),
// in the order the sweeps list them, with its compile flags.
const std::vector<ProgramFlags>& flags_by_program();

struct LibraryRecord {
  const char* name;     // "openblas", "blis", "scalapack-openmpi"
  const char* version;  // its version and configuration where its pkg-config file gives them
};

// The libraries the references were linked with, as the build found them.
const std::vector<LibraryRecord>& libraries();

}  // namespace mmbench::build_info
