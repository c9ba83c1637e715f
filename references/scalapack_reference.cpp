// scalapack_reference: ScaLAPACK's pdgemm on the suite's matrices, run the
// way tilemesh runs (the same grid of processes, the same report lines with
// its own banner), as the speed tilemesh is measured against.
//
//   scalapack_reference size
//
// The grid is tilemesh's: MPI_Dims_create's near-square factorisation, rows
// first, processes numbered along the grid rows. The matrices are dealt in
// square blocks of SCALAPACK_BLOCK rows and columns when that is set, and
// otherwise by this rule: blocks of 128, the library's usual choice (at
// 2048 and 4096, as 8 processes of 1 thread and 2 of 4 on 8 cores of an
// EPYC guest, blocks of 64 and 256 were no faster within the spread of 3
// interleaved runs), or fewer, size over the larger grid dimension rounded
// up, when 128 would leave a process without a block.
//
// The time is the slowest process's, from a barrier before the call to a
// barrier after it, after one untimed call that sets up the library's
// buffers. The product is then checked against its exact value (the test
// values' products and sums are integers below 2^53, so any order of
// summation gives them exactly); a wrong one ends with status 1.

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "args.h"
#include "report_lines.h"
#include "run_steps.h"

extern "C" {
void Cblacs_get(int context, int what, int* value);
void Cblacs_gridinit(int* context, const char* order, int rows, int cols);
void Cblacs_gridinfo(int context, int* rows, int* cols, int* row, int* col);
void Cblacs_gridexit(int context);
int numroc_(const int* n, const int* block, const int* part, const int* first_part,
            const int* parts);
void descinit_(int* desc, const int* m, const int* n, const int* mb, const int* nb,
               const int* first_row, const int* first_col, const int* context, const int* lld,
               int* info);
void pdgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
             const double* alpha, const double* A, const int* ia, const int* ja, const int* desca,
             const double* B, const int* ib, const int* jb, const int* descb, const double* beta,
             double* C, const int* ic, const int* jc, const int* descc);
int openblas_get_num_threads();
}

