// The packed kernel against the plain ascending-k loop, bit for bit, on
// shapes that cut every tile and block edge, for several team sizes and on
// every path the CPU runs; and the choice of path.

#include "packed_matmul.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel_paths.h"
#include "kernel_paths_table.h"
#include "reference.h"

namespace {

using testing_support::awkward_doubles;
using testing_support::mixed_doubles;
using testing_support::reference_matmul_add;

constexpr double guard = -777.0;

struct Shape {
  int32_t M, K, N;
};

using tilepack_testing::kernel_paths;

// What a case runs: a path through the program's dispatch, or the AVX-512
// path's tile and blocks compiled for AVX2 (see CMakeLists.txt), so that
// its geometry is tried on machines without AVX-512.
struct Variant {
  std::string name;
  tilepack_testing::KernelPath needs;
  std::function<std::size_t(int32_t, int32_t, int32_t, int32_t)> workspace_doubles;
  std::function<void(const double*, const double*, double*, int32_t, int32_t, int32_t, int32_t,
                     int32_t, int32_t, double*, int32_t, double*)>
      matmul;
};

std::vector<Variant> variants() {
  std::vector<Variant> all;
  for (std::size_t p = 0; p < kernel_paths.size(); ++p) {
    const auto path = static_cast<packed_path>(p);
    all.push_back(
        {kernel_paths[p].name, kernel_paths[p],
         [path](int32_t M, int32_t K, int32_t N, int32_t team) {
           return packed_workspace_doubles(path, M, K, N, team);
         },
         [path](const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
                int32_t lda, int32_t ldb, int32_t ldc, double* w, int32_t team, double* seconds) {
           packed_matmul(path, A, B, C, M, K, N, lda, ldb, ldc, w, team, seconds);
         }});
  }
#if defined(TILEPACK_AVX512_GEOMETRY_ON_AVX2)
  all.push_back({"avx512_geometry_on_avx2", kernel_paths[packed_path_avx2],
                 tilepack_avx512_geometry::workspace_doubles, tilepack_avx512_geometry::matmul});
#endif
  return all;
}

struct Case {
  std::size_t variant;
  Shape shape;
  int32_t team_size;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << variants()[c.variant].name << "_" << c.shape.M << "x" << c.shape.K << "x"
            << c.shape.N << "_team" << c.team_size;
}

// Paths of the program's enumeration in the order of the tests' table.
packed_path path_at(std::size_t index) { return static_cast<packed_path>(index); }

// The paths this CPU runs, by the tests' account.
std::vector<packed_path> runnable_paths() {
  std::vector<packed_path> paths;
  for (std::size_t p = 0; p < kernel_paths.size(); ++p) {
    if (tilepack_testing::cpu_runs(kernel_paths[p])) {
      paths.push_back(path_at(p));
    }
  }
  return paths;
}

// Bit-for-bit equality, except that a NaN of the plain loop may come out as
// any NaN: which payload survives is not part of the arithmetic.
::testing::AssertionResult same_results(const std::vector<double>& actual,
                                        const std::vector<double>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool both_nan = std::isnan(expected[i]) && std::isnan(actual[i]);
    if (!both_nan && std::memcmp(&actual[i], &expected[i], sizeof(double)) != 0) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << actual[i] << " (bits differ from) " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

class PackedMatmul : public testing::TestWithParam<Case> {};

// Matrices inside wider storage, C filled with garbage that must not leak
// into the result, and a guard zone after the workspace it was sized for.
TEST_P(PackedMatmul, EqualsThePlainLoopBitForBit) {
  const Variant variant = variants()[GetParam().variant];
  const std::string why_not = tilepack_testing::why_cpu_cannot_run(variant.needs);
  if (!why_not.empty()) {
    GTEST_SKIP() << why_not;
  }
  const auto [M, K, N] = GetParam().shape;
  const int32_t team = GetParam().team_size;
  const int32_t lda = K + 3, ldb = N + 5, ldc = N + 2;
  const auto elements = [](int32_t rows, int32_t ld) {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(ld);
  };
  const std::vector<double> a = awkward_doubles(elements(M, lda), 1);
  const std::vector<double> b = awkward_doubles(elements(K, ldb), 2);
  std::vector<double> expected(elements(M, ldc), guard);
  for (int32_t i = 0; i < M; ++i) {
    std::fill_n(expected.begin() + i * static_cast<std::ptrdiff_t>(ldc), N, 0.0);
  }
  reference_matmul_add(a.data(), b.data(), expected.data(), M, K, N, lda, ldb, ldc);

  std::vector<double> c(elements(M, ldc), guard);
  for (int32_t i = 0; i < M; ++i) {
    std::fill_n(c.begin() + i * static_cast<std::ptrdiff_t>(ldc), N,
                std::numeric_limits<double>::quiet_NaN());
  }
  const std::size_t workspace_size = variant.workspace_doubles(M, K, N, team);
  constexpr std::size_t guard_zone = 64;
  std::vector<double> workspace(workspace_size + guard_zone, guard);
  // Timed, as tilepack calls it: the clock's extra barrier must not change C.
  double seconds = -1.0;
  variant.matmul(a.data(), b.data(), c.data(), M, K, N, lda, ldb, ldc, workspace.data(), team,
                 &seconds);

  EXPECT_TRUE(same_results(c, expected));
  EXPECT_GE(seconds, 0.0);
  for (std::size_t i = workspace_size; i < workspace.size(); ++i) {
    ASSERT_EQ(workspace[i], guard) << "written past the workspace at " << i - workspace_size;
  }
}

// Square sizes on no tile multiple; then shapes that take the paths a square
// one of these sizes does not: several k blocks (partial sums stored and
// reloaded), with more units of rows than threads, so that a unit's next k
// block may be continued by another thread; several column blocks, more
// than a team's panel of B holds; several such panels, each over several k
// blocks, the last one narrower (its first k block may finish before the
// last one of the panel before); more row blocks than threads; one k step;
// whole strips of rows against a last strip of columns one, two or three
// vectors of 8 wide, over two k blocks (the narrow tiles that run on C); a
// depth past the deepest k block of any path, so that every path stores and
// reloads partial sums, with units of rows left over for another thread.
const Shape shapes[] = {{1, 1, 1},      {2, 2, 2},       {7, 7, 7},        {63, 63, 63},
                        {65, 65, 65},   {127, 127, 127}, {301, 301, 301},  {13, 1000, 19},
                        {97, 1030, 45}, {3, 5, 4200},    {13, 1030, 4200}, {500, 9, 11},
                        {301, 1, 2},    {18, 515, 48},   {12, 700, 88},    {61, 1600, 70}};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (std::size_t v = 0; v < variants().size(); ++v) {
    for (const Shape& s : shapes) {
      for (const int32_t team : {1, 2, 3, 7, 8}) {
        cases.push_back({v, s, team});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, PackedMatmul, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           std::ostringstream name;
                           name << param_info.param;
                           return name.str();
                         });

// The sum starts at +0.0: a row of -0.0 gives +0.0 everywhere, as the plain
// loop does, where starting from the first product would give -0.0.
TEST(PackedMatmulEdges, NegativeZeroProductsSumToPositiveZero) {
  const int32_t n = 9;
  const std::vector<double> a(n * n, -0.0);
  const std::vector<double> b = mixed_doubles(n * n, 7);
  for (const packed_path path : runnable_paths()) {
    std::vector<double> c(n * n, guard);
    std::vector<double> workspace(packed_workspace_doubles(path, n, n, n, 2));
    packed_matmul(path, a.data(), b.data(), c.data(), n, n, n, n, n, n, workspace.data(), 2,
                  nullptr);
    for (const double v : c) {
      EXPECT_EQ(v, 0.0) << packed_path_name(path);
      EXPECT_FALSE(std::signbit(v)) << packed_path_name(path);
    }
  }
}

TEST(PackedMatmulEdges, EmptyCommonDimensionClearsC) {
  const int32_t M = 3, N = 4, ldc = 6;
  for (const packed_path path : runnable_paths()) {
    std::vector<double> c(M * ldc, guard);
    std::vector<double> workspace(packed_workspace_doubles(path, M, 0, N, 1));
    packed_matmul(path, nullptr, nullptr, c.data(), M, 0, N, 1, N, ldc, workspace.data(), 1,
                  nullptr);
    for (int32_t i = 0; i < M; ++i) {
      for (int32_t j = 0; j < ldc; ++j) {
        const double v = c[static_cast<std::size_t>(i * ldc + j)];
        if (j < N) {
          EXPECT_EQ(v, 0.0) << packed_path_name(path);
          EXPECT_FALSE(std::signbit(v)) << packed_path_name(path);
        } else {
          EXPECT_EQ(v, guard) << packed_path_name(path);
        }
      }
    }
  }
}

TEST(PackedMatmulEdges, EmptyRowsOrColumnsTouchNothing) {
  for (const packed_path path : runnable_paths()) {
    std::vector<double> c(16, guard);
    std::vector<double> workspace(packed_workspace_doubles(path, 0, 4, 4, 1));
    packed_matmul(path, nullptr, nullptr, c.data(), 0, 4, 4, 4, 4, 4, workspace.data(), 1, nullptr);
    packed_matmul(path, nullptr, nullptr, c.data(), 4, 4, 0, 4, 4, 4, workspace.data(), 1, nullptr);
    for (const double v : c) {
      EXPECT_EQ(v, guard) << packed_path_name(path);
    }
  }
}

// Members calling from threads of their own, as processes sharing the
// workspace's memory do: each caller a team of local_team members, and a
// member no caller covers leaving its share to the others.
struct MemberSplit {
  int32_t members;
  std::vector<int32_t> first_members;
  int32_t local_team;
};

TEST(PackedMatmulMembers, CallersSharingOneScheduleEqualThePlainLoop) {
  const MemberSplit splits[] = {{3, {0, 1, 2}, 1}, {4, {0, 2}, 2}, {3, {0, 2}, 1}};
  const Shape cases[] = {{97, 1030, 45}, {13, 1030, 4200}, {1, 1, 1}};
  for (const packed_path path : runnable_paths()) {
    for (const Shape& shape : cases) {
      // Named, not bound: a lambda may not capture a structured binding in C++17.
      const int32_t M = shape.M, K = shape.K, N = shape.N;
      const auto count = [](int32_t rows, int32_t cols) {
        return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
      };
      const std::vector<double> a = awkward_doubles(count(M, K), 3);
      const std::vector<double> b = awkward_doubles(count(K, N), 4);
      std::vector<double> expected(count(M, N), 0.0);
      reference_matmul_add(a.data(), b.data(), expected.data(), M, K, N, K, N, N);
      for (const MemberSplit& split : splits) {
        std::vector<double> c(expected.size(), std::numeric_limits<double>::quiet_NaN());
        std::vector<double> workspace(packed_workspace_doubles(path, M, K, N, split.members));
        packed_prepare_members(path, M, K, N, split.members, workspace.data());
        std::vector<std::thread> callers;
        for (const int32_t first : split.first_members) {
          callers.emplace_back([&, first] {
            packed_matmul_members(path, a.data(), b.data(), c.data(), M, K, N, K, N, N,
                                  workspace.data(), first, split.local_team, split.members);
          });
        }
        for (std::thread& caller : callers) {
          caller.join();
        }
        EXPECT_TRUE(same_results(c, expected)) << packed_path_name(path) << " " << M << "x" << K
                                               << "x" << N << ", " << split.members << " members";
      }
    }
  }
}

// The CPU masks of the calling thread's team, one per thread.
std::vector<cpu_set_t> team_masks(int32_t team) {
  std::vector<cpu_set_t> masks(static_cast<std::size_t>(team));
#pragma omp parallel num_threads(team)
  {
    cpu_set_t& mask = masks[static_cast<std::size_t>(omp_get_thread_num())];
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof mask, &mask);
  }
  return masks;
}

// A team stacked on one CPU is spread before it multiplies, and every
// thread ends with the mask it had: the kernel moves a thread by pinning it
// for a moment, and a thread left pinned would stay bound for the caller's
// later work.
TEST(PackedMatmulEdges, TeamKeepsItsCpuMasks) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
  std::vector<std::size_t> cpus;
  for (std::size_t c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &process)) cpus.push_back(c);
  }
  if (cpus.size() < 2) {
    GTEST_SKIP() << "the test needs two CPUs to spread a team over";
  }
  constexpr int32_t team = 3;
  // Every thread of the team on the first CPU, then allowed on both.
  cpu_set_t first, both;
  CPU_ZERO(&first);
  CPU_SET(cpus[0], &first);
  CPU_ZERO(&both);
  CPU_SET(cpus[0], &both);
  CPU_SET(cpus[1], &both);
