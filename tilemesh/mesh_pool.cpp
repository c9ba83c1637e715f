#include "mesh_pool.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstring>

#include "packed_matmul.h"
#include "partition.h"
#include "run_steps.h"

namespace {

// Parts start on cache lines of their own, and units are multiples of 64
// columns wide, so two processes writing units of one C never share a line.
constexpr int64_t line_doubles = 8;

// Units narrower than this pack their A rows too often for what they
// multiply: a 512-row C of 1024 columns in units of 128 took 5-10% longer
// on one core than in one call, in units of 64 15-40%.
constexpr int32_t slab_min = 128;
constexpr int32_t slab_align = 64;

// The last slab's rows are cut in up to tail_parts parts of tail_rows_min
// rows at least: a part packs its slab of B again, which costs less than
// narrower columns would.
constexpr int32_t tail_parts = 4;
constexpr int32_t tail_rows_min = 64;

// A process's rows are cut in bands of at most band_rows_max rows, each
// with its own slabs, so that the units of a process of many rows (1024 at
// 4096 as 8 x 1) are as small as at 2048 and the last ones taken as short;
// each band packs its slabs of B again.
constexpr int32_t band_rows_max = 512;

std::ptrdiff_t offset(int64_t row, int64_t col, int64_t ld) {
  return static_cast<std::ptrdiff_t>(row * ld + col);
}

// Reserves `count` doubles at *next, rounded up to whole cache lines, and
// returns where they start.
int64_t place(int64_t* next, int64_t count) {
  const int64_t at = *next;
  *next += (count + line_doubles - 1) / line_doubles * line_doubles;
  return at;
}

int32_t slab_width(int32_t remaining) {
  const int32_t half = (remaining + 1) / 2;
  int32_t width = (half + slab_align - 1) / slab_align * slab_align;
  width = width < slab_min ? slab_min : width;
  width = width > mesh_chunk_cols ? mesh_chunk_cols : width;
  return width < remaining ? width : remaining;
}

int32_t slab_count(int32_t cols) {
  int32_t count = 0;
  for (int32_t left = cols; left > 0; left -= slab_width(left)) {
    ++count;
  }
  return count;
}

int32_t tail_count(int32_t rows) {
  const int32_t parts = rows / tail_rows_min;
  return parts < 1 ? 1 : parts > tail_parts ? tail_parts : parts;
}

int32_t band_count(int32_t rows) { return (rows + band_rows_max - 1) / band_rows_max; }

// The units of one band: its slabs but the last, then the last in parts.
// The bands of a C differ by one row at most, so the smallest one's count
// holds for all.
int32_t band_units(int32_t rows, int32_t cols) {
  return slab_count(cols) - 1 + tail_count(rows / band_count(rows));
}

int rank_at(const mesh_shape& shape, int32_t row, int32_t col) {
  return row * shape.grid_cols + col;
}

mesh_shape shape_of(const mesh_shape& shape, int rank) {
  return make_mesh_shape(shape.size, shape.numblocks, shape.grid_rows, shape.grid_cols, rank);
}

// The units of a process's C; none where it holds no block.
int32_t units_of(const mesh_shape& owner) {
  return pool_unit_count(local_rows(owner), local_cols(owner));
}

// Unit `unit` of the pool: the units are numbered round by round, each
// round the next unit of every process that has one, in rank order, so the
// wide units of all processes are handed out before the narrow ones. False
// past the last unit.
bool find_unit(const mesh_shape& shape, int64_t unit, int* owner, int32_t* piece) {
  const int processes = shape.grid_rows * shape.grid_cols;
  int64_t left = unit;
  for (int32_t round = 0;; ++round) {
    bool any = false;
    for (int q = 0; q < processes; ++q) {
      if (round >= units_of(shape_of(shape, q))) {
        continue;
      }
      any = true;
      if (left-- == 0) {
        *owner = q;
        *piece = round;
        return true;
      }
    }
    if (!any) {
      return false;
    }
  }
}

// What the packed kernel reads and writes for the C of `owner`: its grid
// row's A strip (its own A on a grid of one column), its grid column's B
// strip (its own B on a grid of one row) and its C, in the pool.
struct unit_operands {
  double* a;
  double* b;
  double* c;
  int32_t ldb;  // also C's; A's is size
};

unit_operands operands_of(const mesh_shape& owner, const mesh_product& product, MPI_Win window) {
  const pool_segment own = pool_segment_of(owner, product);
  double* base = pool_segment_base(window, rank_at(owner, owner.row, owner.col));
  unit_operands operands{base + own.a, base + own.b, base + own.c, local_cols(owner)};
  if (owner.grid_cols > 1) {
    const int first = rank_at(owner, owner.row, 0);
    operands.a = pool_segment_base(window, first) +
                 pool_segment_of(shape_of(owner, first), product).a_strip;
  }
  if (owner.grid_rows > 1) {
    const int first = rank_at(owner, 0, owner.col);
    operands.b = pool_segment_base(window, first) +
                 pool_segment_of(shape_of(owner, first), product).b_strip;
  }
  return operands;
}

}  // namespace

