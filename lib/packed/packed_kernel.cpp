// Blocked, packed matrix product. Loop nest, outermost first: panels of B
// (a few column blocks nc wide), k blocks (kc deep, ascending), units of
// work (one unit of rows, up to mc tall, against one column block), then
// mr x nr register tiles. The k x panel-width panel of B is packed once per
// k block by the team and read by every thread; the threads take the units
// one at a time and pack the mc x kc panel of A of the unit they work on.
// Two B panels take turns, and no barrier separates the k blocks: a unit
// waits only for its own previous k block and for its panel of B (see
// run_steps).
//
// This file is compiled once per instruction-set path, each time with
// TILEPACK_PATH_NAMESPACE naming the path and the target flags of that
// path (never with fused multiply-add); the vector width and the tile
// follow from what the compiler was told the target has.

#include <omp.h>
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "args.h"
#include "kernel_paths.h"
#include "partition.h"

// Only functions of internal linkage below, and no C++ library templates:
// an inline function instantiated here would be compiled for this path's
// instruction set, and the linker keeps one copy of it for all paths, so a
// baseline path could end up calling AVX-512 code.
namespace {

// The tile and the blocks of each path, for the widest vectors the compiler
// was told the target has. The generic vector type lowers to whatever the
// target offers (SSE2 on any x86-64, NEON on aarch64), so the last branch
// is the portable path.
//
// A tile is mr rows by nv vectors of C. Without fusing, each k step of a
// lane is a multiply and an add; independent sums (mr * nv of them) cover
// the latency of the adds, and the accumulators, the nv vectors of B, one
// broadcast value of A and one product must fit the registers.
//
// k blocks of kc_max, row blocks of up to mc_max rows and column blocks of
// nc_max columns: the kc x nr strip of B that a row block's tiles reuse
// stays in L1 and L2, the mc x kc panel of A in L2, and the M x nc slice of
// C that the k blocks revisit in L3 (8 MiB at M = 2048, 16 MiB at 4096)
// instead of going out to memory on every pass; repacking A once per
// column block costs less than that traffic.
#if defined(__AVX512F__)
// 32 registers of 8 doubles: 24 accumulators for a 6 x 32 tile, 4 of B, a
// broadcast and a product (the renamer gives the products in flight
// registers of their own). The k loop alone runs near the peak with any tile
// of 16-28 accumulators; in whole products the tile decides how much of A and
// B streams from L2 per multiply: 6 x 32 reads 6 values of A per 24
// multiplies, where 12 x 16 read 12, and was 13% faster at 2048 on one core
// of a 512-bit Zen machine (6 x 32: 79 GFLOP/s, 4 x 32: 80, 8 x 24: 73,
// 12 x 16: 70; best of 6 alternated runs). k blocks of 384 (balanced, 342 at
// 2048) with row units of 96 (a 288 KiB panel of A in L2 beside the strip of
// B it streams) were 4-7% faster than 256 with 192. Column blocks of 1024:
// A is packed once per column block, which with blocks of 512 took 6.6% of
// the time at 2048. Once A was packed with vector shuffles, blocks of 1024
// were faster than 2048 (their slice of C and panel of B half the size):
// medians of the call-by-call ratios over 4-5 runs of 9-31 alternated calls,
// one core, 1.01 at 2048, 1.04 at 3000 and 1.02 at 4096 (0.96-1.07 in
// single runs); on 2 threads 1.03 and 1.07 at 2048 and 4096, level on 4
// and 8 (0.98-1.01). Blocks of 512 were 0.96-1.04.
constexpr int32_t lanes = 8;
constexpr int32_t mr = 6;
constexpr int32_t nv = 4;
constexpr int32_t kc_max = 384;
constexpr int32_t mc_max = 96;
constexpr int32_t nc_max = 1024;
// A depth of up to 1024 runs in blocks of up to 512 (one or two), which
// reload C less often: 2-3% faster at 500 and 512 than two blocks of 256,
// and 2-3% at 800 to 1024 than three of up to 342 (medians of 15-41
// alternated calls); from 2048 on blocks of 512 were 3-7% slower than 384
// (L2 holds the panel of A, a chunk of B and the next chunk).
constexpr int32_t kc_short = 512;
// Units of rows per thread in a k block at least (see row_units): 9 rather
// than 3 cut the wait at the barriers on 8 threads at 2048 from 12% of the
// threads' time to 4% and made the product 3-11% faster (1000 to 4096),
// when a barrier ended every k block. Without it, 1, 3, 5 and 9 were level
// within the spread on 2-8 threads at 2048 and 4096.
constexpr int32_t min_rounds = 9;
// A strip of B (384 x 32, 96 KiB) does not fit in L1, so the tiles of a row
// block go through chunks of 4 strips (a 384 KiB chunk of B in L2 beside
// the panel of A), each strip of A read from L1 by 4 tiles in a row: 3-8%
// faster at 2048 than strips of B outermost (112-114 against 103-110
// GFLOP/s, two alternated rounds); chunks of 2 and 6 strips were in between.
constexpr int32_t chunk_strips = 4;
// Blocks deeper than kc_max go through chunks of 3 strips (384 KiB at 512),
// so that the chunk and the next one still fit in L2 beside the panel of A.
constexpr int32_t chunk_strips_deep = 3;
// The register tile's loops over its rows and vectors unrolled before the
// compiler lays out the accumulators: left to itself GCC 12 kept them in a
// stack array at the start and end of every tile (24 stores and loads each
// way around the k loop), and without that a product was 3-5% faster at 1000
// to 4096 on one core of the 512-bit Zen machine.
#define TILEPACK_TILE_UNROLL _Pragma("GCC unroll 32")
// While a chunk's tiles run, the next chunk of B (or, after the last, the
// first, which the next unit of rows starts with) is asked into L2, a share
// of its lines per tile: otherwise the first strip of A of every chunk
// meets that chunk's B from L3. A row block of 96 x 2048 at k 384 ran at
// 0.92 of the tile alone instead of 0.89.
constexpr bool chunk_ahead = true;
// A tile cut by the right edge of C runs only the vectors that hold its
// columns: at 1000 the last strip of each column block has 8 columns of 32.
constexpr bool narrow_edges = true;
#elif defined(__AVX__)
// 16 registers of 4 doubles: 12 accumulators for a 6 x 8 tile, 2 of B, a
// broadcast and a product. Blocks measured on Zen 3 (32 KiB L1, 512 KiB
// L2), medians of 3-5 alternated calls: what limits the product is the
// passes over C, each k block loading and storing the M x nc slice of C
// that lies in L3 or memory. k blocks of up to 1536 (3 of 1366 at 4096, 2
// of 1024 at 2048, one at 1000) were 1-5% faster on one core than 512 and
// 7-11% faster on 2 to 8 threads at 4096 (256 and 384 were slower still),
// though their strips of B (up to 85 KiB) stream from L2 and not L1. The
// 48-row units keep the panel of A (384 KiB at 1024) in L2; units of 36 to
// 96 rows were level within 1-2%.
constexpr int32_t lanes = 4;
constexpr int32_t mr = 6;
constexpr int32_t nv = 2;
constexpr int32_t kc_max = 1536;
constexpr int32_t kc_short = kc_max;
constexpr int32_t mc_max = 48;
constexpr int32_t nc_max = 512;
// 9 units of rows a thread rather than 3: 3% faster at 1000 on 8 threads,
// level elsewhere from 512 to 2048 on 2, 7 and 8.
constexpr int32_t min_rounds = 9;
// Chunks of 2 strips of B, each strip of A read from L1 by 2 tiles: 1%
// faster than 1 strip at 1000 to 4096 on one core, 3 and 4 strips were
// slower. Asking the next chunk into L2 ahead (as the AVX-512 path does) was
// 1-4% slower, the tile's loops unrolled before allocation level.
constexpr int32_t chunk_strips = 2;
constexpr int32_t chunk_strips_deep = 2;
#define TILEPACK_TILE_UNROLL
constexpr bool chunk_ahead = false;
constexpr bool narrow_edges = false;
#else
// 16 registers of 2 doubles (SSE2; NEON has 32 and runs this tile too): 12
// accumulators for a 3 x 8 tile, B read from L1 as the multiplies need it.
// SSE2 has no broadcast load (a load and a shuffle per row of A), so a tile
// of few rows and wide strips of B issues fewer instructions: on Zen 3, 3 x 8
// ran 7-9% faster than 6 x 4 at 512 and 1000. The blocks the AVX2 path,
// whose strip of B is as wide, was first measured with.
constexpr int32_t lanes = 2;
constexpr int32_t mr = 3;
constexpr int32_t nv = 4;
constexpr int32_t kc_max = 512;
constexpr int32_t mc_max = 96;
constexpr int32_t nc_max = 512;
constexpr int32_t kc_short = kc_max;
constexpr int32_t min_rounds = 3;
constexpr int32_t chunk_strips = 1;
constexpr int32_t chunk_strips_deep = 1;
#define TILEPACK_TILE_UNROLL
constexpr bool chunk_ahead = false;
constexpr bool narrow_edges = false;
#endif

typedef double vdouble __attribute__((vector_size(lanes * sizeof(double))));

constexpr int32_t nr = nv * lanes;

// Panels start on 64-byte boundaries so that the nr values of one k step of
// a B strip never straddle two cache lines.
constexpr std::size_t align_doubles = 8;

constexpr int32_t line_doubles = 8;

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

int32_t round_up(int32_t a, int32_t b) { return ceil_div(a, b) * b; }

// Block extents are balanced so the last block is not a sliver: n items
// in ceil(n / cap) blocks of nearly equal size, rounded up to `unit`.
int32_t balanced_block(int32_t n, int32_t cap, int32_t unit) {
  return round_up(ceil_div(n, ceil_div(n, cap)), unit);
}

// Depths up to twice kc_short in blocks of up to kc_short, deeper ones in
// blocks of up to kc_max.
int32_t k_block(int32_t K) { return balanced_block(K, K <= 2 * kc_short ? kc_short : kc_max, 1); }

int32_t n_block(int32_t N) { return balanced_block(N, nc_max, nr); }

// The rows of C are shared out in units of whole strips of mr rows, taken
// by the threads one at a time in every k block (a dynamic schedule), so a
// thread whose CPU is shared with other work takes fewer of them instead of
// holding up the others. There are at least min_rounds units per thread
// (set with the tile above) where each can keep min_unit_strips strips, and
// none is taller than mc_max; the strips are spread over the units by the
// static partition, so no unit has more than one strip more than another,
// and with every thread at the same speed each takes the same number of
// units.
constexpr int32_t min_unit_strips = 2;

int32_t row_units(int32_t M, int32_t team_size) {
  const int32_t strips = ceil_div(M, mr);
  const int32_t per_unit_max = mc_max / mr;
  int32_t rounds = ceil_div(strips, team_size * per_unit_max);
  const int32_t affordable = strips / (team_size * min_unit_strips);
  if (rounds < min_rounds) {
    rounds = min32(min_rounds, affordable < rounds ? rounds : affordable);
  }
  return rounds * team_size;
}

// The first row and the row count of unit u of `units`.
void unit_rows(int32_t M, int32_t units, int32_t u, int32_t* first, int32_t* rows) {
  int64_t first_strip = 0;
  int64_t strips = 0;
  static_partition(ceil_div(M, mr), units, u, &first_strip, &strips);
  const auto begin = static_cast<int32_t>(first_strip) * mr;
  *first = begin;
  *rows = strips == 0 ? 0 : min32(static_cast<int32_t>(strips) * mr, M - begin);
}

std::size_t padded(std::size_t doubles) {
  return (doubles + align_doubles - 1) / align_doubles * align_doubles;
}

// A team shares one panel of B over up to team_columns_max columns (43 MiB
// at kc = 1366 on AVX2, more than the 32 MiB L3: with the deeper k blocks,
// panels of 512, 1024 and 2048 columns were 1-2% slower on 8 threads at
// 2048 and 4096, level on 7). Measured when every k block
// ended in a barrier, which cost the team the tail of its last units: on
// 15 threads of Zen 3 at 4096, panels one column block of 512 wide (64
// barriers) kept a thread waiting 18% of the time, four blocks wide (16)
// 5-7%, and eight (8) were 1-8% faster again at 3000 and 4096 on 6, 13 and
// 15 threads. The
// units of a panel are taken column block by column block, so the threads
// working at one time read the same nc columns of it. A thread alone waits
// for nobody and keeps one column block per panel.
constexpr int32_t team_columns_max = 4096;

int32_t panel_blocks(int32_t N, int32_t team_size) {
  if (team_size <= 1) {
    return 1;
  }
  const int32_t nc = n_block(N);
  const int32_t blocks = ceil_div(N, nc);
  const int32_t per_panel_max = team_columns_max / nc < 1 ? 1 : team_columns_max / nc;
  return ceil_div(blocks, ceil_div(blocks, per_panel_max));
}

std::size_t b_panel_doubles(int32_t K, int32_t N, int32_t team_size) {
  const int32_t columns = min32(round_up(N, nr), panel_blocks(N, team_size) * n_block(N));
  return padded(static_cast<std::size_t>(k_block(K)) * static_cast<std::size_t>(columns));
}

// Room for the tallest unit of rows.
std::size_t a_panel_doubles(int32_t M, int32_t K) {
  return padded(static_cast<std::size_t>(k_block(K)) *
                static_cast<std::size_t>(min32(mc_max, round_up(M, mr))));
}

double* aligned(double* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t bytes = align_doubles * sizeof(double);
  const std::uintptr_t skip = (bytes - address % bytes) % bytes;
  return p + skip / sizeof(double);
}

vdouble load(const double* p) {
  vdouble v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(double* p, vdouble v) { std::memcpy(p, &v, sizeof v); }

// Asks for the C tile that the next register tile will load and store:
// reading C straight from memory would stall the start of every tile, and
// the partial sum has to be reloaded before the k loop, not added after it.
// Every line of a row is asked for: a row of 32 doubles spans 4 or 5 lines.
void prefetch_tile(const double* c, std::ptrdiff_t ldc) {
  for (int32_t r = 0; r < mr; ++r) {
    for (int32_t j = 0; j < nr; j += line_doubles) {
      __builtin_prefetch(c + r * ldc + j, 1);
    }
    __builtin_prefetch(c + r * ldc + nr - 1, 1);
  }
}

// Runs k = 0 .. kc-1 on an mr x (vectors * lanes) tile of C at c (leading
// dimension ldc), the first `vectors` vectors of each k step of a B strip:
// each lane is one element's running sum, started at +0.0 when from_zero
// (the first k block) and otherwise at the partial sum stored in C. The
// first ahead_lines k steps each also ask for one cache line from `ahead`
// into L2 (see row_block).
template <int32_t vectors>
void register_tile(int32_t kc, const double* a, const double* b, double* c, std::ptrdiff_t ldc,
                   bool from_zero, const double* ahead, int32_t ahead_lines) {
  vdouble acc[mr][static_cast<std::size_t>(vectors)];
  TILEPACK_TILE_UNROLL
  for (int32_t r = 0; r < mr; ++r) {
    TILEPACK_TILE_UNROLL
    for (int32_t v = 0; v < vectors; ++v) {
      acc[r][v] = from_zero ? vdouble{} : load(c + r * ldc + v * lanes);
    }
  }
  for (int32_t k = 0; k < kc; ++k) {
    if (chunk_ahead && k < ahead_lines) {
      __builtin_prefetch(ahead + k * line_doubles, 0, 2);
    }
    vdouble bk[static_cast<std::size_t>(vectors)];
    TILEPACK_TILE_UNROLL
    for (int32_t v = 0; v < vectors; ++v) {
      bk[v] = load(b + v * lanes);
    }
    TILEPACK_TILE_UNROLL
    for (int32_t r = 0; r < mr; ++r) {
      const double ar = a[r];
      TILEPACK_TILE_UNROLL
      for (int32_t v = 0; v < vectors; ++v) {
        const vdouble product = ar * bk[v];
        acc[r][v] = acc[r][v] + product;
      }
    }
    a += mr;
    b += nr;
  }
  TILEPACK_TILE_UNROLL
  for (int32_t r = 0; r < mr; ++r) {
    TILEPACK_TILE_UNROLL
    for (int32_t v = 0; v < vectors; ++v) {
      store(c + r * ldc + v * lanes, acc[r][v]);
    }
  }
}

// The register tile of `needed` vectors (1 .. vectors), on the paths with
// narrow_edges; elsewhere always the full one.
template <int32_t vectors>
void tile_of_width(int32_t needed, int32_t kc, const double* a, const double* b, double* c,
                   std::ptrdiff_t ldc, bool from_zero, const double* ahead, int32_t ahead_lines) {
  if constexpr (vectors > 1) {
    if (narrow_edges && needed < vectors) {
      tile_of_width<vectors - 1>(needed, kc, a, b, c, ldc, from_zero, ahead, ahead_lines);
      return;
    }
  }
  register_tile<vectors>(kc, a, b, c, ldc, from_zero, ahead, ahead_lines);
}

// A tile cut by the edge of C. Where narrow_edges is set it runs only the
// vectors that hold columns of C, on C itself when its rows are whole and
// its columns fill those vectors. Otherwise it runs on a full-size copy so
// the register tile never touches memory outside the rows x cols corner it
// owns; the padded lanes compute on packed zeros and are dropped.
void edge_tile(int32_t kc, const double* a, const double* b, double* c, std::ptrdiff_t ldc,
               bool from_zero, int32_t rows, int32_t cols, const double* ahead,
               int32_t ahead_lines) {
  const int32_t needed = ceil_div(cols, lanes);
  if (narrow_edges && rows == mr && cols == needed * lanes) {
    tile_of_width<nv>(needed, kc, a, b, c, ldc, from_zero, ahead, ahead_lines);
    return;
  }
  double tile[mr * nr] = {};
  const auto row_bytes = static_cast<std::size_t>(cols) * sizeof(double);
  if (!from_zero) {
    for (int32_t r = 0; r < rows; ++r) {
      std::memcpy(tile + r * nr, c + r * ldc, row_bytes);
    }
  }
  tile_of_width<nv>(needed, kc, a, b, tile, nr, from_zero, ahead, ahead_lines);
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(c + r * ldc, tile + r * nr, row_bytes);
  }
}

#if defined(__AVX512F__)
// Where a packed strip of A takes its values from, for 4 k steps of 6 rows
// (24 doubles, 3 vectors of 8) out of 3 vectors that each hold 4 k steps of
// a pair of rows (the first row's 4 values, then the second's). Output
// value e of the 24 is row e % 6 at k step e / 6. The first shuffle takes
// rows 0-3 from the first two vectors; the second keeps those (index e % 8)
// and takes rows 4 and 5 from the third vector.
constexpr int32_t strip_rows_first(int32_t e) {
  return e % 6 < 4 ? (e % 6 / 2) * 8 + (e % 2) * 4 + e / 6 : 0;
}
constexpr int32_t strip_rows_second(int32_t e) {
  return e % 6 < 4 ? e % 8 : 8 + (e % 6 - 4) * 4 + e / 6;
}

#define TILEPACK_SHUFFLE8(a, b, f, q)                                                 \
  __builtin_shufflevector(a, b, f(8 * (q)), f(8 * (q) + 1), f(8 * (q) + 2),           \
                          f(8 * (q) + 3), f(8 * (q) + 4), f(8 * (q) + 5), f(8 * (q) + 6), \
                          f(8 * (q) + 7))

// Packs 4 k steps of a strip of 6 rows from vectors p01, p23 and p45, each
// holding rows 2i and 2i + 1 at those k steps, into 24 doubles at dst.
void store_strip_steps(vdouble p01, vdouble p23, vdouble p45, double* dst) {
  const vdouble t0 = TILEPACK_SHUFFLE8(p01, p23, strip_rows_first, 0);
  const vdouble t1 = TILEPACK_SHUFFLE8(p01, p23, strip_rows_first, 1);
  const vdouble t2 = TILEPACK_SHUFFLE8(p01, p23, strip_rows_first, 2);
  store(dst, TILEPACK_SHUFFLE8(t0, p45, strip_rows_second, 0));
  store(dst + lanes, TILEPACK_SHUFFLE8(t1, p45, strip_rows_second, 1));
  store(dst + 2 * lanes, TILEPACK_SHUFFLE8(t2, p45, strip_rows_second, 2));
}

// Packs 8 k steps of a whole strip of 6 rows at src (lda) into the 48
// doubles at dst: 6 row loads, 18 shuffles and 6 stores, where copying
// value by value took 48 loads and 48 stores. On one core of the 512-bit
// Zen machine packing 96 rows went from 0.34 to 0.20 ns a double (A in L3,
// depths 342-512), and products of 512 and 1000 were 1% faster (medians of
// 41-101 alternated calls; level at 2048 and 4096, where packing A is under
// 2% of the time).
void pack_a_steps8(const double* src, std::ptrdiff_t lda, double* dst) {
  const vdouble r0 = load(src);
  const vdouble r1 = load(src + lda);
  const vdouble r2 = load(src + 2 * lda);
  const vdouble r3 = load(src + 3 * lda);
  const vdouble r4 = load(src + 4 * lda);
  const vdouble r5 = load(src + 5 * lda);
  store_strip_steps(__builtin_shufflevector(r0, r1, 0, 1, 2, 3, 8, 9, 10, 11),
                    __builtin_shufflevector(r2, r3, 0, 1, 2, 3, 8, 9, 10, 11),
                    __builtin_shufflevector(r4, r5, 0, 1, 2, 3, 8, 9, 10, 11), dst);
  store_strip_steps(__builtin_shufflevector(r0, r1, 4, 5, 6, 7, 12, 13, 14, 15),
                    __builtin_shufflevector(r2, r3, 4, 5, 6, 7, 12, 13, 14, 15),
                    __builtin_shufflevector(r4, r5, 4, 5, 6, 7, 12, 13, 14, 15), dst + 24);
}

#undef TILEPACK_SHUFFLE8
#endif

// Copies rows x kc of A (lda) into strips of mr rows, each stored k-major
// (mr values per k), rows past the end filled with zeros.
void pack_a(const double* A, std::ptrdiff_t lda, int32_t rows, int32_t kc, double* dst) {
  int32_t s = 0;
  // Whole strips with a fixed row count, which the compiler unrolls.
  for (; s + mr <= rows; s += mr) {
    const double* src = A + s * lda;
    int32_t k = 0;
#if defined(__AVX512F__)
    for (; k + lanes <= kc; k += lanes) {
      pack_a_steps8(src + k, lda, dst);
      dst += mr * lanes;
    }
#endif
    for (; k < kc; ++k) {
      for (int32_t r = 0; r < mr; ++r) {
        dst[r] = src[r * lda + k];
      }
      dst += mr;
    }
  }
  for (; s < rows; s += mr) {
    const int32_t height = min32(mr, rows - s);
    const double* src = A + s * lda;
    for (int32_t k = 0; k < kc; ++k) {
      for (int32_t r = 0; r < height; ++r) {
        dst[r] = src[r * lda + k];
      }
      for (int32_t r = height; r < mr; ++r) {
        dst[r] = 0.0;
      }
      dst += mr;
    }
  }
}

constexpr int32_t b_rows_ahead = 16;

// Copies kc x cols of B (ldb), cols <= nr, into one strip of nr values per
// k, columns past the end filled with zeros.
void pack_b_strip(const double* B, std::ptrdiff_t ldb, int32_t kc, int32_t cols, double* dst) {
  if (cols == nr) {
    // Vector copies, as a library call per k would cost more than the
    // copy. Each k is a new cache line, and with rows of 4 KiB or more a
    // new page, beyond what the hardware prefetcher follows: the rows a few
    // steps ahead are asked for.
    for (int32_t k = 0; k < kc; ++k) {
      if (k + b_rows_ahead < kc) {
        const double* ahead = B + (k + b_rows_ahead) * ldb;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + nr - 1);
      }
      for (int32_t v = 0; v < nv; ++v) {
        store(dst + v * lanes, load(B + k * ldb + v * lanes));
      }
      dst += nr;
    }
    return;
  }
  const auto row_bytes = static_cast<std::size_t>(cols) * sizeof(double);
  for (int32_t k = 0; k < kc; ++k) {
    std::memcpy(dst, B + k * ldb, row_bytes);
    for (int32_t j = cols; j < nr; ++j) {
      dst[j] = 0.0;
    }
    dst += nr;
  }
}