#pragma omp parallel num_threads(team)
  {
    sched_setaffinity(0, sizeof first, &first);
    sched_setaffinity(0, sizeof both, &both);
  }
  const int32_t n = 40;
  const std::vector<double> a = mixed_doubles(n * n, 3);
  const std::vector<double> b = mixed_doubles(n * n, 4);
  std::vector<double> expected(n * n, 0.0);
  reference_matmul_add(a.data(), b.data(), expected.data(), n, n, n, n, n, n);
  for (const packed_path path : runnable_paths()) {
    std::vector<double> c(n * n, guard);
    std::vector<double> workspace(packed_workspace_doubles(path, n, n, n, team));
    packed_matmul(path, a.data(), b.data(), c.data(), n, n, n, n, n, n, workspace.data(), team,
                  nullptr);
    EXPECT_TRUE(same_results(c, expected)) << packed_path_name(path);
    for (const cpu_set_t& mask : team_masks(team)) {
      EXPECT_TRUE(CPU_EQUAL(&mask, &both)) << packed_path_name(path);
    }
  }
#pragma omp parallel num_threads(team)
  sched_setaffinity(0, sizeof process, &process);
}

// The program's probe agrees with the kernel's account of the CPU on every
// path of an x86-64 build, and the default is the widest path the CPU runs:
// a probe that missed a feature would leave speed unused, one that claimed a
// feature would end in an illegal instruction.
TEST(PackedPath, DefaultIsTheWidestPathTheCpuRuns) {
  ASSERT_EQ(kernel_paths.size(), static_cast<std::size_t>(packed_path_count));
  packed_path widest = packed_path_baseline;
  for (std::size_t p = 0; p < kernel_paths.size(); ++p) {
    EXPECT_EQ(packed_path_name(path_at(p)), kernel_paths[p].name);
#if defined(__x86_64__)
    EXPECT_EQ(packed_path_supported(path_at(p)), tilepack_testing::cpu_runs(kernel_paths[p]))
        << kernel_paths[p].name;
#endif
    if (packed_path_supported(path_at(p))) {
      widest = path_at(p);
    }
  }
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    packed_path chosen = packed_path_count;
    EXPECT_EQ(packed_path_choose(unset, &chosen), packed_choice_ok);
    EXPECT_EQ(chosen, widest);
  }
}

// A forced name is taken exactly: every supported path by its name, other
// spellings refused, and a path the CPU lacks refused without a change to
// the caller's choice.
TEST(PackedPath, ForcedNames) {
  for (std::size_t p = 0; p < kernel_paths.size(); ++p) {
    packed_path chosen = packed_path_count;
    const packed_choice choice = packed_path_choose(kernel_paths[p].name.c_str(), &chosen);
    if (packed_path_supported(path_at(p))) {
      EXPECT_EQ(choice, packed_choice_ok) << kernel_paths[p].name;
      EXPECT_EQ(chosen, path_at(p));
    } else {
      EXPECT_EQ(choice, packed_choice_unsupported) << kernel_paths[p].name;
      EXPECT_EQ(chosen, packed_path_count);
    }
  }
  for (const char* name : {"AVX2", "avx", "avx2 ", " baseline", "avx512f", "native", "sse2"}) {
    packed_path chosen = packed_path_count;
    EXPECT_EQ(packed_path_choose(name, &chosen), packed_choice_unknown) << name;
    EXPECT_EQ(chosen, packed_path_count);
  }
}

}  // namespace
