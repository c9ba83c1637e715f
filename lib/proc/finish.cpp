#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "proc.h"

namespace {

// Seconds the child has run: since its start, less the time this process
// spent stopped meanwhile (plan.stopped_seconds, counted from `stopped_at_start`).
double run_seconds(const ProcChild& child, const ProcPlan& plan, double stopped_at_start) {
  const double stopped = plan.stopped_seconds ? plan.stopped_seconds() - stopped_at_start : 0.0;
  return proc_now() - child.started - stopped;
}

// Seconds to sleep before looking again: until the next interval or the
// timeout, whichever comes first (negative: until the child does something).
double sleep_seconds(const ProcChild& child, const ProcPlan& plan, double stopped_at_start) {
  double left = -1.0;
  if (plan.timeout_seconds >= 0.0)
    left = std::max(0.0, plan.timeout_seconds - run_seconds(child, plan, stopped_at_start));
  if (plan.interval_seconds > 0.0 && (left < 0.0 || plan.interval_seconds < left))
    return plan.interval_seconds;
  return left;
}

// Ends the child when `stop` asks for it or its time is up, noting why in
// `ending`; false otherwise.
bool ended_early(const ProcChild& child, const ProcPlan& plan, double stopped_at_start,
                 ProcEnding& ending) {
  if (plan.stop && plan.stop()) {
    ending.stopped = true;
  } else if (plan.timeout_seconds >= 0.0 &&
             run_seconds(child, plan, stopped_at_start) >= plan.timeout_seconds) {
    ending.timed_out = true;
  } else {
    return false;
  }
  ending.state = proc_end(child.pid, plan.end_signal, plan.grace_seconds, plan.group, &ending.status,
                          &ending.cpu_seconds);
  return true;
}

// Appends what is readable on `fd` to `sink`, up to `limit` bytes in all;
// false once the writer has gone.
bool drain(int fd, std::string& sink, std::size_t limit) {
  char buf[8192];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  const std::size_t room = limit - std::min(limit, sink.size());
  sink.append(buf, std::min(room, static_cast<std::size_t>(got)));
  return true;
}

// Reads the CAPTURE streams until both are closed; false when the child
// was ended early meanwhile.
bool capture(const ProcChild& child, const ProcPlan& plan, double stopped_at_start,
             ProcEnding& ending) {
  const int fds[2] = {child.out_fd, child.err_fd};
  std::string* sinks[2] = {&ending.out, &ending.err};
  bool open[2] = {fds[0] >= 0, fds[1] >= 0};
  while (open[0] || open[1]) {
    if (ended_early(child, plan, stopped_at_start, ending)) return false;
    if (plan.watch) plan.watch(child.pid);
    pollfd ready[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
    const double wait = sleep_seconds(child, plan, stopped_at_start);
    const int ms = wait < 0.0 ? -1 : static_cast<int>(std::fmin(std::ceil(wait * 1000.0), 1e9));
    if (::poll(ready, 2, ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (ready[i].revents != 0) open[i] = drain(fds[i], *sinks[i], plan.capture_limit);
    }
  }
  return true;
}

}  // namespace

ProcEnding proc_finish(const ProcChild& child, const ProcPlan& plan) {
  ProcEnding ending;
  const double stopped_at_start = plan.stopped_seconds ? plan.stopped_seconds() : 0.0;
  const bool captured = capture(child, plan, stopped_at_start, ending);
  for (const int fd : {child.out_fd, child.err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (!captured) return ending;
  for (;;) {
    if (ended_early(child, plan, stopped_at_start, ending)) return ending;
    if (plan.watch) plan.watch(child.pid);
    ending.state = proc_wait(child.pid, sleep_seconds(child, plan, stopped_at_start),
                             &ending.status, &ending.cpu_seconds);
    if (ending.state != PROC_TIMED_OUT) return ending;
  }
}
