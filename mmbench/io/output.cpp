/*
 * Writes files and standard output so that a lost byte surfaces as an exception or a false return.
 * The stream guard has to run before anything is opened, because the final check of standard
 * output relies on the flag it sets.
 */
#include "io/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace mmbench {

namespace {

bool g_stdout_closed = false;

std::string reason(int error) { return std::strerror(error); }

}  // namespace

void write_text_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw WriteError("cannot write " + path + ": " + reason(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; `done` marks where the next one resumes.
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that returns 0 sets no errno, so a full device is reported in its place.
      const int error = wrote < 0 ? errno : ENOSPC;
      ::close(fd);
      throw WriteError("cannot write " + path + ": " + reason(error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) throw WriteError("cannot write " + path + ": " + reason(errno));
}

void guard_standard_streams() {
  // Ascending order matters: open returns the lowest free descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, the ones below being open.
    ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd == 1) g_stdout_closed = true;
  }
}

bool standard_output_written() {
  // Cleared so that the reason printed below comes from these flushes.
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good() && !g_stdout_closed) return true;
  std::cerr << "mmbench: cannot write to standard output"
            << (g_stdout_closed ? ": it is closed"
                : error != 0    ? ": " + reason(error)
                                : "")
            << "\n";
  return false;
}

}  // namespace mmbench
