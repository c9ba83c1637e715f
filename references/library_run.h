#pragma once
// The run both library references share: the suite's matrices, a product of
// the full size, and the report lines of rowsweep under the library's own
// banner.

#include <cstdint>

// C = A * B (size x size, row-major) with the library under test.
typedef void (*library_product)(int32_t size, const double* A, const double* B, double* C);

// Writes the banner (one line, ending in a newline) after the timed call.
typedef void (*library_banner)();

// Writes kLibraryLine (report_lines.h) on standard error.
typedef void (*library_account)();

// Reads the size argument and runs the suite's sequence (run_sequence.h)
// with `product` as the multiplication, timing one call: by default a second
// call, which finds the library's threads started, its buffers set up and
// C's pages mapped, as tilepack's timed product finds its workspace; with
// REFERENCE_TIMED_CALL=first the only call, the library as a program meets
// it when it multiplies once. With REFERENCE_REPORT_LIBRARY=1 a run that
// succeeded ends with `account`. Returns the program's exit status.
int run_library_reference(int argc, char** argv, library_product product, library_banner banner,
                          library_account account);
