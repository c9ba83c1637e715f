/*
 * Computes a thread's share from its number alone, so threads need no shared counter.
 */
#include "partition.h"

void static_partition(int64_t n, int32_t team_size, int32_t thread, int64_t* first,
                      int64_t* count) {
  *first = 0;
  *count = 0;
  if (n <= 0 || team_size < 1 || thread < 0 || thread >= team_size) {
    return;
  }
  const int64_t q = n / team_size;
  const int64_t r = n % team_size;
  // For n = 11 and T = 4, q = 2 and r = 3: thread 2 starts at 6, thread 3 at 9.
  if (thread < r) {
    *first = thread * (q + 1);
    *count = q + 1;
  } else {
    *first = thread * q + r;
    *count = q;
  }
}
