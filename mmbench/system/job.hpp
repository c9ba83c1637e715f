// The batch job mmbench runs in, as Slurm tells it from inside the job.
#pragma once

#include <string>

namespace mmbench {

// When the Slurm job this process runs in ends, in seconds since the epoch:
// SLURM_JOB_END_TIME when set, else what `squeue` says of SLURM_JOB_ID's end
// time; 0 outside a job, for a job without a limit, or when neither says.
double job_end_time();

// "HH:MM:SS", local time, of `epoch_seconds`.
std::string clock_of_day(double epoch_seconds);

}  // namespace mmbench
