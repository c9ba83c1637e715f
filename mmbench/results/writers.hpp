// results.csv and results.json.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/results.hpp"

namespace mmbench {

// One header row, then one row per configuration; figures a configuration
// lacks are empty fields. Fields holding a comma or a quote are quoted.
void write_csv(std::ostream& out, const Results& results);

// Rows of flat JSON objects as CSV: a header of `keys`, then each row's
// values in that order, numbers as JSON writes them, null and missing
// ones empty, texts quoted as write_csv quotes them.
void write_json_rows_csv(std::ostream& out, const nlohmann::ordered_json& rows,
                         const std::vector<std::string>& keys);

// The version of the results schema (docs/results-schema.md,
// mmbench/results/results.schema.json) that to_json writes and readers accept:
// records of the same major version, whatever their minor one, since a
// minor version only adds keys. A record without a version is 1.0.
constexpr const char* kSchemaVersion = "1.6";
constexpr const char* kSchemaMajor = "1";

// A record whose schema_version names a major version this mmbench does
// not read.
struct UnknownSchemaVersion : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The record of a sweep, schema_version first. Every text in it is UTF-8
// without control characters: a byte that is neither (from an inherited
// variable, a path, a program's message) is recorded as U+FFFD, and
// context.replaced_text then says how many texts held one.
nlohmann::ordered_json to_json(const Results& results);

// The context's record of the peak-rate probe, and back; nothing when the
// record says it was not used.
nlohmann::ordered_json peak_to_json(const PeakRates& peak);
std::optional<PeakRates> peak_from_context(const nlohmann::ordered_json& context);

// Reads what to_json wrote, deriving every figure again from the times;
// throws UnknownSchemaVersion for a major version other than kSchemaMajor,
// and std::runtime_error naming the first field that is missing, of the
// wrong type, or a count out of range (a size that is not a whole number
// from 1 to 46340, for one; processes times threads above 2^30), a program
// that is not one of the suite's (nor the reference), a status that is not
// one of the four, a negative time, or any text with a control character.
Results results_from_json(const nlohmann::ordered_json& doc);

// The deepest nesting of arrays and objects a record may have.
constexpr int kMaxRecordDepth = 64;

// Reads and parses a results.json file; throws std::runtime_error naming
// the file ("PATH is not a results file: why", "PATH is not JSON: why"),
// for a record nested deeper than kMaxRecordDepth too, and
// UnknownSchemaVersion naming it.
Results load_results(const std::string& path);

}  // namespace mmbench
