/*
 * Formats the two version lines into a caller's buffer and prints them, turning a failed write
 * into exit status 1.
 */
#include "version.h"

#include <cstdio>
#include <cstring>

#include "suite_commit.hpp"

bool version_asked(int argc, char** argv) {
  return argc >= 2 && std::strcmp(argv[1], "--version") == 0;
}

void version_lines(const char* program, char* buffer, std::size_t size) {
  const char* state = build_commit::dirty == build_commit::BuildDirty::yes ? ", modified" : "";
  std::snprintf(buffer, size, "%s %s (commit %s%s)\nbuilt by %s, %s\n", program, SUITE_VERSION,
                build_commit::id, state, SUITE_COMPILER, SUITE_BUILD_TYPE);
}

int print_version(const char* program) {
  char lines[512];
  version_lines(program, lines, sizeof lines);
  // fputs may only fill stdout's buffer; the flush brings out a failed write, such as one to a
  // full disk.
  if (std::fputs(lines, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("Cannot write the version to standard output\n", stderr);
    return 1;
  }
  return 0;
}
