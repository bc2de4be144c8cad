/*
 * Turns blocked signals into callbacks on a thread of its own. BlockControlSignals keeps them
 * pending, Start opens a signalfd for the same set and an eventfd for stopping, and the thread
 * polls both until Stop writes to the eventfd. The descriptors belong to the owner's side: the
 * thread only reads them, and they are closed after it has ended.
 */
#include "platform/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <system_error>

#include "platform/thread_name.h"

namespace platform {
namespace {

// The control signals not ignored. Nothing of the process ignores one of
// them, so those ignored now were ignored at start.
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    struct sigaction action;
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

void BlockControlSignals() {
  sigset_t set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::~SignalWatcher() { Stop(); }

bool SignalWatcher::Start(Callbacks callbacks) {
  // A second Start while running keeps the first callbacks; the thread may be using them.
  if (thread_.joinable()) return true;
  callbacks_ = std::move(callbacks);
  sigset_t set = ControlSignals();
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd_ >= 0 && stop_fd_ >= 0) {
    try {
      thread_ = std::thread(&SignalWatcher::Body, this);
      return true;
    } catch (const std::system_error&) {
    }
  }
  if (signal_fd_ >= 0) close(signal_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  signal_fd_ = stop_fd_ = -1;
  return false;
}

void SignalWatcher::Stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
  // Joined before closing, so the thread never polls a closed or reused descriptor number.
  thread_.join();
  close(signal_fd_);
  close(stop_fd_);
  signal_fd_ = stop_fd_ = -1;
}

void SignalWatcher::Body() {
  SetThreadName("Signals");
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    // Looked at first, so signals still pending at a stop are not delivered.
    if (fds[1].revents) return;
    signalfd_siginfo info;
    // Reads until nothing waits; the non-blocking descriptor then fails with EAGAIN and the loop
    // returns to poll, where a stop is noticed.
    while (read(signal_fd_, &info, sizeof info) == sizeof info) {
      int signal = static_cast<int>(info.ssi_signo);
      if (signal == SIGUSR1) {
        if (callbacks_.on_instance_note) callbacks_.on_instance_note();
      } else if (callbacks_.on_stop) {
        callbacks_.on_stop(signal);
      }
    }
  }
}

}  // namespace platform
