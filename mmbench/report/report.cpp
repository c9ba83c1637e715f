/*
 * Writes the results of a sweep as one Markdown document. write_report calls the section writers
 * one after another on the same stream, so the order of its calls is the order of the sections,
 * and a section must leave a blank line before the next heading. Measured values that may be
 * missing are printed through milliseconds, interval_text or significant, and JSON values from the
 * context through scalar. The context is mostly read with defaults, so an absent record shortens
 * the text instead of failing.
 */
#include "report/report.hpp"

#include <algorithm>
#include <ostream>

#include "plan/programs.hpp"
#include "report/libraries.hpp"
#include "report/summary.hpp"
#include "results/text.hpp"
#include "stats/stats.hpp"

namespace mmbench {

namespace {

// Takes seconds, as the results hold them, and prints milliseconds: 0.25 s is handed to
// significant as 250. A missing time becomes a dash, so that it cannot be read as 0.
std::string milliseconds(std::optional<double> seconds) {
  if (!seconds) return "–";
  return significant(1e3 * *seconds);
}

std::string interval_text(const std::optional<Summary>& s) {
  if (!s || !s->median_interval) return "–";
  return milliseconds(s->median_interval->first) + "–" + milliseconds(s->median_interval->second);
}

// JSON as plain words. Lists and objects are flattened by recursion without brackets: {"a": [1,
// 2], "b": true} gives "a=1, 2, b=yes". Empty strings, lists and objects read "none", so no item
// comes out empty and an empty `s` marks the first one. Numbers and null are left to dump.
std::string scalar(const nlohmann::ordered_json& j) {
  if (j.is_string()) return j.get<std::string>().empty() ? "none" : j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>() ? "yes" : "no";
  if (j.is_array()) {
    std::string s;
    for (const auto& item : j) s += (s.empty() ? "" : ", ") + scalar(item);
    return s.empty() ? "none" : s;
  }
  if (j.is_object()) {
    std::string s;
    for (const auto& [name, v] : j.items()) s += (s.empty() ? "" : ", ") + name + "=" + scalar(v);
    return s.empty() ? "none" : s;
  }
  return j.dump();
}

// "family 26, model 2, stepping 1, " from the context's record of the CPU;
// empty without one.
std::string cpu_text(const nlohmann::ordered_json& context) {
  const nlohmann::ordered_json cpu = context.value("cpu", nlohmann::ordered_json::object());
  std::string text;
  for (const char* field : {"family", "model", "stepping"}) {
    // The check must come first: `cpu` is const, and operator[] on a const object may not be given
    // a key it lacks. The comma after the last field is wanted too, as the heading goes on with
    // the CPU count.
    if (cpu.contains(field)) text += std::string(field) + " " + scalar(cpu[field]) + ", ";
  }
  return text;
}

// Markdown cells must not hold a bare '|'.
std::string cell(std::string s) {
  // The backslash goes in at `at` and moves the bar to at + 1, so the search resumes at at + 2;
  // one place earlier it would find the same bar for ever.
  for (std::size_t at = s.find('|'); at != std::string::npos; at = s.find('|', at + 2))
    s.replace(at, 1, "\\|");
  return s;
}

// One row per fact; a nested record gives one row per field, named
// "record: field", and lists and maps are written out in words.
void write_context(std::ostream& out, const nlohmann::ordered_json& context) {
  // A Markdown table needs a header row, so this one is left blank.
  out << "| | |\n|---|---|\n";
  for (const auto& [key, value] : context.items()) {
    // These variables stay on one row as name=value pairs, and read "none" when there are none;
    // another record without fields gets no row.
    if (!value.is_object() || key == "inherited_openmp_variables") {
      out << "| " << key << " | " << cell(scalar(value)) << " |\n";
      continue;
    }
    for (const auto& [name, v] : value.items())
      out << "| " << key << ": " << name << " | " << cell(scalar(v)) << " |\n";
  }
}

// Matches the stem that rate_figure gives its pictures. With another stem there, they would move
// from the top of the report to "More plots".
bool is_rate_plot(const std::string& image) { return image.rfind("gflops-", 0) == 0; }

// Writes the links of one kind of picture, the rate plots or the others; write_report calls it
// once for each, so no picture is linked twice.
void write_plot_links(std::ostream& out, const PlotOutcome& plots, bool rates) {
  for (const std::string& image : plots.images) {
    if (is_rate_plot(image) != rates) continue;
    // Cuts off ".png": the images are listed by their PNG names, and the SVG beside it has the
    // same stem.
    const std::string stem = image.substr(0, image.size() - 4);
    out << "![" << stem << "](plots/" << image << ")\n\n[SVG](plots/" << stem << ".svg)\n\n";
  }
}

std::string median_ms(const std::vector<double>& seconds) {
  const auto s = summarize(seconds);
  return milliseconds(s ? std::optional<double>(s->median) : std::nullopt);
}

// The distributed rows: each one's time against ScaLAPACK's at the same
// size and shape, and how its slowest process spent the timed span.
void write_distributed(std::ostream& out, const Results& results) {
  std::vector<const ConfigResult*> rows;
  for (const ConfigResult& r : results.configs) {
    if (r.processes > 0 && !is_reference(r)) rows.push_back(&r);
  }
  if (rows.empty()) return;
  out << "\n## Distributed runs\n\nThe slowest process of each run (the one whose broadcasts, "
         "waits and block products took longest together), medians over the counted runs: "
         "starting broadcasts, waiting for them, and the block products. ScaLAPACK / program is "
         "the median time of the `scalapack` row of the same size and shape over the program's "
         "(above 1: the program is faster).\n\n"
      << "| program | size | blocks | threads | median ms | broadcasts ms | waits ms | "
         "block products ms | ScaLAPACK / program |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
  for (const ConfigResult* r : rows) {
    // Stays empty when no reference row matches in size, processes and threads, or when either
    // time is missing. The program's median must be above 0 as it is the divisor: 3 s for
    // ScaLAPACK and 2 s for the program give 1.5.
    std::optional<double> against;
    for (const ConfigResult& ref : results.configs) {
      if (ref.program == distributed_reference_program().name && ref.size == r->size &&
          ref.processes == r->processes && ref.threads == r->threads && ref.summary && r->summary &&
          r->summary->median > 0.0)
        against = ref.summary->median / r->summary->median;
    }
    out << "| " << r->program << " | " << r->size << " | "
        << (r->numblocks > 0 ? std::to_string(r->numblocks) : "–") << " | "
        << threads_text(r->threads, r->processes) << " | " << median_ms(r->times) << " | "
        << median_ms(r->broadcast_s) << " | " << median_ms(r->wait_s) << " | "
        << median_ms(r->compute_s) << " | " << significant(against) << " |\n";
  }
}

}  // namespace

// One row per configuration, in the order of the results. The header, the alignment row and the
// cells below must agree on the 15 columns, so a new column has to be added in all three places.
void write_table(std::ostream& out, const Results& results) {
  out << "| program | size | blocks | threads | runs | median ms | 95% interval ms | min ms | "
         "max ms | GFLOP/s | % of own team's peak | speedup | efficiency | status | notes |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|---|\n";
  for (const ConfigResult& r : results.configs) {
    const auto& s = r.summary;
    std::string notes;
    // Problems come before notes in the shared cell, joined by "; ".
    for (const auto* list : {&r.problems, &r.notes}) {
      for (const std::string& n : *list) notes += (notes.empty() ? "" : "; ") + n;
    }
    out << "| " << variant_name(r) << " | " << r.size << " | "
        << (r.numblocks > 0 ? std::to_string(r.numblocks) : "–") << " | "
        << threads_text(r.threads, r.processes) << " | " << r.times.size() << " | "
        << milliseconds(s ? std::optional<double>(s->median) : std::nullopt) << " | "
        << interval_text(s) << " | "
        << milliseconds(s ? std::optional<double>(s->min) : std::nullopt) << " | "
        << milliseconds(s ? std::optional<double>(s->max) : std::nullopt) << " | "
        << significant(r.gflops) << " | "
        << significant(r.peak_share ? std::optional<double>(100.0 * *r.peak_share) : std::nullopt)
        << " | " << significant(r.speedup) << " | " << significant(r.efficiency) << " | "
        << to_string(r.status) << " | " << cell(notes.empty() ? "–" : notes) << " |\n";
  }
}

namespace {

// The title and the line saying when, where and with which kernel paths.
void write_heading(std::ostream& out, const nlohmann::ordered_json& context) {
  out << "# Matrix multiplication sweep\n\n";
  out << "Started " << context.value("date", std::string("at an unknown time"));
  if (context.contains("duration_s")) {
    char took[64];
    // snprintf cuts the text at the buffer's size rather than write past it; the duration is
    // rounded to whole seconds.
    std::snprintf(took, sizeof took, ", took %.0f s", context["duration_s"].get<double>());
    out << took;
  }
  // The CPU count is read as JSON and not as a number, so that "?" can stand for a missing one.
  // cpu_text brings its own comma, or nothing at all.
  out << ", on " << context.value("host", std::string("an unknown host")) << " ("
      << context.value("cpu_model", std::string("unknown CPU")) << ", " << cpu_text(context)
      << scalar(context.value("cpus_usable", nlohmann::ordered_json("?"))) << " usable CPUs).";
  // The program table sets the order of these sentences; a program whose record has no kernel path
  // is passed over.
  for (const ProgramInfo& program : program_table()) {
    const nlohmann::ordered_json record =
        context.value(program.name, nlohmann::ordered_json::object());
    if (!record.contains("kernel_path")) continue;
    // Several paths come out of scalar joined by ", ", which is how the wording below tells one
    // from many.
    const std::string paths = scalar(record["kernel_path"]);
    out << " " << program.name << " ran its " << paths
        << (paths.find(", ") == std::string::npos ? " kernel path (" : " kernel paths (")
        << scalar(record.value("chosen", nlohmann::ordered_json(""))) << ").";
  }
  out << "\n\n";
}

// How the results table is to be read, and which references it holds.
void write_results_intro(std::ostream& out, const nlohmann::ordered_json& context) {
  // The cast cuts off decimals, so 0.5 is added to round the share to the nearest percent: a
  // product of 28.999 would otherwise print as 28.
  out << "## Results\n\nTimes are the programs' own reports, in milliseconds: the median of the "
         "counted runs (those of the second stage where one followed), its 95% confidence "
         "interval (from order statistics, so it assumes no distribution of the times), min and "
         "max. A row is noisy when that interval is wider than "
      << static_cast<int>(100.0 * kNoisyShare + 0.5)
      << "% of the median. GFLOP/s is 2n³ over the median; % of own team's peak is against "
         "the probe's rate for a team of the row's size; speedup is against the same program and "
         "block count at one "
         "thread.\n\n";
  // The three references are told alike: a record marked used gets its description, one with a
  // reason gets that reason, and one with neither is left out.
  const nlohmann::ordered_json reference =
      context.value("reference", nlohmann::ordered_json::object());
  if (reference.value("used", false)) {
    out << "Reference: the `openblas` rows (status reference) are OpenBLAS's dgemm on the same "
           "matrices, repeated by the same rule at every size and team size and drawn as a line "
           "on the GFLOP/s plots; they are not validated and have no speedup.\n\n";
  } else if (reference.contains("reason")) {
    out << "Reference: not used (" << scalar(reference["reason"]) << ").\n\n";
  }
  // BLIS switched off by its option is not mentioned. The reason is compared as exact text here,
  // and so is the one for the distributed reference below, so a reworded reason would be printed.
  const nlohmann::ordered_json blis = context.value("blis", nlohmann::ordered_json::object());
  if (blis.value("used", false)) {
    out << "The `blis` rows (status reference) are BLIS's dgemm, measured as OpenBLAS's are, "
           "with its "
        << scalar(blis.value("kernels", nlohmann::ordered_json(""))) << " kernels"
        << (blis.contains("kernel_forced")
                ? ", forced with " + scalar(blis["kernel_forced"]) + ": it detects its " +
                      scalar(blis.value("detected_kernels", nlohmann::ordered_json(""))) +
                      " kernels on this CPU"
                : ", which it picks for this CPU")
        << ".\n\n";
  } else if (blis.contains("reason") && blis["reason"] != "--blis off") {
    out << "BLIS: not used (" << scalar(blis["reason"]) << ").\n\n";
  }
  const nlohmann::ordered_json distributed =
      context.value("distributed_reference", nlohmann::ordered_json::object());
  if (distributed.value("used", false)) {
    out << "Reference of the distributed programs: the `scalapack` rows (status reference) are "
           "ScaLAPACK's pdgemm on the same matrices over the same grid of processes, each of "
           "OpenBLAS threads, repeated by the same rule at every size and shape; they are not "
           "validated and have no speedup.\n\n";
  } else if (distributed.contains("reason") &&
             distributed["reason"] != "no distributed program in the sweep") {
    out << "Reference of the distributed programs: not used (" << scalar(distributed["reason"])
        << ").\n\n";
  }
}

// The check runs that failed, and the block counts the sweep skipped.
void write_validation(std::ostream& out, const Results& results) {
  out << "\n## Validation (" << results.validation << ")\n\n";
  std::size_t passed = 0;
  for (const CheckResult& c : results.checks) passed += c.ok ? 1 : 0;
  out << passed << " of " << results.checks.size() << " check runs wrote a correct dump.\n";
  for (const CheckResult& c : results.checks) {
    if (c.ok) continue;
    // The newline in front sets the list off from the sentence before it; without it Markdown
    // could run the two together.
    out << "\n- " << c.program << " size " << c.size;
    if (c.numblocks > 0) out << " numblocks " << c.numblocks;
    out << (c.processes > 0 ? " processes x threads " : " threads ")
        << threads_text(c.threads, c.processes) << ": " << c.message << "\n";
  }
  if (!results.skipped.empty()) {
    out << "\nSkipped block counts:\n\n";
    for (const std::string& s : results.skipped) out << "- " << s << "\n";
  }
}

}  // namespace

// The plots must have been drawn, or given up, before this: the text only links to the files
// listed in `plots`. The rate plots go up beside the summary, the others after the validation.
void write_report(std::ostream& out, const Results& results, const PlotOutcome& plots) {
  const nlohmann::ordered_json& context = results.context;
  write_heading(out, context);

  out << "## Summary\n\n";
  write_summary_markdown(out, results, summarize_sweep(results));
  // The message goes in the middle of a sentence, so it should bring no full stop. The list of
  // images is empty when nothing could be drawn, and the link writers then add nothing.
  if (!plots.drawn) out << "No plots: " << plots.message << ".\n\n";
  write_plot_links(out, plots, true);

  write_results_intro(out, context);
  write_table(out, results);
  if (has_library_table(results)) {
    out << "\n## tilepack against the libraries\n\n";
    write_library_table(out, results);
  }
  write_distributed(out, results);
  write_validation(out, results);

  // The heading is written only when there is a picture to go under it.
  const bool more = std::any_of(plots.images.begin(), plots.images.end(),
                                [](const std::string& image) { return !is_rate_plot(image); });
  if (more) out << "\n## More plots\n\n";
  write_plot_links(out, plots, false);
  // The validation ends with a single newline, so this one makes the blank line before the next
  // heading; with more plots, their links end in a blank line already.
  if (!more) out << "\n";

  out << "## Context\n\n";
  write_context(out, context);
}

}  // namespace mmbench