// One row block of C against the packed B panel, in chunks of chunk_strips
// strips of B (chunk_strips_deep in blocks deeper than kc_max): within a
// chunk the strips of A are outermost and the strips of B innermost, so each
// strip of A is read from L1 by the tiles of the chunk while the chunk's
// strips of B stay in L2. With chunks of one strip
// each strip of B stays in L1 while the strips of A stream past it. Where
// chunk_ahead is set, the tiles of a chunk share out the lines of the next
// one to ask into L2.
void row_block(const double* a_panel, const double* b_panel, double* C, std::ptrdiff_t ldc,
               int32_t rows, int32_t cols, int32_t kc, bool from_zero) {
  const int32_t chunk = (kc > kc_max ? chunk_strips_deep : chunk_strips) * nr;
  const int32_t a_strips = ceil_div(rows, mr);
  for (int32_t jc = 0; jc < cols; jc += chunk) {
    const int32_t chunk_end = min32(cols, jc + chunk);
    const int32_t next = chunk_end < cols ? chunk_end : 0;
    const int32_t next_lines =
        chunk_ahead ? ceil_div((min32(cols, next + chunk) - next) * kc, line_doubles) : 0;
    const int32_t lines_per_tile =
        min32(kc, ceil_div(next_lines, a_strips * ceil_div(chunk_end - jc, nr)));
    const double* ahead = b_panel + static_cast<std::ptrdiff_t>(next) * kc;
    int32_t first_line = 0;
    for (int32_t i = 0; i < rows; i += mr) {
      const int32_t height = min32(mr, rows - i);
      const double* a = a_panel + static_cast<std::ptrdiff_t>(i) * kc;
      for (int32_t j = jc; j < chunk_end; j += nr) {
        const int32_t width = min32(nr, cols - j);
        const double* b = b_panel + static_cast<std::ptrdiff_t>(j) * kc;
        double* c = C + i * ldc + j;
        const double* c_next = j + nr < chunk_end ? c + nr
                               : i + mr < rows    ? C + (i + mr) * ldc + jc
                               : chunk_end < cols ? C + chunk_end
                                                  : c;
        prefetch_tile(c_next, ldc);
        const int32_t lines =
            first_line < next_lines ? min32(lines_per_tile, next_lines - first_line) : 0;
        const double* tile_ahead = ahead + static_cast<std::ptrdiff_t>(first_line) * line_doubles;
        first_line += lines;
        if (height == mr && width == nr) {
          register_tile<nv>(kc, a, b, c, ldc, from_zero, tile_ahead, lines);
        } else {
          edge_tile(kc, a, b, c, ldc, from_zero, height, width, tile_ahead, lines);
        }
      }
    }
  }
}

