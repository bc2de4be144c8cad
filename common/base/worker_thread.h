// A thread of its own running a message loop, for work that must not hold up
// the owner's thread (the history stores run on one). Work reaches it as
// tasks posted to loop().
//
// Thread contract: Start and Stop on the owner's thread. loop() is valid from
// a successful Start until Stop; posting to it is allowed from any thread.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"

namespace base {

class WorkerThread {
 public:
  explicit WorkerThread(std::string name = "Worker");
  ~WorkerThread();  // Stop
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Returns once the worker's loop exists; false when the thread or its loop
  // cannot be made (nothing stays allocated then).
  bool Start();
  // Lets the tasks posted so far run, ends the loop and waits for the thread.
  // The tasks posted after the quit are deleted unrun. A second Stop does
  // nothing.
  void Stop();

  bool IsRunning() const { return thread_.joinable(); }
  MessagePumpLoop* loop() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loop_;
  }

 private:
  void Body(std::promise<bool>* started);

  std::string name_;
  std::thread thread_;
  mutable std::mutex lock_;
  MessagePumpLoop* loop_ = nullptr;  // guarded by lock_; lives on the worker

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace base
