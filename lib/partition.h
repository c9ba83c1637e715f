#pragma once
// The one rule by which every work-sharing loop of the suite divides its
// iterations, the division of an OpenMP static schedule without a chunk:
// with q = n / T and r = n % T, thread t < r takes the q + 1 iterations
// starting at t * (q + 1), every other thread the q starting at t * q + r.
//
//   n  T | thread ranges [first, first + count)
//   10 3 | [0,4) [4,7) [7,10)
//    9 2 | [0,5) [5,9)
//    2 8 | [0,1) [1,2) then six empty ranges at 2
//    0 4 | four empty ranges

#include <cstdint>

// Writes the range of `thread` among `team_size` threads over n iterations
// to *first and *count. n <= 0, team_size < 1 or a thread outside
// 0 .. team_size - 1 give an empty range (*count = 0).
void static_partition(int64_t n, int32_t team_size, int32_t thread, int64_t* first, int64_t* count);
