#include "platform/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

namespace platform {
namespace {

// The eventfd's events carry id 0, which no watch ever has.
constexpr Poller::WatchId kWakeId = 0;
constexpr int kMaxEvents = 64;

uint32_t ToEpoll(uint32_t interest) {
  uint32_t events = 0;
  if (interest & Poller::kReadable) events |= EPOLLIN | EPOLLRDHUP;
  if (interest & Poller::kWritable) events |= EPOLLOUT;
  return events;
}

uint32_t FromEpoll(uint32_t events) {
  uint32_t result = 0;
  if (events & (EPOLLIN | EPOLLPRI)) result |= Poller::kReadable;
  if (events & EPOLLOUT) result |= Poller::kWritable;
  if (events & EPOLLERR) result |= Poller::kError;
  if (events & (EPOLLHUP | EPOLLRDHUP)) result |= Poller::kHangup;
  return result;
}

}  // namespace

Poller::Poller() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0)
    throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    int error = errno;
    close(epoll_fd_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeId;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) {
    int error = errno;
    close(wake_fd_);
    close(epoll_fd_);
    throw std::system_error(error, std::generic_category(), "epoll_ctl");
  }
  ready_.reserve(kMaxEvents);
}

Poller::~Poller() {
  close(wake_fd_);
  close(epoll_fd_);
}

Poller::WatchId Poller::Add(int fd, uint32_t interest, Callback callback) {
  WatchId id = next_id_++;
  epoll_event event{};
  event.events = ToEpoll(interest);
  event.data.u64 = id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  watches_.emplace(id, Watch{fd, interest,
                             std::make_shared<Callback>(std::move(callback))});
  return id;
}

bool Poller::Modify(WatchId id, uint32_t interest) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return false;
  epoll_event event{};
  event.events = ToEpoll(interest);
  event.data.u64 = id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->second.fd, &event) != 0)
    return false;
  it->second.interest = interest;
  return true;
}

void Poller::Remove(WatchId id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  // The descriptor may already be closed; the kernel then dropped it itself.
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  watches_.erase(it);
}

void Poller::Collect(const timespec* timeout) {
  epoll_event events[kMaxEvents];
  int count = -1;
  const bool waits = timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
  if (waits && precise_wait_) {
    count = epoll_pwait2(epoll_fd_, events, kMaxEvents, timeout, nullptr);
    // A kernel without it (ENOSYS), or a sandbox that refuses it (EPERM and
    // the like): the millisecond wait serves from here on.
    if (count < 0 && errno != EINTR) precise_wait_ = false;
  }
  if (!waits || !precise_wait_) {
    int timeout_ms = -1;
    if (timeout != nullptr) {
      const int64_t ms = int64_t{timeout->tv_sec} * 1000 + (timeout->tv_nsec + 999'999) / 1'000'000;
      timeout_ms = static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
    }
    count = epoll_wait(epoll_fd_, events, kMaxEvents, timeout_ms);
  }
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 == kWakeId) {
      uint64_t value;
      while (read(wake_fd_, &value, sizeof value) > 0) {
      }
      continue;
    }
    ready_.push_back({events[i].data.u64, FromEpoll(events[i].events)});
  }
}

void Poller::Wait(int timeout_ms) {
  WaitNanoseconds(timeout_ms < 0 ? -1 : int64_t{timeout_ms} * 1'000'000);
}

void Poller::WaitNanoseconds(int64_t timeout_ns) {
  if (!ready_.empty()) return;
  if (timeout_ns < 0) {
    Collect(nullptr);
    return;
  }
  const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000),
                         static_cast<long>(timeout_ns % 1'000'000'000)};
  Collect(&timeout);
}

int Poller::Dispatch() {
  if (ready_.empty()) {
    const timespec now{0, 0};
    Collect(&now);
  }
  std::vector<Ready> ready;
  ready.swap(ready_);
  int ran = 0;
  for (const Ready& r : ready) {
    // Looked up again for every event: an earlier callback may have removed
    // this watch, and then its event is dropped.
    auto it = watches_.find(r.id);
    if (it == watches_.end()) continue;
    uint32_t events =
        r.events & (it->second.interest | kError | kHangup);
    if (events == 0) continue;
    // The copy keeps the callback alive while it removes its own watch.
    std::shared_ptr<Callback> callback = it->second.callback;
    (*callback)(events);
    ++ran;
  }
  ready.clear();
  if (ready_.empty()) ready_.swap(ready);  // keep the capacity
  return ran;
}

void Poller::Wake() {
  uint64_t one = 1;
  // A full counter (EAGAIN) already means "wake"; nothing else can fail.
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

}  // namespace platform
