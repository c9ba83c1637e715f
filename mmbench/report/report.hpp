// report.md: the context, the table and the plots, for a person to read.
#pragma once

#include <iosfwd>

#include "report/plots.hpp"
#include "results/results.hpp"

namespace mmbench {

// Writes the report; image links are relative to the report's folder, with
// the plots in its plots/ subfolder.
void write_report(std::ostream& out, const Results& results, const PlotOutcome& plots);

// The results table alone, as Markdown.
void write_table(std::ostream& out, const Results& results);

}  // namespace mmbench