// A thread waiting for the team spins briefly, then gives its CPU away on
// every poll: threads the scheduler has stacked on one CPU would otherwise
// spin through each other's time slices while the work waits.
constexpr int32_t spins_before_yield = 64;

void wait_while_equal(const int32_t* word, int32_t value) {
  int32_t polls = 0;
  while (__atomic_load_n(word, __ATOMIC_ACQUIRE) == value) {
    if (polls < spins_before_yield) {
      ++polls;
    } else {
      sched_yield();
    }
  }
}

// Waits until all `team` threads have called it for this generation.
void team_barrier(int32_t* arrived, int32_t* generation, int32_t team) {
  const int32_t current = __atomic_load_n(generation, __ATOMIC_ACQUIRE);
  if (__atomic_add_fetch(arrived, 1, __ATOMIC_ACQ_REL) == team) {
    __atomic_store_n(arrived, 0, __ATOMIC_RELAXED);
    __atomic_store_n(generation, current + 1, __ATOMIC_RELEASE);
    return;
  }
  wait_while_equal(generation, current);
}

// True when a thread numbered below `thread` stands on the CPU of `thread`.
bool cpu_taken_before(const int32_t* cpus, int32_t thread) {
  for (int32_t t = 0; t < thread; ++t) {
    if (cpus[t] == cpus[thread]) {
      return true;
    }
  }
  return false;
}

