// Runs tilemesh's whole run once for each case on the command line, inside
// one MPI job, so that a table of dumps costs one start of mpiexec:
//
//   mesh_dump_driver folder size:numblocks:threads:kernel ...
//
// Each case writes its dump to folder/size-numblocks-threads-kernel.txt
// with `threads` threads a process and TILEMESH_KERNEL=kernel. Exits with
// the first failing run's status, after running them all.

#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mesh_run.h"

int main(int argc, char** argv) {
  int thread_level = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &thread_level);
  int status = argc < 2 ? 1 : 0;
  for (int c = 2; c < argc; ++c) {
    std::string fields[4];
    std::string text = argv[c];
    for (std::string& field : fields) {
      const std::size_t colon = text.find(':');
      field = text.substr(0, colon);
      text = colon == std::string::npos ? "" : text.substr(colon + 1);
    }
    const std::string path = std::string(argv[1]) + "/" + fields[0] + "-" + fields[1] + "-" +
                             fields[2] + "-" + fields[3] + ".txt";
    omp_set_num_threads(std::atoi(fields[2].c_str()));
    setenv("TILEMESH_KERNEL", fields[3].c_str(), 1);
    char* run_argv[] = {argv[0], fields[0].data(), fields[1].data(),
                        const_cast<char*>(path.c_str()), nullptr};
    const int run_status = mesh_run(4, run_argv);
    if (status == 0) {
      status = run_status;
    }
  }
  MPI_Finalize();
  return status;
}
