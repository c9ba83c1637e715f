// Where the programs, the references and the probe are found.
#pragma once

#include <string>

namespace mmbench {

struct Located {
  std::string path;   // empty when not found
  std::string tried;  // the places looked at, for a message
};

// Where an installed executable is: beside mmbench in bin/ (the programs and
// the probe), or among the helpers in libexec/mmbench/ (the references).
enum class Installed { Beside, Helpers };

// Where an executable is: in `bin_dir` when given, else where it is
// `installed` or in `build_folder` of the build tree, a sibling of mmbench's
// folder.
Located find_executable(const std::string& file, const std::string& build_folder,
                        const std::string& bin_dir, Installed installed);

// The path of a program's executable (in its own build folder); throws
// BadInput naming the places looked at when it is not found.
std::string locate_program(const std::string& name, const std::string& bin_dir);

}  // namespace mmbench