bool cpu_of_team(const int32_t* cpus, int32_t threads, int32_t cpu) {
  for (int32_t t = 0; t < threads; ++t) {
    if (cpus[t] == cpu) {
      return true;
    }
  }
  return false;
}

// Moves each thread that the scheduler has put on the CPU of a thread
// numbered below it to a CPU of its mask that no thread of the team stands
// on, one CPU each, and gives it back its mask: on 2 unbound CPUs a fresh
// team of 2 was mostly woken onto one CPU and stayed there through products
// of 512. The program unbound on CPUs 7 up of the 512-bit machine, medians
// of 9 alternated runs, GFLOP/s without and with the move: 2 threads at 256
// 73 and 105 on the first product, 56 and 128 on a repeated one; at 512
// 64 and 115, 80 and 111; 4 threads at 512 171 and 199, 158 and 221; 8 at
// 1000 384 and 398, 386 and 436. Pinned for the one call that moves it
// and then unpinned, the thread stays as unbound as it was; a bound thread,
// or one without a free CPU in its mask, stays. `cpus` holds a word per
// thread.
void spread_team(int32_t* cpus, int32_t thread, int32_t threads, int32_t* arrived,
                 int32_t* generation) {
  cpus[thread] = sched_getcpu();
  team_barrier(arrived, generation, threads);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (cpus[thread] >= 0 && cpu_taken_before(cpus, thread) &&
      sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int32_t movers_before = 0;
    for (int32_t t = 0; t < thread; ++t) {
      movers_before += cpu_taken_before(cpus, t) ? 1 : 0;
    }
    int32_t free_seen = 0;
    for (std::size_t c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &allowed) || cpu_of_team(cpus, threads, static_cast<int32_t>(c)) ||
          free_seen++ != movers_before) {
        continue;
      }
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      if (sched_setaffinity(0, sizeof one, &one) == 0) {
        sched_setaffinity(0, sizeof allowed, &allowed);
      }
      break;
    }
  }
  team_barrier(arrived, generation, threads);
}

