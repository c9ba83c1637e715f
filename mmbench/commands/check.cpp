#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <iostream>

#include "commands/commands.hpp"
#include "verify/validate.hpp"

namespace mmbench {

int check_command(const std::string& file) {
  // "-" is standard input, as for most tools that read a file.
  const bool piped = file == "-";
  const std::string path = piped ? "standard input" : file;
  errno = 0;
  std::ifstream opened;
  if (!piped) opened.open(file, std::ios::binary);
  if (!piped && !opened) throw BadInput(cannot_read(path, errno));
  // A folder opens, and reads as empty: not a dump, but not for the reason
  // that would give.
  std::error_code ec;
  if (!piped && std::filesystem::is_directory(file, ec)) throw BadInput(cannot_read(path, EISDIR));
  const DumpCheck result = check_dump(piped ? std::cin : opened, 0, 10);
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
