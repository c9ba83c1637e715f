// tilemesh: block multiplication with the blocks dealt over a grid of MPI
// processes, each process's blocks of C divided among its threads.

#include "mesh_run.h"

int main(int argc, char** argv) { return mesh_program_main(argc, argv); }
