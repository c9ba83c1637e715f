/*
 * Acquires and gives back what a run holds, the dump stream with its buffer and the three
 * matrices, and turns output errors into a false return. The stream and its buffer travel as a
 * pair, since stdio writes through that memory until fclose returns; both closing functions
 * therefore free it last. A matrix size passes an overflow-checked byte count and a comparison
 * with the machine's memory before any malloc. Output errors are looked for at the end, when the
 * dump is closed and when standard output is flushed.
 */
#include "run_steps.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstddef>
#include <cstdlib>

#include "matrix.h"

namespace {

// Large enough that a dump of millions of lines costs few system calls.
constexpr std::size_t dump_buffer_bytes = std::size_t{1} << 20;

// The byte count of one size x size matrix, or false when it does not fit.
bool matrix_bytes(int64_t size, std::size_t* bytes) {
  if (size < 1 || size > INT32_MAX) {
    return false;
  }
  const auto n = static_cast<std::size_t>(size);
  std::size_t elements = 0;
  if (__builtin_mul_overflow(n, n, &elements)) {
    return false;
  }
  // The range check alone is not enough: with a 64-bit size_t, a size of 2147483647 gives about
  // 4.6e18 elements, which fits, but eight times that does not.
  return !__builtin_mul_overflow(elements, sizeof(double), bytes);
}

}  // namespace

uint64_t memory_and_swap_bytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) {
    return UINT64_MAX;
  }
  // Both totals are counted in units of mem_unit bytes, so they are added first and scaled once.
  const uint64_t units = static_cast<uint64_t>(info.totalram) + info.totalswap;
  uint64_t bytes = 0;
  return __builtin_mul_overflow(units, info.mem_unit, &bytes) ? UINT64_MAX : bytes;
}

bool matrices_fit(int64_t size, uint64_t memory_bytes) {
  std::size_t bytes = 0;
  std::size_t all_three = 0;
  // For size 1000 one matrix takes 8000000 bytes, so memory_bytes must be at least 24000000.
  return matrix_bytes(size, &bytes) && !__builtin_mul_overflow(bytes, std::size_t{3}, &all_three) &&
         all_three <= memory_bytes;
}

FILE* open_outfile(const char* path, const char* usage, const char* program_name, char** buffer) {
  FILE* out = try_open_outfile(path, usage, program_name, buffer);
  if (out == nullptr) {
    std::exit(1);
  }
  return out;
}

FILE* try_open_outfile(const char* path, const char* usage, const char* program_name,
                       char** buffer) {
  *buffer = nullptr;
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG, and
  // the dump's failure is told as any other, instead of SIGXFSZ ending the
  // process with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::fprintf(stderr, "Cannot open outfile %s\n", path);
    std::fprintf(stderr, usage, program_name);
    return nullptr;
  }
  *buffer = static_cast<char*>(std::malloc(dump_buffer_bytes));
  // setvbuf has to come before any other operation on the stream. If it refuses the buffer, the
  // memory is freed and the pointer nulled, so a later free of it does nothing.
  if (*buffer != nullptr && std::setvbuf(out, *buffer, _IOFBF, dump_buffer_bytes) != 0) {
    std::free(*buffer);
    *buffer = nullptr;
  }
  return out;
}

void discard_outfile(FILE* out, char* buffer) {
  if (out != nullptr) {
    std::fclose(out);
  }
  std::free(buffer);
}

bool allocate_matrices(int64_t size, double** A, double** B, double** C) {
  *A = nullptr;
  *B = nullptr;
  *C = nullptr;
  std::size_t bytes = 0;
  // A refused size skips the mallocs and leaves all three pointers null, so it ends in the same
  // failure branch as a failed allocation.
  if (matrices_fit(size, memory_and_swap_bytes()) && matrix_bytes(size, &bytes)) {
    *A = static_cast<double*>(std::malloc(bytes));
    *B = static_cast<double*>(std::malloc(bytes));
    *C = static_cast<double*>(std::malloc(bytes));
  }
  if (*A == nullptr || *B == nullptr || *C == nullptr) {
    std::fprintf(stderr, "unable to allocate space for matrices of size %" PRId64 "\n", size);
    // Some of the three may have been allocated; free ignores the null ones.
    release_matrices(*A, *B, *C);
    *A = nullptr;
    *B = nullptr;
    *C = nullptr;
    return false;
  }
  return true;
}

bool open_outfile_and_allocate(const char* outfile, const char* usage, const char* program_name,
                               int64_t size, FILE** out, char** out_buffer, double** A, double** B,
                               double** C) {
  *out = nullptr;
  *out_buffer = nullptr;
  if (outfile != nullptr) {
    *out = open_outfile(outfile, usage, program_name, out_buffer);
  }
  if (!allocate_matrices(size, A, B, C)) {
    discard_outfile(*out, *out_buffer);
    *out = nullptr;
    *out_buffer = nullptr;
    return false;
  }
  return true;
}

void map_pages(void* p, std::size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // Volatile: the stores are the point, though nothing reads them here.
  auto* bytes_at = static_cast<volatile unsigned char*>(p);
  // Stepping from p rather than from a page boundary can miss the last page. With 4096-byte pages,
  // p 100 bytes into a page and 8192 bytes, the loop touches two pages while the range ends in a
  // third, which the store to the last byte reaches. The stores overwrite data, so this belongs
  // before the memory is filled.
  for (std::size_t i = 0; i < bytes; i += step) {
    bytes_at[i] = 0;
  }
  if (bytes > 0) {
    bytes_at[bytes - 1] = 0;
  }
}

void release_matrices(double* A, double* B, double* C) {
  std::free(A);
  std::free(B);
  std::free(C);
}

bool write_dump(FILE* out, char* buffer, const char* path, const double* A, const double* B,
                const double* C, int32_t size) {
  printMatrix(out, "A", A, size, size, size);
  printMatrix(out, "B", B, size, size, size);
  printMatrix(out, "A*B", C, size, size, size);
  return close_dump(out, buffer, path);
}

bool close_dump(FILE* out, char* buffer, const char* path) {
  // The error flag must be read while the stream still exists. fclose then writes out what is
  // buffered and can itself fail, so both results count, and it runs even after a failed write.
  const bool written = std::ferror(out) == 0;
  const bool closed = std::fclose(out) == 0;
  std::free(buffer);
  if (!written || !closed) {
    std::fprintf(stderr, "Cannot write outfile %s\n", path);
    return false;
  }
  return true;
}

bool finish_report() {
  // The flush reports only its own failure; ferror also catches an earlier write that failed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fputs("Cannot write report to standard output\n", stderr);
    return false;
  }
  return true;
}
