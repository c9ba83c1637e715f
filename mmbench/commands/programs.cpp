/*
 * Prints one line per entry of the program table: name, arguments and how it is swept. A variant
 * is described by the program it runs and its added settings.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "commands/commands.hpp"
#include "commands/run_options.hpp"

namespace mmbench {

int list_programs_command() {
  for (const ProgramInfo& p : program_table()) {
    std::string arguments = p.uses_blocks ? "size numblocks [outfile]" : "size [outfile]";
    std::string how = p.distributed ? "MPI processes, swept when named" : "swept by default";
    // A variant: the program it runs and the settings that differ from that one's.
    if (const ProgramInfo* base = find_program(executable_of(p)); base != nullptr && base != &p) {
      how = executable_of(p) + " with";
      for (const std::string& variable : p.environment) {
        // Whole strings are compared: with base {a} and variant {a, b}, only b is printed. A
        // setting only the base has is not shown.
        if (std::find(base->environment.begin(), base->environment.end(), variable) ==
            base->environment.end())
          how += " " + variable;
      }
      how += p.distributed ? ", MPI processes, swept when named" : ", swept when named";
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-16s %-25s %s\n", p.name.c_str(), arguments.c_str(),
                  how.c_str());
    std::cout << line;
  }
  std::cout.flush();
  return 0;
}

}  // namespace mmbench
