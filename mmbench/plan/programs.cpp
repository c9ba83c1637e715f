/*
 * Describes the programs and reference libraries a sweep can run, and reads back what their runs
 * print. Each description is built once, in a function-local static, and handed out by reference,
 * so its address stays valid and serves as the program's identity. Reading rests on match_printf,
 * which walks a template and the text side by side and lets the scan functions measure each field.
 * parse_report applies it to a whole standard output, while the functions that read standard error
 * try it on one line at a time. Text that does not fit gives an empty optional, not a partly
 * filled result.
 */
#include "plan/programs.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace mmbench {

namespace {

// The cast is needed because std::isdigit is undefined for negative values, which a plain char can
// hold.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Length of the longest prefix of `s` from `pos` that printf's %d could have
// written, or 0 when there is none.
std::size_t scan_integer(const std::string& s, std::size_t pos) {
  std::size_t i = pos;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  // A leading zero ends the number, as %d pads nothing: "012" gives length 1, and the caller then
  // has to match "12" against the template.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  // A lone "-" has no digits and counts as no match, which is why 0 can stand for failure.
  return i == digits ? 0 : i - pos;
}

// The same for %g: plain or exponent form, or inf/nan, as glibc prints them.
std::size_t scan_general(const std::string& s, std::size_t pos) {
  std::size_t i = pos;
  if (i < s.size() && s[i] == '-') ++i;
  // compare throws when i is past the end, so pos must be at most s.size(); at exactly the end it
  // compares an empty string and matches neither word.
  for (const char* word : {"inf", "nan"}) {
    if (s.compare(i, 3, word) == 0) return i + 3 - pos;
  }
  const std::size_t digits = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == digits) return 0;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // %g drops a point with nothing after it, so "1." is refused as a whole rather than read as
    // "1".
    if (i == fraction) return 0;
  }
  // An exponent counts only with its sign and at least two digits: "1e-05" is taken whole, "1e-5"
  // is refused, and "1e5" stops after the "1".
  if (i + 1 < s.size() && s[i] == 'e' && (s[i + 1] == '+' || s[i + 1] == '-')) {
    const std::size_t exponent = i + 2;
    std::size_t j = exponent;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j - exponent < 2) return 0;
    i = j;
  }
  return i - pos;
}

// The same for %s followed by the literal `stop`: everything up to the first
// `stop`, within the line.
std::size_t scan_word(const std::string& s, std::size_t pos, char stop) {
  // Searching for the line feed as well keeps a word from running into the next line. If the line
  // feed comes first, or neither is found, the result is 0; so is an empty word, since end equals
  // pos.
  const std::size_t end = s.find_first_of(std::string{stop, '\n'}, pos);
  return end == std::string::npos || s[end] != stop ? 0 : end - pos;
}

// The table's entries, each field by name; what an entry leaves alone keeps
// ProgramInfo's default.

ProgramInfo rowsweep() {
  ProgramInfo p;
  p.name = "rowsweep";
  p.banner = kRowsweepBanner;
  p.timing_line = kPlainTimingLine;
  p.typical_peak_share = 0.012;
  return p;
}

ProgramInfo tilestripe() {
  ProgramInfo p;
  p.name = "tilestripe";
  p.uses_blocks = true;
  p.banner = kTilestripeBanner;
  p.timing_line = kBlockTimingLine;
  p.typical_peak_share = 0.013;
  return p;
}

ProgramInfo tilegrid() {
  ProgramInfo p;
  p.name = "tilegrid";
  p.uses_blocks = true;
  p.banner = kTilegridBanner;
  p.timing_line = kBlockTimingLine;
  p.typical_peak_share = 0.013;
  return p;
}

// The environment entry and names_kernel go together: the first asks a run for the line that the
// second says it prints. call_variable and path_variable make this the one table entry whose timed
// call and kernel path can be chosen.
ProgramInfo tilepack() {
  ProgramInfo p;
  p.name = "tilepack";
  p.banner = kTilepackBanner;
  p.timing_line = kPlainTimingLine;
  p.typical_peak_share = 0.6;
  p.environment = {"TILEPACK_REPORT_KERNEL=1"};
  p.names_kernel = true;
  p.call_variable = "TILEPACK_TIMED_CALL";
  p.own_call = "first";
  p.path_variable = "TILEPACK_KERNEL";
  return p;
}