// Waits until the counter at `word`, which only grows, has reached `value`.
void wait_until_reached(const int32_t* word, int32_t value) {
  int32_t polls = 0;
  while (__atomic_load_n(word, __ATOMIC_ACQUIRE) < value) {
    if (polls < spins_before_yield) {
      ++polls;
    } else {
      sched_yield();
    }
  }
}

// A barrier at which the one thread called with `clock` not null reads the
// wall clock into it after every thread has arrived and before any leaves:
// work before the barrier ends before that time and work after it starts
// later, whatever the scheduler does with the threads meanwhile.
void clocked_barrier(int32_t* arrived, int32_t* generation, int32_t team, double* clock) {
  const int32_t current = __atomic_load_n(generation, __ATOMIC_ACQUIRE);
  const int32_t count = __atomic_add_fetch(arrived, 1, __ATOMIC_ACQ_REL);
  if (clock == nullptr) {
    wait_while_equal(generation, current);
    return;
  }
  int32_t seen = count;
  while (seen < team) {
    wait_while_equal(arrived, seen);
    seen = __atomic_load_n(arrived, __ATOMIC_ACQUIRE);
  }
  *clock = get_time();
  __atomic_store_n(arrived, 0, __ATOMIC_RELAXED);
  __atomic_store_n(generation, current + 1, __ATOMIC_RELEASE);
}

