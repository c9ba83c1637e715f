/*
 * Writes the sweep's Markdown report: a verdict, the context, the validation outcome, the results
 * table and links to the plots. write_report streams the sections in that order and calls
 * write_table for the rows, which can also be used alone. Values that were not measured show as a
 * dash, so every row keeps the same number of cells.
 */
#include "report.hpp"

#include <cstdio>
#include <ostream>

namespace mmbench {

namespace {

// `format` must consume exactly one double; text beyond 63 characters would be cut off by
// snprintf.
std::string fixed(std::optional<double> v, const char* format) {
  if (!v) return "–";
  char buf[64];
  std::snprintf(buf, sizeof buf, format, *v);
  return buf;
}

// dump() would put quotes around a string, so strings are taken out directly, while numbers,
// booleans and the rest use their JSON text.
std::string scalar(const nlohmann::ordered_json& j) {
  return j.is_string() ? j.get<std::string>() : j.dump();
}

}  // namespace

void write_table(std::ostream& out, const Results& results) {
  out << "| program | size | numblocks | threads | median s | min s | max s | GFLOP/s | speedup | "
         "efficiency | status | notes |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|---|\n";
  for (const ConfigResult& r : results.configs) {
    const auto& s = r.summary;
    std::string notes;
    // Problems come before notes in one cell: problem "a" and note "b" give "a; b".
    for (const auto* list : {&r.problems, &r.notes}) {
      for (const std::string& n : *list) notes += (notes.empty() ? "" : "; ") + n;
    }
    // The cells must stay in the order of the header above. Without a summary the median, min and
    // max all become dashes.
    out << "| " << r.program << " | " << r.size << " | "
        << (r.numblocks > 0 ? std::to_string(r.numblocks) : "–") << " | " << r.threads << " | "
        << fixed(s ? std::optional<double>(s->median) : std::nullopt, "%.4g") << " | "
        << fixed(s ? std::optional<double>(s->min) : std::nullopt, "%.4g") << " | "
        << fixed(s ? std::optional<double>(s->max) : std::nullopt, "%.4g") << " | "
        << fixed(r.gflops, "%.3f") << " | " << fixed(r.speedup, "%.2f") << " | "
        << fixed(r.efficiency, "%.2f") << " | " << to_string(r.status) << " | " << notes << " |\n";
  }
}

void write_report(std::ostream& out, const Results& results, const PlotOutcome& plots) {
  out << "# Matrix multiplication sweep\n\n";
  // Tested before the validation mode, so a failed configuration is reported even when validation
  // is off.
  if (!results.all_good()) {
    out << "**Some configurations failed or did not validate; see below.**\n\n";
  } else if (results.validation == "off") {
    out << "All configurations ran; nothing was validated (--validate off).\n\n";
  } else {
    out << "All configurations ran and every check passed.\n\n";
  }

  out << "## Context\n\n| | |\n|---|---|\n";
  // Plain values fill the table first and objects follow as lists in a second pass, since a list
  // in between would break the table apart.
  for (const auto& [key, value] : results.context.items()) {
    if (value.is_object()) continue;
    out << "| " << key << " | " << scalar(value) << " |\n";
  }
  for (const auto& [key, value] : results.context.items()) {
    if (!value.is_object()) continue;
    out << "\n**" << key << "**\n\n";
    if (value.empty()) out << "(none)\n";
    for (const auto& [name, v] : value.items()) out << "- " << name << ": `" << scalar(v) << "`\n";
  }

  out << "\n## Validation (" << results.validation << ")\n\n";
  std::size_t passed = 0;
  for (const CheckResult& c : results.checks) passed += c.ok ? 1 : 0;
  out << passed << " of " << results.checks.size() << " check runs wrote a correct dump.\n";
  for (const CheckResult& c : results.checks) {
    if (c.ok) continue;
    out << "\n- " << c.program << " size " << c.size;
    if (c.numblocks > 0) out << " numblocks " << c.numblocks;
    out << " threads " << c.threads << ": " << c.message << "\n";
  }
  if (!results.skipped.empty()) {
    out << "\nSkipped block counts:\n\n";
    for (const std::string& s : results.skipped) out << "- " << s << "\n";
  }

  out << "\n## Results\n\nTimes are the programs' own reports, in seconds; GFLOP/s is 2n³ over the "
         "median; speedup is against the same program and block count at one thread.\n\n";
  // The empty default lets a context without this key pass through: neither branch below then
  // writes anything.
  const nlohmann::ordered_json reference =
      results.context.value("reference", nlohmann::ordered_json::object());
  if (reference.value("used", false)) {
    out << "Reference: the `openblas` rows (status reference) are OpenBLAS's dgemm on the same "
           "matrices, run with the same repeats at every size and team size and drawn as a line "
           "on the GFLOP/s plots; they are not validated and have no speedup.\n\n";
  } else if (reference.contains("reason")) {
    out << "Reference: not used (" << scalar(reference["reason"]) << ").\n\n";
  }
  write_table(out, results);

  out << "\n## Plots\n\n";
  // The message carries no full stop of its own. The loop below does not look at drawn, so an
  // outcome without pictures has to come with an empty image list.
  if (!plots.drawn) out << "No plots: " << plots.message << ".\n";
  for (const std::string& image : plots.images) {
    // Drops the ".png" ending: "speedup-n512.png" gives the stem "speedup-n512", from which the
    // SVG link is formed.
    const std::string stem = image.substr(0, image.size() - 4);
    out << "![" << stem << "](plots/" << image << ")\n\n[SVG](plots/" << stem << ".svg)\n\n";
  }
}

}  // namespace mmbench
