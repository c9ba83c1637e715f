// Checks parse_integer and parse_floating against a model of the grammar
// they must accept, written here from the rules rather than from the code:
//
// integer: C-locale white space, an optional sign, base-10 digits, and
//   nothing after them; past the signed 64-bit range the value saturates.
//   No digits at all means no conversion, so only the empty text is whole.
// floating: white space, an optional sign, then the longest of: decimal
//   digits with an optional point and an optional exponent; 0x and hex
//   digits with an optional point and an optional binary exponent; inf or
//   infinity; nan with an optional (n-char-sequence); case-insensitive.
//   An exponent marker without digits, or 0x without hex digits, is left
//   unconsumed. The model decides whole consumption, class and sign;
//   the rounding of finite values is the platform's conversion, so those
//   are compared with strtod on the unsigned body.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "numparse.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(const std::string& text, std::size_t at, const char* word) {
  const std::size_t length = std::strlen(word);
  if (text.size() - at < length) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (lower(text[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void mismatch() { std::abort(); }

void expect(bool condition) {
  if (!condition) {
    mismatch();
  }
}

// Where the number starts after white space and sign.
struct Prefix {
  std::size_t body = 0;
  bool negative = false;
};

Prefix skip_prefix(const std::string& text) {
  Prefix p;
  while (p.body < text.size() && is_space(text[p.body])) {
    ++p.body;
  }
  if (p.body < text.size() && (text[p.body] == '+' || text[p.body] == '-')) {
    p.negative = text[p.body] == '-';
    ++p.body;
  }
  return p;
}

struct IntegerModel {
  bool whole = false;
  int64_t value = 0;
};

IntegerModel model_integer(const std::string& text) {
  const Prefix p = skip_prefix(text);
  std::size_t at = p.body;
  // The magnitude is capped at 2^63, the largest either end of the range needs.
  constexpr uint64_t cap = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  while (at < text.size() && is_digit(text[at])) {
    const auto digit = static_cast<uint64_t>(text[at] - '0');
    magnitude = magnitude > (cap - digit) / 10 ? cap : magnitude * 10 + digit;
    ++at;
  }
  IntegerModel m;
  if (at == p.body) {
    m.whole = text.empty();
    return m;
  }
  m.whole = at == text.size();
  if (p.negative) {
    m.value =
        magnitude == cap ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    m.value =
        magnitude >= cap ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  return m;
}

void check_integer(const char* text, const IntegerModel& m, int64_t minimum) {
  int64_t value = 0;
  const parse_status status = parse_integer(text, minimum, &value);
  if (!m.whole) {
    expect(status == parse_not_a_number);
    return;
  }
  expect(value == m.value);
  expect(status == (m.value < minimum ? parse_below_minimum : parse_ok));
}

enum class FloatKind { none, finite, infinite, not_a_number };

struct FloatingModel {
  FloatKind kind = FloatKind::none;
  bool negative = false;
  std::size_t body = 0;  // where the unsigned number starts
  std::size_t end = 0;   // one past its last consumed character
};

// One past an optional exponent at `at`: a marker, an optional sign and at
// least one decimal digit, or nothing consumed.
std::size_t skip_exponent(const std::string& text, std::size_t at, char marker) {
  if (at >= text.size() || lower(text[at]) != marker) {
    return at;
  }
  std::size_t digits = at + 1;
  if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
    ++digits;
  }
  if (digits >= text.size() || !is_digit(text[digits])) {
    return at;
  }
  while (digits < text.size() && is_digit(text[digits])) {
    ++digits;
  }
  return digits;
}

// One past a digit sequence with at most one point, or `at` when it holds no digit.
std::size_t skip_mantissa(const std::string& text, std::size_t at, bool (*digit)(char)) {
  std::size_t i = at;
  bool any = false;
  while (i < text.size() && digit(text[i])) {
    ++i;
    any = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) {
      ++i;
      any = true;
    }
  }
  return any ? i : at;
}

FloatingModel model_floating(const std::string& text) {
  const Prefix p = skip_prefix(text);
  FloatingModel m;
  m.negative = p.negative;
  m.body = p.body;
  const std::size_t at = p.body;
  if (starts_with_nocase(text, at, "infinity")) {
    m.kind = FloatKind::infinite;
    m.end = at + 8;
  } else if (starts_with_nocase(text, at, "inf")) {
    m.kind = FloatKind::infinite;
    m.end = at + 3;
  } else if (starts_with_nocase(text, at, "nan")) {
    m.kind = FloatKind::not_a_number;
    m.end = at + 3;
    if (m.end < text.size() && text[m.end] == '(') {
      std::size_t i = m.end + 1;
      while (i < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
        ++i;
      }
      if (i < text.size() && text[i] == ')') {
        m.end = i + 1;
      }
    }
  } else if (starts_with_nocase(text, at, "0x") &&
             skip_mantissa(text, at + 2, is_hex_digit) > at + 2) {
    m.kind = FloatKind::finite;
    m.end = skip_exponent(text, skip_mantissa(text, at + 2, is_hex_digit), 'p');
  } else if (const std::size_t mantissa_end = skip_mantissa(text, at, is_digit);
             mantissa_end > at) {
    m.kind = FloatKind::finite;
    m.end = skip_exponent(text, mantissa_end, 'e');
  }
  return m;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_floating(const char* text, const std::string& copy, const FloatingModel& m,
                    double minimum) {
  double value = 0.0;
  const parse_status status = parse_floating(text, minimum, &value);
  const bool whole = m.kind == FloatKind::none ? copy.empty() : m.end == copy.size();
  if (!whole) {
    expect(status == parse_not_a_number);
    return;
  }
  switch (m.kind) {
    case FloatKind::none:
      expect(same_bits(value, 0.0));
      break;
    case FloatKind::infinite:
      expect(std::isinf(value) && std::signbit(value) == m.negative);
      break;
    case FloatKind::not_a_number:
      expect(std::isnan(value) && std::signbit(value) == m.negative);
      break;
    case FloatKind::finite: {
      const double magnitude = std::strtod(copy.c_str() + m.body, nullptr);
      expect(same_bits(value, m.negative ? -magnitude : magnitude));
      break;
    }
  }
  expect(status == (minimum > value ? parse_below_minimum : parse_ok));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The readers see C strings: the text ends at the first NUL.
  std::size_t length = 0;
  while (length < size && data[length] != 0) {
    ++length;
  }
  // An exact-size heap copy, so that a read past the terminator is caught.
  const std::unique_ptr<char[]> text(new char[length + 1]);
  std::memcpy(text.get(), data, length);
  text[length] = '\0';
  const std::string copy(text.get(), length);

  const IntegerModel im = model_integer(copy);
  for (const int64_t minimum : {std::numeric_limits<int64_t>::min(), int64_t{0}, int64_t{1},
                                std::numeric_limits<int64_t>::max(), im.value}) {
    check_integer(text.get(), im, minimum);
  }
  if (im.value < std::numeric_limits<int64_t>::max()) {
    check_integer(text.get(), im, im.value + 1);
  }

  const FloatingModel fm = model_floating(copy);
  double value = 0.0;
  parse_floating(text.get(), 0.0, &value);
  for (const double minimum : {-std::numeric_limits<double>::infinity(), 0.0, 1.0,
                               std::numeric_limits<double>::quiet_NaN(), value,
                               std::nextafter(value, std::numeric_limits<double>::infinity())}) {
    check_floating(text.get(), copy, fm, minimum);
  }
  return 0;
}
