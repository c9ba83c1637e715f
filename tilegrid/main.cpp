// tilegrid: block multiplication with the single blocks of C, in row-major
// order, divided among the threads.

#include "block_run.h"
#include "grid_multiply.h"

int main(int argc, char** argv) {
  return block_program_main(argc, argv, "Block-based program (alt), parallel with %d threads\n",
                            grid_multiply);
}
