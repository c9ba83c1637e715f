/*
 * Turns command-line arguments and environment variables into checked numbers, and reads the clock
 * for timing. Each extended reader fetches its text, lets numparse convert it and compare it with
 * the minimum, then returns the value or ends the process with status 1. Callers therefore need no
 * error check. The short forms are the extended ones with messages on and no exit callback.
 */
#include "args.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "numparse.h"

namespace {

// A process started with an empty argument vector has no name to show.
const char* program_name(int32_t argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    return "";
  }
  return argv[0];
}

// The callback runs before std::exit, while the process is still intact, so a caller can shut down
// a runtime such as MPI there. It runs whether or not messages are printed.
[[noreturn]] void finish_failure(exit_callback_fn exit_callback) {
  if (exit_callback != nullptr) {
    exit_callback();
  }
  std::exit(1);
}

// The usage text is itself the format, so it must hold one %s, for the program name, and no other
// conversion.
void print_usage(int32_t argc, char** argv, const char* usage) {
  std::fprintf(stderr, usage, program_name(argc, argv));
}

// The argument readers' failure path. `message` is a format with one %s for
// the name, or null for a missing argument.
[[noreturn]] void fail_argument(int32_t argc, char** argv, const char* usage, bool print_messages,
                                exit_callback_fn exit_callback, const char* message,
                                const char* name) {
  // Turning messages off silences the failure but does not prevent it: in a job of several
  // processes one can speak while all of them exit.
  if (print_messages) {
    if (message != nullptr) {
      std::fprintf(stderr, message, name);
    }
    print_usage(argc, argv, usage);
  }
  finish_failure(exit_callback);
}

// Index 0, the program name, counts as missing too: with argc 2 only index 1 can be read. The
// range tests come first so that argv is not indexed outside its bounds.
bool argument_missing(int32_t argc, char** argv, int32_t index) {
  return index < 1 || index >= argc || argv == nullptr || argv[index] == nullptr;
}

}  // namespace

int64_t get_integer_arg_extended(int32_t argc, char** argv, int32_t index, int64_t minimum,
                                 const char* name, const char* usage, bool print_messages,
                                 exit_callback_fn exit_callback) {
  if (argument_missing(argc, argv, index)) {
    // The null message leaves only the usage line to print.
    fail_argument(argc, argv, usage, print_messages, exit_callback, nullptr, name);
  }
  int64_t value = 0;
  // No case falls into the next, since both failure helpers are noreturn. Text past the 64-bit
  // range saturates rather than failing, and empty text converts to 0, so with minimum 1 it is
  // reported as too small, not as a non-integer.
  switch (parse_integer(argv[index], minimum, &value)) {
    case parse_ok:
      return value;
    case parse_not_a_number:
      fail_argument(argc, argv, usage, print_messages, exit_callback, "%s must be integer\n", name);
    case parse_below_minimum:
      if (print_messages) {
        // Printed here because this message takes two values, while fail_argument's format has
        // room for the name alone.
        std::fprintf(stderr, "%s must be at least %ld\n", name, static_cast<long>(minimum));
        print_usage(argc, argv, usage);
      }
      finish_failure(exit_callback);
  }
  // Reached only if the parser returns a status outside the three cases.
  std::abort();
}

int64_t get_integer_arg(int32_t argc, char** argv, int32_t index, int64_t minimum, const char* name,
                        const char* usage) {
  return get_integer_arg_extended(argc, argv, index, minimum, name, usage, true, nullptr);
}

double get_floating_arg_extended(int32_t argc, char** argv, int32_t index, double minimum,
                                 const char* name, const char* usage, bool print_messages,
                                 exit_callback_fn exit_callback) {
  if (argument_missing(argc, argv, index)) {
    fail_argument(argc, argv, usage, print_messages, exit_callback, nullptr, name);
  }
  double value = 0.0;
  // The fuzz model expects the below-minimum status exactly when minimum > value. That comparison
  // is false for nan, so nan is accepted whatever the minimum.
  switch (parse_floating(argv[index], minimum, &value)) {
    case parse_ok:
      return value;
    case parse_not_a_number:
      fail_argument(argc, argv, usage, print_messages, exit_callback, "%s must be numeric\n", name);
    case parse_below_minimum:
      if (print_messages) {
        std::fprintf(stderr, "%s must be at least %f\n", name, minimum);
        print_usage(argc, argv, usage);
      }
      finish_failure(exit_callback);
  }
  std::abort();
}

double get_floating_arg(int32_t argc, char** argv, int32_t index, double minimum, const char* name,
                        const char* usage) {
  return get_floating_arg_extended(argc, argv, index, minimum, name, usage, true, nullptr);
}

int64_t get_integer_environment_extended(const char* variable, int64_t minimum,
                                         const char* description, bool print_messages,
                                         exit_callback_fn exit_callback) {
  const char* text = std::getenv(variable);
  // Only an unset variable counts as undefined; one set to empty text goes on to the parser and
  // reads as 0.
  if (text == nullptr) {
    if (print_messages) {
      std::fprintf(stderr, "%s (%s) must be defined\n", variable, description);
    }
    finish_failure(exit_callback);
  }
  int64_t value = 0;
  switch (parse_integer(text, minimum, &value)) {
    case parse_ok:
      return value;
    case parse_not_a_number:
      if (print_messages) {
        std::fprintf(stderr, "%s (%s) must be integer\n", variable, description);
      }
      finish_failure(exit_callback);
    case parse_below_minimum:
      if (print_messages) {
        std::fprintf(stderr, "%s (%s) must be at least %ld\n", variable, description,
                     static_cast<long>(minimum));
      }
      finish_failure(exit_callback);
  }
  std::abort();
}

int64_t get_integer_environment(const char* variable, int64_t minimum, const char* description) {
  return get_integer_environment_extended(variable, minimum, description, true, nullptr);
}

// Wall-clock seconds since the epoch, meant to be subtracted in pairs; a failed clock read gives
// 0.0.
double get_time() {
  struct timeval now {};
  if (gettimeofday(&now, nullptr) != 0) {
    return 0.0;
  }
  const auto seconds = static_cast<int64_t>(now.tv_sec);
  const auto microseconds = static_cast<int64_t>(now.tv_usec);
  // 12 s and 500000 us give 12.5. At present-day epoch values, between 2^30 and 2^31, doubles lie
  // about 0.24 us apart, so single microseconds stay distinct.
  return static_cast<double>(seconds) + static_cast<double>(microseconds) / 1000000.0;
}
