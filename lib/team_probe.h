#pragma once
// The team-size probe: one parallel region with the runtime's default team
// in which a single thread records the team size; the value is read after
// the join. Later regions are not measured again.

#include <cstdint>

// The single construct carries no barrier (nowait): the other threads go
// straight to the end of the region.
int32_t team_size_probe_nowait();

// The single construct ends with its implied barrier.
int32_t team_size_probe();
