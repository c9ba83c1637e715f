/*
 * Finds an executable by trying candidate paths in order and taking the first that can be run.
 * locate_program wraps the search for programs and turns an empty path into BadInput, listing the
 * misses gathered in tried.
 */
#include "commands/locate.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "input/input.hpp"
#include "machine/build_info.hpp"

namespace mmbench {

namespace fs = std::filesystem;

Located find_executable(const std::string& file, const std::string& build_folder,
                        const std::string& bin_dir, Installed installed) {
  std::vector<fs::path> candidates;
  if (!bin_dir.empty()) {
    // A given folder is the sole candidate, with no fallback to the others.
    candidates.push_back(fs::path(bin_dir) / file);
  } else {
    std::error_code ec;
    // The link names the running binary itself, so the search does not depend on the current
    // folder or PATH.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
    candidates.push_back(installed == Installed::Helpers
                             ? (self / build_info::helpers_from_bin / file).lexically_normal()
                             : self / file);
    candidates.push_back(self.parent_path() / build_folder / file);
  }
  Located found;
  for (const fs::path& p : candidates) {
    // Folders can pass X_OK too, hence the file test.
    if (fs::is_regular_file(p) && access(p.c_str(), X_OK) == 0) {
      found.path = fs::absolute(p).string();
      return found;
    }
    found.tried += (found.tried.empty() ? "" : ", ") + p.string();
  }
  return found;
}

std::string locate_program(const std::string& name, const std::string& bin_dir) {
  const Located found = find_executable(name, name, bin_dir, Installed::Beside);
  if (found.path.empty()) {
    throw BadInput("program '" + name + "' not found (looked for " + found.tried +
                   "); build it or pass --bin-dir");
  }
  return found.path;
}

}  // namespace mmbench
