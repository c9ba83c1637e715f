#include "run/stop.hpp"

#include <csignal>

namespace mmbench {

namespace {

volatile std::sig_atomic_t g_stop = 0;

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

void install_stop_handlers() {
  for (const int sig : kStopSignals) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    // An ignored signal was ignored on purpose, as for a background job of a
    // script: a Ctrl-C meant for the foreground must not end the sweep.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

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
