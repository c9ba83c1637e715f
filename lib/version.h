#pragma once
// --version, the same for every program and mmbench: the suite's version,
// the commit it was built from, the compiler and the build type.

#include <cstddef>

// Whether argv[1] is "--version". Only the first argument asks: every other
// command line keeps the program's own answer.
bool version_asked(int argc, char** argv);

// Stores "<program> <version> (commit <id>[, modified])\nbuilt by
// <compiler>, <build type>\n" in buffer (of `size` bytes, cut to fit).
void version_lines(const char* program, char* buffer, std::size_t size);

// Prints the version lines on standard output. Returns the exit status: 0,
// or 1 after a line on standard error when they could not be written.
int print_version(const char* program);
