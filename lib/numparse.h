#pragma once
// The one parsing step behind every number reader: it judges a text and
// returns, so it can be tested and fuzzed on its own. The readers in args.h
// turn a non-ok status into their messages and the end of the process.

#include <cstdint>

enum parse_status : int32_t {
  parse_ok = 0,
  parse_not_a_number = 1,  // the conversion stopped before the end of the text
  parse_below_minimum = 2,
};

// Reads `text` as a base-10 signed 64-bit integer (strtoll: leading white
// space, an optional sign, digits; values past the range saturate at its
// ends) and stores it in *value. An empty text reads as 0. Returns
// parse_not_a_number when any character is left unconverted (*value then
// unspecified), parse_below_minimum when the value is less than `minimum`.
parse_status parse_integer(const char* text, int64_t minimum, int64_t* value);

// As parse_integer, for a double read by strtod (decimal, hexadecimal,
// infinity and not-a-number spellings). A NaN value, or a NaN `minimum`,
// never compares below, so it is accepted.
parse_status parse_floating(const char* text, double minimum, double* value);
