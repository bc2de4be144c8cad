// Receives the process's control signals on one thread of its own, so that
// no other thread is ever interrupted by them and the handlers may do more
// than an async-signal-safe function could.
//
// SIGINT, SIGTERM and SIGHUP are stop requests; SIGUSR1 is the note a second
// instance sends to the running one. BlockControlSignals must run in main
// before any other thread exists, so that every thread inherits the mask and
// only the watcher's signalfd receives them.
//
// A signal the process was started with ignored stays ignored, neither
// blocked nor watched: that is how a parent asks its child to outlive the
// signal (`nohup` for SIGHUP, a script's background job for SIGINT). A
// blocked signal is never dropped as ignored, so blocking it would turn it
// into a stop after all.
//
// Thread contract: Start and Stop on the owner's thread; the callbacks run on
// the watcher thread, one at a time, and never after Stop has returned.
#pragma once

#include <functional>
#include <thread>

namespace platform {

void BlockControlSignals();

class SignalWatcher {
 public:
  struct Callbacks {
    std::function<void(int signal)> on_stop;
    std::function<void()> on_instance_note;
  };

  SignalWatcher() = default;
  ~SignalWatcher();  // Stop
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Returns false when the signalfd or the thread cannot be made.
  bool Start(Callbacks callbacks);
  // Ends the thread and waits for it; a second call does nothing.
  void Stop();

 private:
  void Body();

  Callbacks callbacks_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace platform
