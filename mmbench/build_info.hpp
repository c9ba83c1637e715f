// Facts about how the suite was built, fixed when the build was configured.
#pragma once

namespace mmbench::build_info {

extern const char* const version;         // the project's version
extern const char* const commit;          // the project's commit at configure time, or "unknown"
extern const char* const compiler;        // compiler id and version
extern const char* const build_type;      // CMake build type
extern const char* const program_flags;   // the flags the benchmark programs are compiled with
extern const char* const openmp_runtime;  // OpenMP libraries, version and _OPENMP value

}  // namespace mmbench::build_info
