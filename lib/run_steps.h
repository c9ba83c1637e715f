#pragma once
// The steps every benchmark program takes around its multiplication, in the
// order a run takes them: open the dump file, allocate the matrices, dump
// them after the timed span, finish the report. Each failing step writes its
// own lines to standard error; nothing here writes to standard output.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens `path` with mode "w" (created or emptied) and gives it a large
// buffer, which *buffer receives (null when none could be had; the stream
// then keeps its default buffering). SIGXFSZ is ignored from then on, so
// that a write past a file-size limit fails as a write to a full disk does. When the file cannot be opened, writes
// "Cannot open outfile <path>" and `usage` (with `program_name`) and ends the
// process with status 1.
FILE* open_outfile(const char* path, const char* usage, const char* program_name, char** buffer);

// As open_outfile, but returns null after the two lines instead of ending
// the process, for a caller that must end other processes with it.
FILE* try_open_outfile(const char* path, const char* usage, const char* program_name,
                       char** buffer);

// Closes a dump stream opened by open_outfile without checking it and frees
// its buffer. Either may be null.
void discard_outfile(FILE* out, char* buffer);

// Requests three size x size matrices (all three before testing any). On
// success stores them in *A, *B, *C and returns true. Returns false, with
// "unable to allocate space for matrices of size <size>" on standard error
// and nothing held, when an allocation fails or when `size` does not fit a
// 32-bit dimension or its byte count would overflow: such a size is refused
// as read, never narrowed.
// Also refused: three matrices larger together than the machine's memory
// and swap, which overcommit would grant and the out-of-memory killer would
// then end while A and B are filled.
bool allocate_matrices(int64_t size, double** A, double** B, double** C);

// Physical memory plus swap in bytes; UINT64_MAX when it cannot be read, so
// that an unknown machine refuses nothing on this ground.
uint64_t memory_and_swap_bytes();

// Whether three size x size matrices can be addressed (32-bit dimensions,
// no byte-count overflow) and fit in memory_bytes together.
bool matrices_fit(int64_t size, uint64_t memory_bytes);

// The start of every run after its arguments are read: opens `outfile`
// (when not null) as open_outfile does, then allocates as allocate_matrices
// does. Returns false when the allocation failed, with the dump file closed
// (created and empty) and nothing held; *out is null without an outfile.
bool open_outfile_and_allocate(const char* outfile, const char* usage, const char* program_name,
                               int64_t size, FILE** out, char** out_buffer, double** A, double** B,
                               double** C);

// Writes zero into one byte of every page that the `bytes` bytes at p
// span (the first and the last byte among them), so that the operating
// system maps them now and a clock started afterwards does not time their
// first-touch faults. (A memset
// right after malloc does not do this: compilers may merge the two into a
// calloc, which maps nothing.)
void map_pages(void* p, std::size_t bytes);

// Frees what allocate_matrices gave, in the order A, B, C.
void release_matrices(double* A, double* B, double* C);

// Writes A, B and C (labels "A", "B", "A*B"; size x size, leading dimension
// size) to `out`, closes it and frees `buffer`. Returns false, after
// "Cannot write outfile <path>" on standard error, when a write or the
// close failed (a full disk must not pass for a complete dump).
bool write_dump(FILE* out, char* buffer, const char* path, const double* A, const double* B,
                const double* C, int32_t size);

// Closes a dump stream opened by open_outfile and frees `buffer`. Returns
// false, after "Cannot write outfile <path>" on standard error, when an
// earlier write or the close failed.
bool close_dump(FILE* out, char* buffer, const char* path);

// Flushes standard output after the report lines. Returns false, after a line
// on standard error, when the report could not be written.
bool finish_report();
