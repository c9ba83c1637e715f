#include "results/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mmbench {

namespace {

// What stands for a byte that is not UTF-8 or a control character.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// The range significant() writes in plain notation, outside it with an
// exponent.
constexpr double kPlainAbove = 1e15;
constexpr double kPlainBelow = 1e-6;

}  // namespace

// `s` as valid UTF-8 without control characters, each offending byte
// replaced by kReplacement.
std::string safe_text(const std::string& s) {
  // The library's serialiser knows which bytes are not UTF-8.
  std::string text = nlohmann::ordered_json::parse(
                         nlohmann::ordered_json(s).dump(
                             -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                         .get<std::string>();
  std::string safe;
  for (const char c : text) safe += is_control(c) ? std::string(kReplacement) : std::string(1, c);
  return safe;
}

// Makes every string of `j`, keys too, safe_text; returns how many changed.
std::size_t make_text_safe(nlohmann::ordered_json& j) {
  std::size_t changed = 0;
  if (j.is_string()) {
    const std::string safe = safe_text(j.get<std::string>());
    if (safe != j.get<std::string>()) {
      j = safe;
      ++changed;
    }
  } else if (j.is_array()) {
    for (nlohmann::ordered_json& e : j) changed += make_text_safe(e);
  } else if (j.is_object()) {
    nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
    for (auto& [key, value] : j.items()) {
      const std::string safe = safe_text(key);
      changed += (safe != key) + make_text_safe(value);
      rebuilt[safe] = std::move(value);
    }
    j = std::move(rebuilt);
  }
  return changed;
}

// Where in `j` the first string (key or value) with a control character
// is, as "configurations/0/program"; nothing when there is none.
std::optional<std::string> control_text_at(const nlohmann::ordered_json& j,
                                           const std::string& where) {
  const auto has_control = [](const std::string& s) {
    return std::any_of(s.begin(), s.end(), is_control);
  };
  if (j.is_string()) {
    if (has_control(j.get<std::string>())) return where;
  } else if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (auto at = control_text_at(j[i], where + "/" + std::to_string(i))) return at;
    }
  } else if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      const std::string here = where.empty() ? key : where + "/" + key;
      if (has_control(key)) return here;
      if (auto at = control_text_at(value, here)) return at;
    }
  }
  return std::nullopt;
}

std::string significant(std::optional<double> v) {
  if (!v) return "–";
  char buf[32];
  const double a = std::fabs(*v);
  // Past what plain notation can show in a column (and a cast of its
  // magnitude can hold), exponents; inf and nan as printf writes them.
  if (!(a < kPlainAbove) || (a > 0.0 && a < kPlainBelow)) {
    std::snprintf(buf, sizeof buf, "%.3g", *v);
    return buf;
  }
  // %g would switch to exponents; three significant digits in plain
  // notation read the same way in every column.
  const int magnitude = a > 0.0 ? static_cast<int>(std::floor(std::log10(a))) : 0;
  int decimals = std::max(0, 2 - magnitude);
  std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
  // Rounding may carry into the next power of ten (0.9996 to 1.000): then
  // one decimal fewer keeps three digits.
  if (decimals > 0 && std::fabs(std::strtod(buf, nullptr)) >= std::pow(10.0, magnitude + 1)) {
    --decimals;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
  }
  return buf;
}

}  // namespace mmbench
