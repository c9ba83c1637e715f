#pragma once
// Validated numbers from the command line and the environment, and the wall
// clock. A reader returns only a value that passed its tests; on any failure
// it writes its lines to standard error and ends the process with status 1,
// so callers need no error path of their own.
//
// Argument readers: a missing argument (index >= argc, or index < 1) gets
// the usage line alone; a text not wholly converted gets "<name> must be
// integer" ("numeric" for the floating forms); a value below `minimum` gets
// "<name> must be at least <minimum>"; each is followed by `usage` formatted
// with the program name (argv[0]). `usage` must hold exactly one %s.
// Environment readers: "<variable> (<description>) must be defined",
// "... must be integer", "... must be at least <minimum>", no usage line.
// Extended forms write nothing when print_messages is false, then call
// exit_callback (when not null) before exiting, whatever print_messages is.

#include <cstdint>

using exit_callback_fn = void (*)();

int64_t get_integer_arg(int32_t argc, char** argv, int32_t index, int64_t minimum, const char* name,
                        const char* usage);
double get_floating_arg(int32_t argc, char** argv, int32_t index, double minimum, const char* name,
                        const char* usage);
int64_t get_integer_environment(const char* variable, int64_t minimum, const char* description);

int64_t get_integer_arg_extended(int32_t argc, char** argv, int32_t index, int64_t minimum,
                                 const char* name, const char* usage, bool print_messages,
                                 exit_callback_fn exit_callback);
double get_floating_arg_extended(int32_t argc, char** argv, int32_t index, double minimum,
                                 const char* name, const char* usage, bool print_messages,
                                 exit_callback_fn exit_callback);
int64_t get_integer_environment_extended(const char* variable, int64_t minimum,
                                         const char* description, bool print_messages,
                                         exit_callback_fn exit_callback);

// Wall-clock seconds of the adjustable time of day (gettimeofday), with
// microsecond resolution; only differences of two readings mean anything.
// Returns 0.0 when the clock cannot be read.
double get_time();
