/*
 * Checks one dump file and turns the outcome into a printed message and an exit status: 0 for a
 * correct dump, 1 otherwise.
 */
#include <fstream>
#include <iostream>

#include "check/validate.hpp"
#include "commands/commands.hpp"

namespace mmbench {

int check_command(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput("cannot read " + path);
  const DumpCheck result = check_dump(in, 0, 10);
  // A read error is tested before the size, so it is not mistaken for a file that is no dump.
  if (!result.error.empty()) throw BadInput("cannot read " + path + ": " + result.error);
  if (result.size == 0) {
    std::cout << path << ": not a dump file (it does not start with the line A[0000][0000] = 3)\n";
    return 1;
  }
  if (result.ok) {
    std::cout << path << ": correct dump of size " << result.size << "\n";
    return 0;
  }
  std::cout << path << ": wrong dump of size " << result.size << "; first wrong lines:\n";
  for (const LineMismatch& m : result.mismatches) {
    std::cout << "  line " << m.line << ": '" << m.actual << "', expected '" << m.expected << "'\n";
  }
  return 1;
}

}  // namespace mmbench