// The product as a sequence of steps, one per panel of B and k block, in
// the order of the loop nest: step s is k block s % k_blocks of panel
// s / k_blocks. A step's tasks are first `packs` tasks that pack a share of
// its B panel, then its work items, each one unit of rows against one
// column block.
struct schedule_shape {
  int32_t M, K, N;
  int32_t kc, nc, panel_width;
  int32_t k_blocks, steps;
  int32_t units, packs;
  int32_t team;
};

// The counters of the schedule, in the workspace after the panels, all
// zero at the start: per step, the next task to hand out, the pack tasks
// finished and the work items finished; per work item of a step, one more
// than the last step that finished it; per thread, the CPU it stands on
// (spread_team).
struct schedule_words {
  int32_t* next;
  int32_t* packed;
  int32_t* worked;
  int32_t* item_done;
  int32_t* cpus;
};

int32_t step_panel_cols(const schedule_shape& shape, int32_t s) {
  const int32_t jp = s / shape.k_blocks * shape.panel_width;
  return min32(shape.panel_width, shape.N - jp);
}

int32_t step_items(const schedule_shape& shape, int32_t s) {
  return shape.units * ceil_div(step_panel_cols(shape, s), shape.nc);
}

std::size_t schedule_word_count(const schedule_shape& shape) {
  return 3 * static_cast<std::size_t>(shape.steps) +
         static_cast<std::size_t>(step_items(shape, 0)) + static_cast<std::size_t>(shape.team);
}