pool_segment pool_segment_of(const mesh_shape& shape, const mesh_product& product) {
  const int64_t matrix = int64_t{local_rows(shape)} * local_cols(shape);
  int64_t next = 0;
  place(&next, 1);  // the counter
  pool_segment segment{};
  segment.a = place(&next, matrix);
  segment.b = place(&next, matrix);
  segment.c = place(&next, matrix);
  const int64_t a_strip = a_panel_elements(shape, product);
  const int64_t b_strip = b_panel_elements(shape, product);
  segment.a_strip = a_strip > 0 && shape.col == 0 ? place(&next, a_strip) : -1;
  segment.b_strip = b_strip > 0 && shape.row == 0 ? place(&next, b_strip) : -1;
  segment.total = next;
  return segment;
}

int32_t pool_unit_count(int32_t rows, int32_t cols) {
  if (rows <= 0 || cols <= 0) {
    return 0;
  }
  return band_count(rows) * band_units(rows, cols);
}

pool_unit pool_unit_at(int32_t rows, int32_t cols, int32_t piece) {
  const int32_t bands = band_count(rows);
  const int32_t round = piece / bands;
  int64_t band_first = 0;
  int64_t band_rows = 0;
  static_partition(rows, bands, piece % bands, &band_first, &band_rows);
  const int32_t slabs = slab_count(cols);
  const int32_t slab = round < slabs - 1 ? round : slabs - 1;
  int32_t first = 0;
  for (int32_t s = 0; s < slab; ++s) {
    first += slab_width(cols - first);
  }
  pool_unit unit{static_cast<int32_t>(band_first), static_cast<int32_t>(band_rows), first,
                 slab_width(cols - first)};
  if (slab == slabs - 1) {
    int64_t part_first = 0;
    int64_t part_rows = 0;
    static_partition(band_rows, tail_count(rows / bands), round - slab, &part_first, &part_rows);
    unit.first_row += static_cast<int32_t>(part_first);
    unit.rows = static_cast<int32_t>(part_rows);
  }
  return unit;
}

int64_t pool_workspace_elements(const mesh_shape& shape, const mesh_product& product) {
  int64_t most = 0;
  for (int q = 0; q < shape.grid_rows * shape.grid_cols; ++q) {
    const mesh_shape owner = shape_of(shape, q);
    for (int32_t piece = 0; piece < units_of(owner); ++piece) {
      const pool_unit unit = pool_unit_at(local_rows(owner), local_cols(owner), piece);
      const auto need = static_cast<int64_t>(
          packed_workspace_doubles(product.path, unit.rows, shape.size, unit.cols, 1));
      most = need > most ? need : most;
    }
  }
  return most;
}

double* allocate_pool(const mesh_shape& shape, const mesh_product& product, MPI_Comm comm,
                      MPI_Win* window) {
  const MPI_Aint bytes = static_cast<MPI_Aint>(pool_segment_of(shape, product).total) * 8;
  MPI_Win made = MPI_WIN_NULL;
  // Each segment on pages of its own, first touched by its process.
  double* base = allocate_shared_window(bytes, true, comm, &made);
  if (base == nullptr) {
    return nullptr;
  }
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &processes);
  // Its own segment first, so that its pages are this process's first
  // touch; then the others', whose first use in the product would
  // otherwise fault on every page.
  for (int q = 0; q < processes; ++q) {
    const int other = (rank + q) % processes;
    MPI_Aint segment_bytes = 0;
    int unit = 0;
    double* segment = nullptr;
    MPI_Win_shared_query(made, other, &segment_bytes, &unit, &segment);
    map_pages(segment, static_cast<std::size_t>(segment_bytes));
  }
  *window = made;
  return base;
}

double* allocate_shared_window(MPI_Aint bytes, bool own_pages, MPI_Comm comm, MPI_Win* window) {
  // Open MPI maps the whole window into every process, and a process that
  // cannot map it (under an address-space limit) dies of it rather than
  // being told: so every process first tries the mapping's size itself.
  // A little more than the parts, for what MPI rounds each one up to.
  MPI_Aint total = 0;
  MPI_Allreduce(&bytes, &total, 1, MPI_AINT, MPI_SUM, comm);
  int processes = 0;
  MPI_Comm_size(comm, &processes);
  const auto mapped = static_cast<std::size_t>(total) +
                      static_cast<std::size_t>(processes) * (std::size_t{2} << 20);
  void* trial =
      mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  int fits = trial != MAP_FAILED ? 1 : 0;
  if (fits != 0) {
    munmap(trial, mapped);
  }
  int all_fit = 0;
  MPI_Allreduce(&fits, &all_fit, 1, MPI_INT, MPI_LAND, comm);
  if (all_fit == 0) {
    return nullptr;
  }
  MPI_Info info = MPI_INFO_NULL;
  MPI_Info_create(&info);
  MPI_Info_set(info, "alloc_shared_noncontig", own_pages ? "true" : "false");
  double* base = nullptr;
  MPI_Win made = MPI_WIN_NULL;
  // A refused window is a refused request for memory, reported as the
  // others are, rather than the end of the job.
  MPI_Comm_set_errhandler(comm, MPI_ERRORS_RETURN);
  const int status = MPI_Win_allocate_shared(bytes, sizeof(double), info, comm, &base, &made);
  MPI_Comm_set_errhandler(comm, MPI_ERRORS_ARE_FATAL);
  MPI_Info_free(&info);
  if (status != MPI_SUCCESS) {
    return nullptr;
  }
  MPI_Win_lock_all(MPI_MODE_NOCHECK, made);
  *window = made;
  return base;
}

