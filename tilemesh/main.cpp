// tilemesh: block multiplication with the blocks dealt over a grid of MPI
// processes, each process's blocks of C divided among its threads.

#include "mesh_run.h"
#include "version.h"

// --version is answered before MPI starts.
int main(int argc, char** argv) {
  if (version_asked(argc, argv)) return print_version("tilemesh");
  return mesh_program_main(argc, argv);
}