schedule_shape make_schedule(int32_t M, int32_t K, int32_t N, int32_t team) {
  schedule_shape shape{};
  shape.M = M;
  shape.K = K;
  shape.N = N;
  shape.kc = k_block(K);
  shape.nc = n_block(N);
  shape.panel_width = panel_blocks(N, team) * shape.nc;
  shape.k_blocks = ceil_div(K, shape.kc);
  shape.steps = ceil_div(N, shape.panel_width) * shape.k_blocks;
  shape.units = row_units(M, team);
  shape.packs = min32(team, ceil_div(min32(N, shape.panel_width), nr));
  shape.team = team;
  return shape;
}

// What one thread does: it goes through the steps in order and takes the
// next task of its step until the step has none left. A task waits only
// for tasks handed out before it (pack tasks for the work items of step
// s - 2, which read the same one of the two B panels; work items for the
// pack tasks of their step and for the same item of the step before), so
// the team never deadlocks, and a thread
// done with its share of a step goes on to the next one instead of waiting
// for the slowest: the k blocks of each element still follow in ascending
// order, each summed by one thread, ordered by the counters' release and
// acquire.
void run_steps(const schedule_shape& shape, const schedule_words& words, const double* A,
               const double* B, double* C, std::ptrdiff_t lda, std::ptrdiff_t ldb,
               std::ptrdiff_t ldc, double* b_panels, std::size_t b_stride, double* a_panel) {
  for (int32_t s = 0; s < shape.steps; ++s) {
    const int32_t jp = s / shape.k_blocks * shape.panel_width;
    const int32_t pc = s % shape.k_blocks * shape.kc;
    const int32_t depth = min32(shape.kc, shape.K - pc);
    const int32_t panel_cols = step_panel_cols(shape, s);
    const int32_t strips = ceil_div(panel_cols, nr);
    const int32_t items = step_items(shape, s);
    double* b_panel = b_panels + static_cast<std::size_t>(s % 2) * b_stride;
    bool panel_ready = false;
    for (;;) {
      const int32_t task = __atomic_fetch_add(&words.next[s], 1, __ATOMIC_RELAXED);
      if (task < shape.packs) {
        if (s >= 2) {
          wait_until_reached(&words.worked[s - 2], step_items(shape, s - 2));
        }
        int64_t first = 0;
        int64_t count = 0;
        static_partition(strips, shape.packs, task, &first, &count);
        for (auto strip = static_cast<int32_t>(first); strip < first + count; ++strip) {
          const int32_t j = strip * nr;
          pack_b_strip(B + pc * ldb + jp + j, ldb, depth, min32(nr, panel_cols - j),
                       b_panel + static_cast<std::ptrdiff_t>(j) * depth);
        }
        __atomic_add_fetch(&words.packed[s], 1, __ATOMIC_ACQ_REL);
        continue;
      }
      const int32_t item = task - shape.packs;
      if (item >= items) {
        break;
      }
      if (!panel_ready) {
        wait_until_reached(&words.packed[s], shape.packs);
        panel_ready = true;
      }
      // The same item of the step before holds the partial sums this one
      // continues; at the first k block of a panel it holds other columns,
      // but waiting for it keeps item_done growing (a panel has no more
      // items than the one before it).
      if (s > 0) {
        wait_until_reached(&words.item_done[item], s);
      }
      // Items are taken column block by column block, so the threads
      // working at one time read the same nc columns of the panel.
      const int32_t u = item % shape.units;
      const int32_t jc = item / shape.units * shape.nc;
      int32_t ic = 0;
      int32_t rows = 0;
      unit_rows(shape.M, shape.units, u, &ic, &rows);
      if (rows > 0) {
        pack_a(A + ic * lda + pc, lda, rows, depth, a_panel);
        row_block(a_panel, b_panel + static_cast<std::ptrdiff_t>(jc) * depth,
                  C + ic * ldc + jp + jc, ldc, rows, min32(shape.nc, panel_cols - jc), depth,
                  pc == 0);
      }
      __atomic_store_n(&words.item_done[item], s + 1, __ATOMIC_RELEASE);
      __atomic_add_fetch(&words.worked[s], 1, __ATOMIC_ACQ_REL);
    }
  }
}

