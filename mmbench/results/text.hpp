// The texts of a record: UTF-8 without control characters, as the report,
// the plots' script and the tables can take them; and its figures as the
// tables print them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mmbench {

// `s` as valid UTF-8 without control characters, each offending byte
// replaced by U+FFFD.
std::string safe_text(const std::string& s);

// Makes every string of `j`, keys too, safe_text; returns how many changed.
std::size_t make_text_safe(nlohmann::ordered_json& j);

// Where in `j` the first string (key or value) with a control character
// is, as "configurations/0/program" below `where`; nothing when there is none.
std::optional<std::string> control_text_at(const nlohmann::ordered_json& j,
                                           const std::string& where);

// Three significant digits ("0.545", "24.4", "125"), "–" for nothing;
// from 1e15 up and below 1e-6 with an exponent ("1e+308"), and inf and
// nan as such.
std::string significant(std::optional<double> v);

}  // namespace mmbench
