#include "platform/descriptor_io.h"

#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

// Named by glibc only from 2.37 on.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace platform {
namespace {

void Interrupt(int) {}

// The signal that interrupts a bounded call: the first real-time signal
// free for programs, which nothing else of the process uses. Its handler
// does nothing and is set without SA_RESTART, so the call returns.
int InterruptSignal() {
  static const int signal = [] {
    const int number = SIGRTMIN;
    struct sigaction action{};
    action.sa_handler = Interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    return number;
  }();
  return signal;
}

// Runs `call` with a timer aimed at this thread that interrupts it every
// `bound_ms`: again and again, so that a call entered only after the first
// signal is interrupted too.
template <typename Call>
ssize_t CallWithin(int bound_ms, Call call) {
  const int number = InterruptSignal();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = number;
  event.sigev_notify_thread_id = gettid();
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    errno = EAGAIN;
    return -1;
  }
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, number);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, &before);
  itimerspec period{};
  period.it_value.tv_sec = bound_ms / 1000;
  period.it_value.tv_nsec = static_cast<long>(bound_ms % 1000) * 1000000;
  period.it_interval = period.it_value;
  ssize_t n = -1;
  if (timer_settime(timer, 0, &period, nullptr) == 0) {
    n = call();
  } else {
    errno = EAGAIN;
  }
  const int error = errno;
  // A signal the timer sent meanwhile is taken before these return, so it
  // interrupts nothing later.
  timer_delete(timer);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = n < 0 && error == EINTR ? EAGAIN : error;
  return n;
}

}  // namespace

ssize_t ReadSome(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t WriteSome(int fd, bool is_socket, const void* data, size_t size) {
  ssize_t n;
  do {
    n = is_socket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t WriteGatherSome(int fd, bool is_socket, const struct iovec* slices, int count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(slices);
  message.msg_iovlen = static_cast<size_t>(count);
  ssize_t n;
  do {
    n = is_socket ? sendmsg(fd, &message, MSG_NOSIGNAL) : writev(fd, slices, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t ReadWithin(int fd, void* buffer, size_t size, int bound_ms) {
  return CallWithin(bound_ms, [&] { return read(fd, buffer, size); });
}

ssize_t WriteWithin(int fd, const void* data, size_t size, int bound_ms) {
  return CallWithin(bound_ms, [&] { return write(fd, data, size); });
}

void CloseDescriptor(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never repeated.
  if (fd >= 0) close(fd);
}

}  // namespace platform
