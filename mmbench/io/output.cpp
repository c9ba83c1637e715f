#include "io/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace mmbench {

namespace {

bool g_stdout_closed = false;

std::string reason(int error) { return std::strerror(error); }


// Creates a file of its own beside `path` for the new text: O_EXCL makes
// it fresh, so no link or file already there is written through.
int create_beside(const std::string& path, std::string& part) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    part = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd =
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

void write_text_file(const std::string& path, const std::string& text) {
  std::string part;
  const int fd = create_beside(path, part);
  if (fd < 0) throw WriteError("cannot write " + path + ": " + reason(errno));
  const bool written = write_all(fd, text);
  int error = errno;
  const bool closed = ::close(fd) == 0;
  if (written && !closed) error = errno;
  // The rename replaces a link at `path` rather than following it.
  if (written && closed && ::rename(part.c_str(), path.c_str()) == 0) return;
  if (written && closed) error = errno;
  ::unlink(part.c_str());
  throw WriteError("cannot write " + path + ": " + reason(error));
}

namespace {

// Does nothing: the write that raised the signal then fails with its errno.
void on_failed_write(int) {}

}  // namespace

void handle_unless_ignored(int signal, void (*handler)(int), int flags) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(signal, &sa, nullptr);
}

void guard_standard_streams() {
  // Handlers, not SIG_IGN, so that the runs get the defaults again at exec.
  handle_unless_ignored(SIGPIPE, on_failed_write, SA_RESTART);
  handle_unless_ignored(SIGXFSZ, on_failed_write, SA_RESTART);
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
