// The product through the process grid against the plain loop, bit for bit,
// on inputs whose products and sums round. Run whole under mpiexec with
// several process counts; every process holds the whole C afterwards, so
// every process reaches the same verdict.

#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <vector>

#include "mesh_whole.h"
#include "reference.h"

namespace {

using testing_support::mixed_doubles;
using testing_support::reference_matmul_add;
using testing_support::same_bits;

struct ProductCase {
  int32_t size;
  int32_t numblocks;
};

std::ostream& operator<<(std::ostream& os, const ProductCase& c) {
  return os << c.size << "/" << c.numblocks;
}

class SummaProduct : public testing::TestWithParam<ProductCase> {};

TEST_P(SummaProduct, EqualsThePlainLoopBitForBit) {
  const auto [size, numblocks] = GetParam();
  const auto elements = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  const std::vector<double> A = mixed_doubles(elements, 7);
  const std::vector<double> B = mixed_doubles(elements, 11);
  std::vector<double> expected(elements, 0.0);
  reference_matmul_add(A.data(), B.data(), expected.data(), size, size, size, size, size, size);

  // The packed kernel pooled, the processes' threads one team over the
  // node's product, as the program runs it on one machine; its strips
  // shared along the rows and columns of one node and broadcast, as
  // between nodes.
  struct Variant {
    mesh_kernel kernel;
    mesh_strips strips;
    const char* name;
  };
  for (const Variant& variant :
       {Variant{mesh_kernel_plain, mesh_strips_pooled, "plain"},
        Variant{mesh_kernel_packed, mesh_strips_pooled, "packed, pooled"},
        Variant{mesh_kernel_packed, mesh_strips_shared, "packed, shared strips"},
        Variant{mesh_kernel_packed, mesh_strips_broadcast, "packed, broadcast strips"}}) {
    for (const int threads : {1, 2, 3}) {
      omp_set_num_threads(threads);
      std::vector<double> C(elements, -1.0);
      mesh_multiply_whole(A.data(), B.data(), C.data(), size, numblocks, variant.kernel,
                          variant.strips, MPI_COMM_WORLD);
      EXPECT_TRUE(same_bits(C, expected)) << variant.name << ", threads " << threads;
    }
  }
}

// Block counts below, at and above the number of grid rows and columns, so
// that some processes hold no block, and one block per element.
INSTANTIATE_TEST_SUITE_P(Shapes, SummaProduct,
                         testing::Values(ProductCase{1, 1}, ProductCase{12, 1}, ProductCase{12, 2},
                                         ProductCase{12, 3}, ProductCase{12, 4}, ProductCase{30, 5},
                                         ProductCase{30, 6}, ProductCase{17, 17},
                                         ProductCase{64, 8}, ProductCase{600, 6}));

// Columns past the kernel's column block of 1024 on a process: its B strip
// is broadcast in three chunks (256, 768 and 16 columns), the next chunk's
// broadcasts moved by the process's own thread during each call, and each
// chunk needs a workspace of its own width's size (the kernel's need does
// not fall with the width). The packed kernel alone, as the plain one's steps
// do not depend on the width, on the suite's test values, whose products
// and sums are integers below 2^53 and so exact in any order: C(i, j) =
// sum over k of (i + k + 3)(k + j + 5), in closed form.
TEST(SummaChunks, WiderThanAColumnBlockIsExact) {
  const int32_t n = 1040;
  const auto elements = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<double> A(elements);
  std::vector<double> B(elements);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      A[static_cast<std::size_t>(i * n + j)] = static_cast<double>(i + j + 3);
      B[static_cast<std::size_t>(i * n + j)] = static_cast<double>(i + j + 5);
    }
  }
  omp_set_num_threads(2);
  std::vector<double> C(elements, -1.0);
  mesh_multiply_whole(A.data(), B.data(), C.data(), n, 8, mesh_kernel_packed, mesh_strips_broadcast,
                      MPI_COMM_WORLD);
  const int64_t s1 = int64_t{n} * (n - 1) / 2;
  const int64_t s2 = int64_t{n - 1} * n * (2 * n - 1) / 6;
  int64_t wrong = 0;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      const int64_t a = i + 3;
      const int64_t b = j + 5;
      const auto exact = static_cast<double>(n * a * b + (a + b) * s1 + s2);
      wrong += C[static_cast<std::size_t>(i * n + j)] != exact;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Making the strips' or the pool's windows reads where their files go
// through MPI's tool interface, which must leave the level MPI was started
// at as it was: the packed kernel's broadcasts are moved by a thread of
// their own only at MPI_THREAD_SERIALIZED or above.
TEST(SummaThreads, TheLevelMpiRunsAtStays) {
  const int32_t n = 24;
  const std::vector<double> A = mixed_doubles(static_cast<std::size_t>(n) * n, 7);
  const std::vector<double> B = mixed_doubles(static_cast<std::size_t>(n) * n, 11);
  for (const mesh_strips strips : {mesh_strips_pooled, mesh_strips_shared}) {
    std::vector<double> C(static_cast<std::size_t>(n) * n, -1.0);
    mesh_multiply_whole(A.data(), B.data(), C.data(), n, 2, mesh_kernel_packed, strips,
                        MPI_COMM_WORLD);
    int level = MPI_THREAD_SINGLE;
    MPI_Query_thread(&level);
    EXPECT_EQ(level, MPI_THREAD_SERIALIZED) << (strips == mesh_strips_pooled ? "pooled" : "shared");
  }
}

}  // namespace

// Only process 0 prints the results; a failure on another process still
// sets its exit status, which mpiexec passes on.
int main(int argc, char** argv) {
  int thread_level = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &thread_level);
  testing::InitGoogleTest(&argc, argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) {
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  const int result = RUN_ALL_TESTS();
  MPI_Finalize();
  return result;
}
