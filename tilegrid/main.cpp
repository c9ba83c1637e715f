// tilegrid: block multiplication with the single blocks of C, in row-major
// order, divided among the threads.

#include "block_run.h"
#include "grid_multiply.h"
#include "report_lines.h"
#include "version.h"

int main(int argc, char** argv) {
  if (version_asked(argc, argv)) return print_version("tilegrid");
  return block_program_main(argc, argv, kTilegridBanner, grid_multiply);
}
