#include "mesh_run.h"

#include <mpi.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "mesh_dump.h"
#include "mesh_layout.h"
#include "mesh_multiply.h"
#include "mesh_storage.h"
#include "report_lines.h"
#include "run_steps.h"
#include "team_probe.h"

namespace {

constexpr const char* usage = "usage is %s size numblocks [outfile]\n";

constexpr const char* kernel_variable = "TILEMESH_KERNEL";

// Called by a reader before it ends the process, on every process alike.
void finalize_mpi() { MPI_Finalize(); }

// Opens the dump file on process 0 and tells every process whether it
// opened; only process 0 writes the message.
bool open_outfile_on_first(const char* outfile, const char* program_name, int rank, FILE** out,
                           char** out_buffer) {
  *out = nullptr;
  *out_buffer = nullptr;
  int opened = 1;
  if (rank == 0) {
    *out = try_open_outfile(outfile, usage, program_name, out_buffer);
    opened = *out != nullptr;
  }
  MPI_Bcast(&opened, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return opened != 0;
}

void report_no_memory(int rank, int64_t size) {
  if (rank == 0) {
    std::fprintf(stderr, "unable to allocate space for matrices of size %" PRId64 "\n", size);
  }
}

// The kernel named by TILEMESH_KERNEL on process 0, told to every process;
// false on every process, after one line on standard error, for a name
// that is not a kernel.
bool choose_kernel(int rank, mesh_kernel* kernel) {
  int chosen = mesh_kernel_plain;
  if (rank == 0) {
    const char* name = std::getenv(kernel_variable);
    mesh_kernel named = mesh_kernel_plain;
    chosen = mesh_kernel_named(name, &named) ? named : -1;
    if (chosen < 0) {
      std::fprintf(stderr, "%s=%s: not a kernel; the kernels are plain packed\n", kernel_variable,
                   name);
    }
  }
  MPI_Bcast(&chosen, 1, MPI_INT, 0, MPI_COMM_WORLD);
  *kernel = static_cast<mesh_kernel>(chosen);
  return chosen >= 0;
}

enum breakdown_asked : int { breakdown_none, breakdown_summary, breakdown_each };

constexpr const char* breakdown_variable = "TILEMESH_BREAKDOWN";

// What TILEMESH_BREAKDOWN asks for on process 0, told to every process:
// unset, empty or "0" nothing, "1" the summary, "each" the summary and a
// line per process; false on every process, after one line on standard
// error, for any other value.
bool choose_breakdown(int rank, int* asked) {
  int chosen = breakdown_none;
  if (rank == 0) {
    const char* value = std::getenv(breakdown_variable);
    chosen = value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0 ? breakdown_none
             : std::strcmp(value, "1") == 0    ? breakdown_summary
             : std::strcmp(value, "each") == 0 ? breakdown_each
                                               : -1;
    if (chosen < 0) {
      std::fprintf(stderr, "%s=%s: not a breakdown; the values are 0 1 each\n", breakdown_variable,
                   value);
    }
  }
  MPI_Bcast(&chosen, 1, MPI_INT, 0, MPI_COMM_WORLD);
  *asked = chosen;
  return chosen >= 0;
}

// On process 0 when asked for: the seconds of the broadcasts (started and
// waited for) and of the block products, for the slowest process in each
// and on average, and the split of the process slowest in all three
// together into broadcasts, waits and block products.
void report_breakdown(int rank, int processes, const mesh_split& split, bool asked) {
  const double communication = split.broadcast + split.wait;
  const double mine[2] = {communication, split.compute};
  double slowest[2] = {0.0, 0.0};
  double total[2] = {0.0, 0.0};
  MPI_Reduce(mine, slowest, 2, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  MPI_Reduce(mine, total, 2, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  struct {
    double seconds;
    int rank;
  } own{communication + split.compute, rank}, last{0.0, 0};
  MPI_Allreduce(&own, &last, 1, MPI_DOUBLE_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  const double zero[3] = {0.0, 0.0, 0.0};
  const double figures[3] = {split.broadcast, split.wait, split.compute};
  double of_last[3] = {0.0, 0.0, 0.0};
  MPI_Reduce(rank == last.rank ? figures : zero, of_last, 3, MPI_DOUBLE, MPI_SUM, 0,
             MPI_COMM_WORLD);
  if (rank != 0 || !asked) {
    return;
  }
  std::fprintf(stderr,
               "Communication: %g s slowest process, %g s mean; "
               "block products: %g s slowest process, %g s mean\n",
               slowest[0], total[0] / processes, slowest[1], total[1] / processes);
  std::fprintf(stderr, kSplitLine, last.rank, of_last[0], of_last[1], of_last[2]);
}

// On process 0, one line a process in rank order with its split, each
// process's figures sent to it in turn. Collective over MPI_COMM_WORLD.
void report_each_process(int rank, int processes, const mesh_split& split) {
  double figures[3] = {split.broadcast, split.wait, split.compute};
  if (rank != 0) {
    MPI_Send(figures, 3, MPI_DOUBLE, 0, 0, MPI_COMM_WORLD);
    return;
  }
  for (int q = 0; q < processes; ++q) {
    if (q > 0) {
      MPI_Recv(figures, 3, MPI_DOUBLE, q, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    std::fprintf(stderr, "Process %d: broadcasts %g s, waits %g s, block products %g s\n", q,
                 figures[0], figures[1], figures[2]);
  }
}

// The timed span: a barrier, t0 on process 0, the product, a barrier, t1.
double timed_multiply(const mesh_shape& shape, const mesh_product& product,
                      const mesh_storage& storage, MPI_Comm row_comm, MPI_Comm col_comm, int rank,
                      mesh_split* split) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = rank == 0 ? get_time() : 0.0;
  summa_multiply(shape, product, storage.A.data, storage.B.data, storage.C.data, storage.a_panel,
                 storage.b_panel, storage.workspace, storage.sharing, row_comm, col_comm, split);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t1 = rank == 0 ? get_time() : 0.0;
  return t1 - t0;
}

// Reads size and numblocks, alike on every process, the kernel to use and
// the breakdown asked for; false, process 0 having said why, when the run
// ends with status 1.
bool read_mesh_arguments(int argc, char** argv, int rank, int64_t* size, int64_t* numblocks,
                         mesh_product* product, int* breakdown) {
  const bool speaks = rank == 0;
  *size = get_integer_arg_extended(argc, argv, 1, 1, "size", usage, speaks, finalize_mpi);
  *numblocks = get_integer_arg_extended(argc, argv, 2, 1, "numblocks", usage, speaks, finalize_mpi);
  if (*size % *numblocks != 0) {
    if (speaks) {
      std::fputs("numblocks must evenly divide size\n", stderr);
    }
    return false;
  }
  if (!choose_kernel(rank, &product->kernel) || !choose_breakdown(rank, breakdown)) {
    return false;
  }
  packed_path_choose(nullptr, &product->path);
  return true;
}

// Streams the dump to process 0 when an outfile was named, then process 0 prints
// the report, its banner giving the range of the team sizes where they
// differ; the run's status, the same on every process.
int write_mesh_results(const mesh_shape& shape, const mesh_product& product,
                       const mesh_storage& storage, FILE* out, char* out_buffer,
                       const char* outfile, int processes, double seconds, bool speaks) {
  int status = 0;
  if (outfile != nullptr) {
    stream_dump(shape, storage.A, storage.B, storage.C, out, storage.dump_rows, MPI_COMM_WORLD);
    if (speaks && !close_dump(out, out_buffer, outfile)) {
      status = 1;
    }
  }
  int32_t fewest = 0;
  int32_t most = 0;
  team_range(product.team_size, MPI_COMM_WORLD, &fewest, &most);
  if (speaks && status == 0) {
    char threads[32];
    if (fewest == most) {
      std::snprintf(threads, sizeof threads, "%" PRId32, most);
    } else {
      std::snprintf(threads, sizeof threads, "%" PRId32 "-%" PRId32, fewest, most);
    }
    std::printf(product.kernel == mesh_kernel_packed ? kTilemeshPackedBanner : kTilemeshBanner,
                processes, threads);
    std::printf(kBlockTimingLine, shape.size, shape.numblocks, seconds);
    status = finish_report() ? 0 : 1;
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return status;
}

}  // namespace

int mesh_run(int argc, char** argv) {
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &processes);

  // Every process reads the same arguments and comes to the same verdict;
  // process 0 alone writes it.
  int64_t size_read = 0;
  int64_t numblocks_read = 0;
  mesh_product product{mesh_kernel_plain, packed_path_baseline, 1, mesh_strips_pooled};
  int asked = breakdown_none;
  if (!read_mesh_arguments(argc, argv, rank, &size_read, &numblocks_read, &product, &asked)) {
    return 1;
  }
  const char* outfile = argc > 3 ? argv[3] : nullptr;
  FILE* out = nullptr;
  char* out_buffer = nullptr;
  if (outfile != nullptr && !open_outfile_on_first(outfile, argv[0], rank, &out, &out_buffer)) {
    return 1;
  }
  if (size_read > INT32_MAX) {
    report_no_memory(rank, size_read);
    discard_outfile(out, out_buffer);
    return 1;
  }

  int32_t grid_rows = 0;
  int32_t grid_cols = 0;
  mesh_grid(processes, &grid_rows, &grid_cols);
  const mesh_shape shape =
      make_mesh_shape(static_cast<int32_t>(size_read), static_cast<int32_t>(numblocks_read),
                      grid_rows, grid_cols, rank);
  // Every process ends when one cannot start its team; process 0 says so.
  const int32_t refused = team_refused();
  int32_t largest_refused = 0;
  MPI_Allreduce(&refused, &largest_refused, 1, MPI_INT32_T, MPI_MAX, MPI_COMM_WORLD);
  if (largest_refused > 0) {
    if (rank == 0) {
      report_team_refused(largest_refused);
    }
    discard_outfile(out, out_buffer);
    return 1;
  }
  product.team_size = team_size_probe();
  MPI_Comm row_comm = MPI_COMM_NULL;
  MPI_Comm col_comm = MPI_COMM_NULL;
  split_grid(shape, MPI_COMM_WORLD, &row_comm, &col_comm);
  mesh_storage storage{};
  if (!allocate_mesh_storage(shape, product, out != nullptr, MPI_COMM_WORLD, row_comm, col_comm,
                             &storage)) {
    MPI_Comm_free(&row_comm);
    MPI_Comm_free(&col_comm);
    report_no_memory(rank, size_read);
    discard_outfile(out, out_buffer);
    return 1;
  }

  fill_local_blocks(shape, storage.A, storage.B);
  mesh_split split{};
  const double seconds = timed_multiply(shape, product, storage, row_comm, col_comm, rank, &split);
  const int status = write_mesh_results(shape, product, storage, out, out_buffer, outfile,
                                        processes, seconds, rank == 0);
  report_breakdown(rank, processes, split, asked != breakdown_none);
  if (asked == breakdown_each) {
    report_each_process(rank, processes, split);
  }
  release_mesh_storage(&storage);
  MPI_Comm_free(&row_comm);
  MPI_Comm_free(&col_comm);
  return status;
}

int mesh_program_main(int argc, char** argv) {
  int thread_level = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &thread_level);
  const int status = mesh_run(argc, argv);
  MPI_Finalize();
  return status;
}
