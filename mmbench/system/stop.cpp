#include "system/stop.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "io/output.hpp"

namespace mmbench {

namespace {

volatile std::sig_atomic_t g_stop = 0;

// The process group of the run under way, 0 between runs.
volatile std::sig_atomic_t g_run_group = 0;

// Nanoseconds mmbench has spent stopped by the terminal's stop key.
std::atomic<std::int64_t> g_stopped_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read in a signal handler");

std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Ctrl-Z: the run is in a group of its own, which the terminal does not
// stop, so it is stopped here with mmbench and continued with it. mmbench
// stops itself with SIGSTOP, which (unlike a SIGTSTP raised again) no
// orphaned process group discards.
void on_terminal_stop(int) {
  const int saved = errno;
  const pid_t group = g_run_group;
  if (group > 0) kill(-group, SIGSTOP);
  const std::int64_t stopped = monotonic_ns();
  kill(getpid(), SIGSTOP);
  g_stopped_ns += monotonic_ns() - stopped;
  if (group > 0) kill(-group, SIGCONT);
  errno = saved;
}

// The first stop signal is the one the exit status tells.
void on_stop_signal(int sig) {
  if (g_stop == 0) g_stop = sig;
}

// What asks mmbench to stop: Ctrl-C, kill, a closed terminal or ssh
// session, and the quit key.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

bool stop_requested() { return g_stop != 0; }

int stop_signal() { return g_stop; }

void stop_for_time_limit() {
  if (g_stop == 0) g_stop = kTimeLimitStop;
}

void install_stop_handlers() {
  // An ignored signal was ignored on purpose, as for a background job of a
  // script: a Ctrl-C meant for the foreground must not end the sweep.
  for (const int sig : kStopSignals) handle_unless_ignored(sig, on_stop_signal);
  handle_unless_ignored(SIGTSTP, on_terminal_stop, SA_RESTART);
}

void set_run_group(int group) { g_run_group = group; }

double stopped_seconds() { return static_cast<double>(g_stopped_ns.load()) * 1e-9; }

void reset_child_signal() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
}

bool commit_unless_stopped(const std::function<void()>& commit) {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : kStopSignals) sigaddset(&stops, sig);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stops, &previous);
  const bool go = g_stop == 0;
  if (go) {
    try {
      commit();
    } catch (...) {
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return go;
}

}  // namespace mmbench