double* pool_segment_base(MPI_Win window, int rank) {
  MPI_Aint bytes = 0;
  int unit = 0;
  double* base = nullptr;
  MPI_Win_shared_query(window, rank, &bytes, &unit, &base);
  return base;
}

namespace {

// Takes units from the counter until none is left, each one call of the
// packed kernel on this process's one thread.
void take_units(const mesh_shape& shape, const mesh_product& product, MPI_Win window,
                int64_t* counter, double* workspace) {
  int owner = 0;
  int32_t piece = 0;
  while (find_unit(shape, __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED), &owner, &piece)) {
    const mesh_shape of = shape_of(shape, owner);
    const unit_operands operands = operands_of(of, product, window);
    const pool_unit unit = pool_unit_at(local_rows(of), local_cols(of), piece);
    packed_matmul(product.path, operands.a + offset(unit.first_row, 0, shape.size),
                  operands.b + unit.first_col,
                  operands.c + offset(unit.first_row, unit.first_col, operands.ldb), unit.rows,
                  shape.size, unit.cols, shape.size, operands.ldb, operands.ldb, workspace, 1,
                  nullptr);
  }
}

}  // namespace

void pooled_summa(const mesh_shape& shape, const mesh_product& product, double* workspace,
                  const mesh_sharing& sharing, mesh_split* split) {
  const MPI_Win window = sharing.pool_window;
  const int rank = rank_at(shape, shape.row, shape.col);
  double started = MPI_Wtime();
  const unit_operands mine = operands_of(shape, product, window);
  const pool_segment own = pool_segment_of(shape, product);
  double* base = pool_segment_base(window, rank);
  copy_own_blocks(shape, base + own.a, base + own.b, shape.grid_cols > 1 ? mine.a : nullptr,
                  shape.grid_rows > 1 ? mine.b : nullptr, 1);
  // Every process left the last product's units behind its closing barrier.
  auto* counter = reinterpret_cast<int64_t*>(pool_segment_base(window, 0));
  if (rank == 0) {
    __atomic_store_n(counter, int64_t{0}, __ATOMIC_RELAXED);
  }
  split->broadcast += MPI_Wtime() - started;
  started = MPI_Wtime();
  publish_strip(window, sharing.pool_comm);
  split->wait += MPI_Wtime() - started;

  started = MPI_Wtime();
  take_units(shape, product, window, counter, workspace);
  split->compute += MPI_Wtime() - started;
  started = MPI_Wtime();
  publish_strip(window, sharing.pool_comm);
  split->wait += MPI_Wtime() - started;
}

void copy_own_blocks(const mesh_shape& shape, const double* A, const double* B, double* a_strip,
                     double* b_strip, int32_t team_size) {
  const int32_t bs = shape.blocksize;
  const int32_t rows = local_rows(shape);
  const int32_t cols = local_cols(shape);
  const std::size_t block_row_bytes = static_cast<std::size_t>(bs) * sizeof(double);
  const std::size_t row_bytes = static_cast<std::size_t>(cols) * sizeof(double);
  // The team shares the rows: one thread alone copies at a fraction of
  // what the memory moves.
#pragma omp parallel for num_threads(team_size < 1 ? 1 : team_size) schedule(static) \
    default(none) shared(shape, A, B, a_strip, b_strip, bs, rows, cols, block_row_bytes, row_bytes)
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t lc = 0; a_strip != nullptr && lc < shape.block_cols; ++lc) {
      const int64_t bk = int64_t{lc} * shape.grid_cols + shape.col;
      std::memcpy(a_strip + offset(r, bk * bs, shape.size), A + offset(r, int64_t{lc} * bs, cols),
                  block_row_bytes);
    }
    if (b_strip != nullptr) {
      const int32_t i = global_index(r, bs, shape.grid_rows, shape.row);
      std::memcpy(b_strip + offset(i, 0, cols), B + offset(r, 0, cols), row_bytes);
    }
  }
}

void publish_strip(MPI_Win window, MPI_Comm comm) {
  MPI_Win_sync(window);
  MPI_Barrier(comm);
  MPI_Win_sync(window);
}
