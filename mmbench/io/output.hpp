// Writing mmbench's files and its standard output so that no failure to
// write goes unnoticed: a benchmark tool's output is its product.
#pragma once

#include <stdexcept>
#include <string>

namespace mmbench {

// A file of the results could not be written completely; the message names
// the file and says why.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Replaces `path` with `text`: written beside, every write and the close
// checked, then renamed over it, so a link at `path` is replaced, never
// written through, and `path` is never seen half written. Throws WriteError
// ("cannot write PATH: reason"), leaving `path` as it was.
void write_text_file(const std::string& path, const std::string& text);

// Opens /dev/null on any of the standard descriptors 0, 1 and 2 that is
// closed, so that no file mmbench opens takes its number, and remembers
// that standard output was closed; makes a write to a pipe nobody reads
// (mmbench ... | true) or past a file-size limit (ulimit -f) fail as any
// write does rather than end mmbench with SIGPIPE or SIGXFSZ. Call first
// thing.
void guard_standard_streams();

// Installs `handler` for `signal` with `flags` unless the signal was
// inherited as ignored, which was meant (a script's background job, nohup)
// and stays so.
void handle_unless_ignored(int signal, void (*handler)(int), int flags = 0);

// Flushes standard output (std::cout and stdout). False, with a line on
// standard error, when anything written to it was lost or it was closed
// at the start.
bool standard_output_written();

}  // namespace mmbench