namespace {

constexpr const char* usage = "usage is %s size\n";
constexpr int default_block = 128;

void finalize_mpi() { MPI_Finalize(); }

// The global index of local row or column `local` of grid row or column
// `part` of `parts`, blocks of `block` dealt cyclically.
int64_t global_index(int64_t local, int block, int parts, int part) {
  return (local / block * parts + part) * block + local % block;
}

// Column-major: local (r, c) at r + c * lld.
std::size_t at(int r, int c, int lld) {
  return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * static_cast<std::size_t>(lld);
}

// C(i, j) = sum over k of (i + k + 3) * (k + j + 5), exactly, in integers.
double exact_product(int64_t i, int64_t j, int64_t n) {
  const int64_t a = i + 3;
  const int64_t b = j + 5;
  const int64_t sum_k = n * (n - 1) / 2;
  const int64_t sum_k2 = (n - 1) * n * (2 * n - 1) / 6;
  return static_cast<double>(n * a * b + (a + b) * sum_k + sum_k2);
}

// This process's part of a matrix dealt over the BLACS grid.
struct LocalGrid {
  int context = 0;
  int grid_rows = 0, grid_cols = 0;  // the grid's shape
  int row = 0, col = 0;              // this process's place in it
  int block = 0;
  int local_rows = 0, local_cols = 0;
  int lld = 1;  // leading dimension of the local column-major part
  int desc[9] = {};
};

// The block size: SCALAPACK_BLOCK when set, else the rule above. Ends the
// run (status 1, the reason from process 0) on a bad SCALAPACK_BLOCK.
int choose_block(int n, int grid_rows, bool speaks) {
  const char* forced = std::getenv("SCALAPACK_BLOCK");
  if (forced != nullptr && forced[0] != '\0') {
    return static_cast<int>(
        get_integer_environment_extended("SCALAPACK_BLOCK", 1, "block size", speaks, finalize_mpi));
  }
  return std::min(default_block, (n + grid_rows - 1) / grid_rows);
}

// The grid of every process of the job and this process's share of an
// n x n matrix in blocks of `block`, with its descriptor.
LocalGrid make_grid(int n, int block, int grid_rows, int grid_cols) {
  LocalGrid g;
  g.grid_rows = grid_rows;
  g.grid_cols = grid_cols;
  g.block = block;
  Cblacs_get(0, 0, &g.context);
  Cblacs_gridinit(&g.context, "Row", grid_rows, grid_cols);
  int rows = 0, cols = 0;
  Cblacs_gridinfo(g.context, &rows, &cols, &g.row, &g.col);
  const int zero = 0;
  g.local_rows = numroc_(&n, &block, &g.row, &zero, &grid_rows);
  g.local_cols = numroc_(&n, &block, &g.col, &zero, &grid_cols);
  g.lld = std::max(1, g.local_rows);
  int info = 0;
  descinit_(g.desc, &n, &n, &block, &block, &zero, &zero, &g.context, &g.lld, &info);
  return g;
}

// Calls f(r, c, i, j) for every local element (r, c), global (i, j).
template <typename F>
void for_each_local(const LocalGrid& g, F f) {
  for (int c = 0; c < g.local_cols; ++c) {
    const int64_t j = global_index(c, g.block, g.grid_cols, g.col);
    for (int r = 0; r < g.local_rows; ++r) {
      f(r, c, global_index(r, g.block, g.grid_rows, g.row), j);
    }
  }
}

// The slowest process's seconds of one pdgemm, C = A B, after an untimed call.
double timed_pdgemm(int n, const LocalGrid& g, const double* A, const double* B, double* C) {
  const double alpha = 1.0;
  const double beta = 0.0;
  const int one = 1;
  auto multiply = [&] {
    pdgemm_("N", "N", &n, &n, &n, &alpha, A, &one, &one, g.desc, B, &one, &one, g.desc, &beta, C,
            &one, &one, g.desc);
  };
  multiply();
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  multiply();
  MPI_Barrier(MPI_COMM_WORLD);
  const double mine = MPI_Wtime() - t0;
  double seconds = 0.0;
  MPI_Reduce(&mine, &seconds, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  return seconds;
}

// Process 0 reports the time, or on standard error the count of wrong
// elements; returns the status, the same on every process.
int report(int wrong_anywhere, int n, double seconds, int processes, bool speaks) {
  int status = 0;
  if (wrong_anywhere != 0) {
    if (speaks) std::fprintf(stderr, "pdgemm gave %d wrong elements\n", wrong_anywhere);
    status = 1;
  } else if (speaks) {
    std::printf(kScalapackBanner, processes, openblas_get_num_threads());
    std::printf(kPlainTimingLine, n, seconds);
    status = finish_report() ? 0 : 1;
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return status;
}

int run(int argc, char** argv, int rank, int processes) {
  const bool speaks = rank == 0;
  const int64_t size_read =
      get_integer_arg_extended(argc, argv, 1, 1, "size", usage, speaks, finalize_mpi);
  if (size_read > 46340) {
    if (speaks)
      std::fprintf(stderr, "size %lld is past the largest, 46340\n",
                   static_cast<long long>(size_read));
    return 1;
  }
  const int n = static_cast<int>(size_read);
  int dims[2] = {0, 0};
  MPI_Dims_create(processes, 2, dims);
  const LocalGrid g = make_grid(n, choose_block(n, dims[0], speaks), dims[0], dims[1]);

  const auto elements = static_cast<std::size_t>(g.lld) * static_cast<std::size_t>(g.local_cols);
  std::vector<double> A(std::max<std::size_t>(elements, 1));
  std::vector<double> B(A.size());
  std::vector<double> C(A.size());
  for_each_local(g, [&](int r, int c, int64_t i, int64_t j) {
    A[at(r, c, g.lld)] = (static_cast<double>(i) + 3.0) + static_cast<double>(j);
    B[at(r, c, g.lld)] = (static_cast<double>(i) + 5.0) + static_cast<double>(j);
  });
  const double seconds = timed_pdgemm(n, g, A.data(), B.data(), C.data());

  int wrong = 0;
  for_each_local(g, [&](int r, int c, int64_t i, int64_t j) {
    wrong += C[at(r, c, g.lld)] != exact_product(i, j, n);
  });
  int wrong_anywhere = 0;
  MPI_Allreduce(&wrong, &wrong_anywhere, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  Cblacs_gridexit(g.context);
  return report(wrong_anywhere, n, seconds, processes, speaks);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &processes);
  const int status = run(argc, argv, rank, processes);
  MPI_Finalize();
  return status;
}
