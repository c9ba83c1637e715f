// mmbench: sweeps the suite's programs over sizes, block counts and team
// sizes, validates their answers, and reports with tables and plots.
#include "cli/cli.hpp"
#include "io/output.hpp"
#include "system/process.hpp"

int main(int argc, char** argv) {
  mmbench::guard_standard_streams();
  mmbench::reset_child_signal();
  const int status = mmbench::run_command_line(argc, argv);
  // Output that was lost is a failure, whatever the command found.
  if (!mmbench::standard_output_written() && status == 0) return 1;
  return status;
}
