// Readiness of file descriptors for one thread's message loop, on epoll, with
// an eventfd that other threads use to wake the waiting loop.
//
// A watch is named by an id that is never reused, so an event still pending
// for a closed descriptor can never reach a watch made later for a new
// descriptor with the same number. Events are level-triggered.
//
// The epoll descriptor itself can be watched by another loop: it is readable
// while a watched descriptor is ready or a wake is waiting (the eventfd is in
// its set), and the next Wait or Dispatch takes the wake.
//
// Thread contract: everything but Wake and descriptor belongs to the owning
// thread; those two may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct timespec;

namespace platform {

class Poller {
 public:
  using WatchId = uint64_t;
  enum Events : uint32_t {
    kReadable = 1,
    kWritable = 2,
    kError = 4,   // reported whatever the interest
    kHangup = 8,  // reported whatever the interest
  };
  // Receives the events that are ready (a mask of Events).
  using Callback = std::function<void(uint32_t events)>;

  // Throws std::system_error when the kernel refuses the epoll instance or
  // the eventfd.
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Starts watching fd for the given interest (kReadable | kWritable).
  // Returns 0 and leaves errno set when the kernel refuses the descriptor.
  // The poller does not own fd; remove the watch before closing it.
  WatchId Add(int fd, uint32_t interest, Callback callback);
  bool Modify(WatchId id, uint32_t interest);
  // Safe for unknown ids and from inside any callback, its own included.
  void Remove(WatchId id);

  // Waits at most timeout_ms (0: not at all) until a descriptor is ready or
  // Wake is called. What becomes ready is kept for the next Dispatch.
  void Wait(int timeout_ms);
  // The same with the limit in nanoseconds (-1: none): a timer's due time
  // is kept to the kernel's timer slack rather than rounded up to the next
  // millisecond (on kernels before epoll_pwait2 it is rounded up).
  void WaitNanoseconds(int64_t timeout_ns);
  // Runs the callbacks of the watches that are ready, from the last Wait or,
  // when that found nothing, from a check that does not wait. Returns how
  // many callbacks ran.
  int Dispatch();

  // Makes a Wait in progress, or the next one, return at once.
  void Wake();

  // The epoll descriptor, for a loop that waits on this poller's behalf.
  int descriptor() const { return epoll_fd_; }
  // True when a Wait collected events that no Dispatch has run yet.
  bool has_pending() const { return !ready_.empty(); }
  size_t watch_count() const { return watches_.size(); }

 private:
  struct Watch {
    int fd;
    uint32_t interest;
    std::shared_ptr<Callback> callback;
  };
  struct Ready {
    WatchId id;
    uint32_t events;
  };

  // timeout: null waits without limit.
  void Collect(const timespec* timeout);

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  WatchId next_id_ = 1;
  std::unordered_map<WatchId, Watch> watches_;
  std::vector<Ready> ready_;
  // epoll_pwait2 is there (cleared when the kernel answers ENOSYS).
  bool precise_wait_ = true;
};

}  // namespace platform
