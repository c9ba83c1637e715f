#pragma once
// The team-size probe: one parallel region with the runtime's default team
// in which a single thread records the team size; the value is read after
// the join. Later regions are not measured again. Before it, the probe
// makes sure that team can be started at all: an OpenMP runtime that
// cannot start it may end the process with no word (libgomp keeps a record
// per thread on the starting thread's stack, and a large enough team runs
// it off the end).

#include <cstdint>

// The size of the team the first parallel region asks for (the team-size
// variable, capped by the thread limit) when it cannot be started, else 0:
// it can when its other threads can all be alive at once, each created and
// held until the last one is, and the calling thread's stack has room for
// the runtime's record of each. 0 too while the runtime may size the team
// itself. Writes nothing.
int32_t team_refused();

// Writes "cannot start a team of N threads" to standard error.
void report_team_refused(int32_t team);

// The single construct carries no barrier (nowait): the other threads go
// straight to the end of the region. -1, after report_team_refused, when
// team_refused() refuses the team.
int32_t team_size_probe_nowait();

// The single construct ends with its implied barrier. -1 as above.
int32_t team_size_probe();