// Where the parts of the workspace lie for `shape`: the two B panels, one
// A panel per member of the team, then the schedule's counters.
struct workspace_parts {
  double* b_panels;
  std::size_t b_stride;
  double* a_panels;
  std::size_t a_stride;
  schedule_words words;
};

workspace_parts carve_workspace(const schedule_shape& shape, double* workspace) {
  workspace_parts parts{};
  parts.b_stride = b_panel_doubles(shape.K, shape.N, shape.team);
  parts.a_stride = a_panel_doubles(shape.M, shape.K);
  parts.b_panels = aligned(workspace);
  parts.a_panels = parts.b_panels + 2 * parts.b_stride;
  auto* counters = reinterpret_cast<int32_t*>(
      parts.a_panels + static_cast<std::size_t>(shape.team) * parts.a_stride);
  parts.words =
      schedule_words{counters, counters + shape.steps, counters + 2 * shape.steps,
                     counters + 3 * shape.steps, counters + 3 * shape.steps + step_items(shape, 0)};
  return parts;
}

void clear_schedule(const schedule_shape& shape, const workspace_parts& parts) {
  std::memset(parts.words.next, 0, schedule_word_count(shape) * sizeof(int32_t));
}

}  // namespace

namespace TILEPACK_PATH_NAMESPACE {

std::size_t workspace_doubles(int32_t M, int32_t K, int32_t N, int32_t team_size) {
  const int32_t team = team_size < 1 ? 1 : team_size;
  if (M <= 0 || K <= 0 || N <= 0) {
    return align_doubles;
  }
  const std::size_t words = schedule_word_count(make_schedule(M, K, N, team));
  return 2 * b_panel_doubles(K, N, team) + static_cast<std::size_t>(team) * a_panel_doubles(M, K) +
         (words * sizeof(int32_t) + sizeof(double) - 1) / sizeof(double) + align_doubles;
}

void matmul(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
            int32_t lda, int32_t ldb, int32_t ldc, double* workspace, int32_t team_size,
            double* seconds) {
  if (M <= 0 || N <= 0 || K <= 0) {
    const double start = get_time();
    for (int32_t i = 0; i < M && N > 0; ++i) {
      std::memset(C + static_cast<std::ptrdiff_t>(i) * ldc, 0,
                  static_cast<std::size_t>(N) * sizeof(double));
    }
    if (seconds != nullptr) {
      *seconds = get_time() - start;
    }
    return;
  }
  const int32_t team = team_size < 1 ? 1 : team_size;
  const schedule_shape shape = make_schedule(M, K, N, team);
  const workspace_parts parts = carve_workspace(shape, workspace);
  clear_schedule(shape, parts);
  int32_t arrived = 0;
  int32_t generation = 0;

#pragma omp parallel num_threads(team) shared(arrived, generation)
  {
    const int32_t thread = omp_get_thread_num();
    const int32_t threads = omp_get_num_threads();
    // The clock runs from the whole team being in the region to its last
    // thread being done with the product. Starting and ending the region
    // are left out: the runtime's waits there spin without giving the CPU
    // away, and a thread stacked on the CPU of a spinning one waits a whole
    // time slice, far longer than a small product takes.
    double start = 0.0;
    double end = 0.0;
    const bool reads_clock = thread == 0;
    if (threads > 1) {
      spread_team(parts.words.cpus, thread, threads, &arrived, &generation);
    }
    clocked_barrier(&arrived, &generation, threads, reads_clock ? &start : nullptr);
    run_steps(shape, parts.words, A, B, C, lda, ldb, ldc, parts.b_panels, parts.b_stride,
              parts.a_panels + static_cast<std::size_t>(thread) * parts.a_stride);
    // The region's own closing barrier spins without giving its CPU away;
    // arriving there together keeps that spin short.
    clocked_barrier(&arrived, &generation, threads, reads_clock ? &end : nullptr);
    if (reads_clock && seconds != nullptr) {
      *seconds = end - start;
    }
  }
}

void prepare_members(int32_t M, int32_t K, int32_t N, int32_t members, double* workspace) {
  const schedule_shape shape = make_schedule(M, K, N, members < 1 ? 1 : members);
  clear_schedule(shape, carve_workspace(shape, workspace));
}

void matmul_members(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
                    int32_t lda, int32_t ldb, int32_t ldc, double* workspace, int32_t first_member,
                    int32_t local_team, int32_t members) {
  const schedule_shape shape = make_schedule(M, K, N, members < 1 ? 1 : members);
  const workspace_parts parts = carve_workspace(shape, workspace);
  int32_t arrived = 0;
  int32_t generation = 0;
#pragma omp parallel num_threads(local_team < 1 ? 1 : local_team) shared(arrived, generation)
  {
    const int32_t thread = omp_get_thread_num();
    const int32_t threads = omp_get_num_threads();
    // The members of other callers take the schedule's tasks as they come,
    // so no wait of this team holds them; a team short of threads leaves
    // its missing members' tasks to the others.
    if (threads > 1) {
      spread_team(parts.words.cpus + first_member, thread, threads, &arrived, &generation);
    }
    run_steps(shape, parts.words, A, B, C, lda, ldb, ldc, parts.b_panels, parts.b_stride,
              parts.a_panels + static_cast<std::size_t>(first_member + thread) * parts.a_stride);
  }
}

}  // namespace TILEPACK_PATH_NAMESPACE
