// The figure of the distributed programs: time against processes at a
// fixed total of cores.
#pragma once

#include <ostream>
#include <string>

#include "report/plots.hpp"
#include "results/results.hpp"

namespace mmbench {

// Writes ranks-n<size>.dat into `dir` and the figure of time against
// processes for the distributed programs and their reference at `size` into
// `gp`, each series beside its level lines for tilegrid with the same block
// count on as many threads as the series' cores. Nothing when the sweep has
// no distributed row with a time at this size.
void rank_figure(std::ostream& gp, const std::string& dir, const Results& results, int size,
                 PlotOutcome& outcome);

}  // namespace mmbench