// Shares its executable with tilemesh-packed; the TILEMESH_KERNEL value in the environment is what
// tells their runs apart.
ProgramInfo tilemesh() {
  ProgramInfo p;
  p.name = "tilemesh";
  p.uses_blocks = true;
  p.banner = kTilemeshBanner;
  p.timing_line = kBlockTimingLine;
  p.typical_peak_share = 0.013;
  p.distributed = true;
  p.environment = {"TILEMESH_KERNEL=plain", "TILEMESH_BREAKDOWN=1"};
  return p;
}

ProgramInfo tilemesh_packed() {
  ProgramInfo p;
  p.name = "tilemesh-packed";
  p.uses_blocks = true;
  p.banner = kTilemeshPackedBanner;
  p.timing_line = kBlockTimingLine;
  p.typical_peak_share = 0.3;
  p.distributed = true;
  p.executable = "tilemesh";
  p.environment = {"TILEMESH_KERNEL=packed", "TILEMESH_BREAKDOWN=1"};
  return p;
}

}  // namespace

// The vector is const and lives until exit, so pointers to its entries, as find_program returns,
// stay valid. Copying an entry loses its identity for code that compares addresses.
const std::vector<ProgramInfo>& program_table() {
  static const std::vector<ProgramInfo> table = {rowsweep(), tilestripe(), tilegrid(),
                                                 tilepack(), tilemesh(),   tilemesh_packed()};
  return table;
}

// The result refers to a member of `program`, so it must not be kept longer than `program` itself.
const std::string& executable_of(const ProgramInfo& program) {
  return program.executable.empty() ? program.name : program.executable;
}

namespace {

// The reference library's settings for each run: its kernels chosen for
// this machine, and its team as large as OpenMP's.
ProgramInfo over_reference_library(ProgramInfo program) {
  // assign replaces whatever unset list the description had, whereas timing_a_repeat appends to
  // the environment and keeps earlier entries.
  program.unset.assign(std::begin(kReferenceUnset), std::end(kReferenceUnset));
  program.team_variable = "OPENBLAS_NUM_THREADS";
  program.unbound_threads = true;
  return program;
}

// A library reference run by references/library_run, which times a second call
// unless REFERENCE_TIMED_CALL says otherwise, and ends its runs with the
// library's account of itself (kLibraryLine) when asked.
ProgramInfo timing_a_repeat(ProgramInfo program) {
  program.call_variable = "REFERENCE_TIMED_CALL";
  program.own_call = "repeat";
  program.environment.push_back("REFERENCE_REPORT_LIBRARY=1");
  return program;
}

}  // namespace

const ProgramInfo& reference_program() {
  static const ProgramInfo reference = [] {
    ProgramInfo p;
    p.name = "openblas";
    p.banner = kOpenblasBanner;
    p.timing_line = kPlainTimingLine;
    p.typical_peak_share = 0.7;
    return timing_a_repeat(over_reference_library(p));
  }();
  return reference;
}

// Does not go through over_reference_library, whose settings are OpenBLAS's: the unset list and
// team variable are filled in here, and unbound_threads stays false.
const ProgramInfo& blis_program() {
  static const ProgramInfo blis = [] {
    ProgramInfo p;
    p.name = "blis";
    p.banner = kBlisBanner;
    p.timing_line = kPlainTimingLine;
    p.typical_peak_share = 0.7;
    p = timing_a_repeat(p);
    p.executable = kBlisExecutable;
    p.unset = {"BLIS_ARCH_TYPE"};
    p.team_variable = "BLIS_NUM_THREADS";
    return p;
  }();
  return blis;
}

// Compares addresses, not names, so a copy of blis_program() would be taken for OpenBLAS.
std::string library_name(const ProgramInfo& reference) {
  return &reference == &blis_program() ? "BLIS" : "OpenBLAS";
}

const std::vector<const ProgramInfo*>& library_programs() {
  static const std::vector<const ProgramInfo*> libraries{&reference_program(), &blis_program()};
  return libraries;
}

// Skips timing_a_repeat, so call_variable stays empty and the program counts as having one product
// only.
const ProgramInfo& distributed_reference_program() {
  static const ProgramInfo reference = [] {
    ProgramInfo p;
    p.name = "scalapack";
    p.banner = kScalapackBanner;
    p.timing_line = kPlainTimingLine;
    p.typical_peak_share = 0.4;
    p.distributed = true;
    return over_reference_library(p);
  }();
  return reference;
}

