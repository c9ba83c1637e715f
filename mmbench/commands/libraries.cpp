/*
 * Prints one line on the machine and then the library table, both from a single results file,
 * after refusing results that have nothing to put in the table.
 */
#include "report/libraries.hpp"

#include <iostream>

#include "commands/commands.hpp"
#include "commands/load.hpp"

namespace mmbench {

int libraries_command(const std::string& results_path) {
  const Results results = load_for_command(results_path);
  if (!has_library_table(results)) {
    throw BadInput(results_file(results_path) +
                   " has no tilepack rows beside rows of OpenBLAS or BLIS");
  }
  // value() falls back to its default when the key is absent, so results that lack one of these
  // fields still get their line. The CPU count is read as JSON and dumped, which lets the default
  // be a text where the usual value is a number.
  const nlohmann::ordered_json& context = results.context;
  std::cout << "Machine: " << context.value("cpu_model", std::string("unknown CPU")) << ", "
            << context.value("cpus_usable", nlohmann::ordered_json("?")).dump()
            << " usable CPUs; commit " << context.value("commit", std::string("unknown")) << ", "
            << context.value("date", std::string("unknown date")) << ".\n\n";
  write_library_table(std::cout, results);
  return 0;
}

}  // namespace mmbench
