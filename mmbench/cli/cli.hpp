// The command line of mmbench: its subcommands and options, read into typed
// options and handed to a command.
#pragma once

namespace mmbench {

// Reads the command line (without a subcommand, `run`), runs the command
// and returns its exit status (see commands.hpp): 2 for a command line or
// other input that is refused, with one line on standard error; 1 for any
// other error.
int run_command_line(int argc, char** argv);

}  // namespace mmbench