const ProgramInfo* find_program(const std::string& name) {
  for (const ProgramInfo& p : program_table()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Membership is by address: pass the object the accessor functions return, not a copy of it.
bool is_reference(const ProgramInfo& program) {
  const auto& libraries = library_programs();
  return &program == &distributed_reference_program() ||
         std::find(libraries.begin(), libraries.end(), &program) != libraries.end();
}

// The table is searched first, so a table entry would hide a reference of the same name.
const ProgramInfo* find_any_program(const std::string& name) {
  if (const ProgramInfo* p = find_program(name)) return p;
  for (const ProgramInfo* p : library_programs()) {
    if (p->name == name) return p;
  }
  const ProgramInfo& distributed = distributed_reference_program();
  return distributed.name == name ? &distributed : nullptr;
}

// `t` is the position in the text and moves only past what has matched; there is no backtracking.
// With "%d x %g\n" and "8 x 0.25\n", %d takes "8", the literals bring t to 4, %g takes "0.25", and
// the line feed brings t to 9, the text's size, so the fields are "8" and "0.25".
std::optional<std::vector<std::string>> match_printf(const std::string& format,
                                                     const std::string& text) {
  std::vector<std::string> fields;
  std::size_t t = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] == '%' && f + 1 < format.size()) {
      const char conv = format[++f];
      std::size_t len = 0;
      if (conv == 'd') {
        len = scan_integer(text, t);
      } else if (conv == 'g') {
        // Any conversion other than %d and %g is read as a word. At the template's end, or right
        // before another %, it has no literal to stop at, so len stays 0 and the match fails.
        len = scan_general(text, t);
      } else if (f + 1 < format.size() && format[f + 1] != '%') {
        len = scan_word(text, t, format[f + 1]);
      }
      if (len == 0) return std::nullopt;
      fields.push_back(text.substr(t, len));
      t += len;
    } else {
      if (t >= text.size() || text[t] != format[f]) return std::nullopt;
      ++t;
    }
  }
  // Text left over is a mismatch too, so "12abc" does not pass for "%d".
  if (t != text.size()) return std::nullopt;
  return fields;
}

namespace {

// A field that match_printf took for %d, as an int; nothing past its range.
std::optional<int> to_int(const std::string& s) {
  // strtoll returns the nearest long long limit when the digits overflow it, and that lies outside
  // int's range as well, so very long numbers are refused here too.
  const long long value = std::strtoll(s.c_str(), nullptr, 10);
  if (value < -2147483647LL - 1 || value > 2147483647LL) return std::nullopt;
  return static_cast<int>(value);
}

// A distributed program's team: one count, or "fewest-most" when its
// processes' teams differ. Nothing for anything else.
std::optional<std::pair<int, int>> read_team(const std::string& text) {
  // Without a dash, substr takes the whole text: "4" gives (4, 4). "2-3" gives (2, 3). "-3" has
  // its dash at 0, which leaves an empty first part and gives nothing.
  const std::size_t dash = text.find('-');
  const auto fewest = match_printf("%d", text.substr(0, dash));
  if (!fewest) return std::nullopt;
  if (dash == std::string::npos) {
    const auto team = to_int(text);
    if (!team) return std::nullopt;
    return std::make_pair(*team, *team);
  }
  const auto most = match_printf("%d", text.substr(dash + 1));
  const auto low = to_int(text.substr(0, dash));
  const auto high = most ? to_int(text.substr(dash + 1)) : std::nullopt;
  // A range must rise strictly, so "3-3" is refused; equal teams are expected as a single count.
  if (!low || !high || *low >= *high) return std::nullopt;
  return std::make_pair(*low, *high);
}

}  // namespace

