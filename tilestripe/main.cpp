// tilestripe: block multiplication with the block rows of C divided among
// the threads.

#include "block_run.h"
#include "report_lines.h"
#include "stripe_multiply.h"
#include "version.h"

int main(int argc, char** argv) {
  if (version_asked(argc, argv)) return print_version("tilestripe");
  return block_program_main(argc, argv, kTilestripeBanner, stripe_multiply);
}
