// What every layer of mmbench refuses as bad input: the error it throws and
// the strict reader of whole numbers the options and records share.
#pragma once

#include <stdexcept>
#include <string>

namespace mmbench {

// Input refused before anything ran or was written; the message is one line.
// The commands turn it into exit status 2.
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Why `text` is not a whole base-10 integer in [min, max] ("'12x' is not a
// whole number", "0 is below the minimum of 1"); empty when it is one.
std::string whole_number_problem(const std::string& text, long min, long max);

// Parses a whole base-10 integer in [min, max]; throws BadInput naming `what`.
int parse_int(const std::string& text, const std::string& what, long min, long max);

// "cannot read PATH: why", why being the system's words for `error` (an
// errno value, such as the one an open that failed left).
std::string cannot_read(const std::string& path, int error);

}  // namespace mmbench
