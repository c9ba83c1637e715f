// node_product: the time of one emulated node's share of a distributed
// product made alone, with nothing received, as the limits of
// docs/measurements.md ("The limits of each cell") are measured: the packed
// kernel's M x K by K x N product on T threads, timed `repeats` times after
// one untimed call; prints the median and the lowest and highest in ms.
// Start one copy on each node's CPUs at once, so that the nodes share the
// machine as the emulated nodes do:
//
//   for c in 7-8 9-10 11-12 13-14; do OMP_NUM_THREADS=2 OMP_PLACES=cores
//     OMP_PROC_BIND=close taskset -c $c bench/node_product 512 2048 2048 2 5 & done; wait

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "packed_matmul.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: node_product M K N threads repeats\n");
    return 1;
  }
  const int m = std::atoi(argv[1]);
  const int k = std::atoi(argv[2]);
  const int n = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  const int repeats = std::atoi(argv[5]);
  if (m < 1 || k < 1 || n < 1 || threads < 1 || repeats < 1) {
    std::fprintf(stderr, "node_product: every argument must be a positive integer\n");
    return 1;
  }
  packed_path path{};
  packed_path_choose(nullptr, &path);
  std::vector<double> a(static_cast<std::size_t>(m) * static_cast<std::size_t>(k));
  std::vector<double> b(static_cast<std::size_t>(k) * static_cast<std::size_t>(n));
  std::vector<double> c(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<double>(i % 7) + 1.0;
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<double>(i % 5) + 2.0;
  }
  std::vector<double> workspace(packed_workspace_doubles(path, m, k, n, threads));
  std::vector<double> seconds;
  for (int r = 0; r <= repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    packed_matmul(path, a.data(), b.data(), c.data(), m, k, n, k, n, n, workspace.data(), threads,
                  nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (r > 0) {
      seconds.push_back(took.count());
    }
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%d x %d x %d on %d threads: %.2f ms (%.2f-%.2f)\n", m, k, n, threads,
              seconds[seconds.size() / 2] * 1e3, seconds.front() * 1e3, seconds.back() * 1e3);
  return 0;
}
