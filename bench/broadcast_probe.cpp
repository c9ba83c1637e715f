// broadcast_probe: the time of one MPI_Bcast from process 0 to the others
// at message sizes from 8 bytes to 64 MiB, as the between-node model of
// docs/design.md is fitted to (run it with one process a node, for
// example on emulated nodes joined by a rate-limited link).
//
//   mpirun -np 2 ... bench/broadcast_probe
//
// For each size, 3 untimed broadcasts and then 15 timed ones, each from a
// barrier to the slowest process's end; prints a line a size: the bytes,
// the median seconds and the bytes per second of that median.

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  constexpr std::int64_t largest = std::int64_t{64} << 20;
  std::vector<char> buffer(static_cast<std::size_t>(largest), 1);
  constexpr int warmups = 3;
  constexpr int timed = 15;
  for (const std::int64_t bytes :
       {std::int64_t{8}, std::int64_t{512}, std::int64_t{32} << 10, std::int64_t{1} << 20,
        std::int64_t{4} << 20, std::int64_t{16} << 20, largest}) {
    std::vector<double> seconds;
    for (int round = 0; round < warmups + timed; ++round) {
      MPI_Barrier(MPI_COMM_WORLD);
      const double start = MPI_Wtime();
      MPI_Bcast(buffer.data(), static_cast<int>(bytes), MPI_BYTE, 0, MPI_COMM_WORLD);
      double mine = MPI_Wtime() - start;
      double slowest = 0.0;
      MPI_Reduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
      if (round >= warmups) {
        seconds.push_back(slowest);
      }
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    if (rank == 0) {
      std::printf("%lld bytes: %g s, %.3g GB/s\n", static_cast<long long>(bytes), median,
                  static_cast<double>(bytes) / median / 1e9);
    }
  }
  MPI_Finalize();
  return 0;
}
