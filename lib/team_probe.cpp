/*
 * Lets one thread of a parallel region store the team size in a shared local, which the barrier
 * ending the region makes visible before it is returned.
 */
#include "team_probe.h"

#include <omp.h>

int32_t team_size_probe_nowait() {
  int32_t team_size = 0;
#pragma omp parallel default(none) shared(team_size)
  {
#pragma omp single nowait
    team_size = omp_get_num_threads();
  }
  return team_size;
}

int32_t team_size_probe() {
  int32_t team_size = 0;
#pragma omp parallel default(none) shared(team_size)
  {
#pragma omp single
    team_size = omp_get_num_threads();
  }
  return team_size;
}