std::optional<ReportLines> parse_report(const ProgramInfo& program, const std::string& out) {
  // Joining the two templates makes one match cover both lines and leaves no room for text before,
  // between or after them.
  const std::string format = program.banner + program.timing_line;
  const auto fields = match_printf(format, out);
  if (!fields) return std::nullopt;
  ReportLines r;
  // The numbers in the order the lines print them: processes (distributed
  // programs only), team size, size, block count (block programs only),
  // seconds.
  std::vector<std::string> v;
  std::size_t field = 0;
  // match_printf returns fields without their types, so the template is walked again to separate
  // the %s field from the numbers.
  for (std::size_t f = 0; f + 1 < format.size(); ++f) {
    if (format[f] != '%') continue;
    if (format[++f] == 's') {
      r.label = (*fields)[field++];
    } else {
      v.push_back((*fields)[field++]);
    }
  }
  // The reads below index v unchecked and advance i only for numbers this program prints. A new
  // program's templates must therefore keep this order and agree with its distributed and
  // uses_blocks flags.
  std::size_t i = 0;
  const auto processes = program.distributed ? to_int(v[i++]) : std::optional<int>(0);
  std::optional<int> team;
  if (program.distributed && program.banner.find("%s") != std::string::npos) {
    // tilemesh's team is the banner's text field: a count, or a range.
    const auto range = read_team(r.label);
    // The text was a team, not a label, so it is cleared once read. "2-3" leaves team_size 3 and
    // team_range (2, 3); "4" leaves team_size 4 and no range.
    r.label.clear();
    if (range) {
      team = range->second;
      if (range->first != range->second) r.team_range = range;
    }
  } else {
    team = to_int(v[i++]);
  }
  const auto size = to_int(v[i++]);
  const auto blocks = program.uses_blocks ? to_int(v[i++]) : std::optional<int>(0);
  // One number outside int's range, or an unreadable team, rejects the whole report.
  if (!processes || !team || !size || !blocks) return std::nullopt;
  r.processes = *processes;
  r.team_size = *team;
  r.size = *size;
  r.numblocks = *blocks;
  r.seconds = std::strtod(v[i].c_str(), nullptr);
  return r;
}

std::string unread_report_line(const ProgramInfo& program, const std::string& out) {
  const std::size_t end = out.find('\n');
  // The first line keeps its line feed because the banner template includes one and match_printf
  // compares it.
  const std::string first = out.substr(0, end == std::string::npos ? end : end + 1);
  if (!match_printf(program.banner, first)) return out.substr(0, end);
  const std::string rest = out.substr(first.size());
  return rest.substr(0, rest.find('\n'));
}

namespace {

// The fields of the first line of `err` that is `pattern` with `program`'s
// name in its first field.
std::optional<std::vector<std::string>> line_named(const char* pattern, const ProgramInfo& program,
                                                   const std::string& err) {
  // Each slice keeps its line feed, so a pattern must end in one to match a complete line. A last
  // line without one is still tried.
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t end = err.find('\n', start);
    const std::size_t next = end == std::string::npos ? err.size() : end + 1;
    auto fields = match_printf(pattern, err.substr(start, next - start));
    // A line of the right form that names another program is passed over and the search goes on.
    // The pattern needs at least one field, its first being the name.
    if (fields && (*fields)[0] == program.name) return fields;
    start = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> kernel_path_named(const ProgramInfo& program,
                                                                     const std::string& err) {
  const auto fields = line_named(kKernelPathLine, program, err);
  if (!fields) return std::nullopt;
  return std::make_pair((*fields)[1], (*fields)[2]);
}

std::optional<std::pair<double, double>> thread_wait_named(const std::string& err) {
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t end = err.find('\n', start);
    const std::size_t next = end == std::string::npos ? err.size() : end + 1;
    const auto fields = match_printf(kThreadWaitLine, err.substr(start, next - start));
    if (fields) {
      const double waited = std::strtod((*fields)[0].c_str(), nullptr);
      const double span = std::strtod((*fields)[1].c_str(), nullptr);
      // A matching line with unusable figures does not end the search; a later line can still
      // supply the result.
      if (std::isfinite(waited) && std::isfinite(span) && waited >= 0.0 && span > 0.0)
        return std::make_pair(waited, span);
    }
    start = next;
  }
  return std::nullopt;
}

std::optional<std::string> library_named(const ProgramInfo& program, const std::string& err) {
  const auto fields = line_named(kLibraryLine, program, err);
  if (!fields) return std::nullopt;
  return (*fields)[1];
}

std::optional<std::pair<int, std::string>> team_used_named(const ProgramInfo& program,
                                                           const std::string& err) {
  const auto fields = line_named(kTeamUsedLine, program, err);
  if (!fields) return std::nullopt;
  const auto threads = to_int((*fields)[1]);
  if (!threads) return std::nullopt;
  // Field 2 of the line is not returned, but the pattern must have at least four fields for this
  // index to be valid.
  return std::make_pair(*threads, (*fields)[3]);
}

}  // namespace mmbench
