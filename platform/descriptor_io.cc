#include "platform/descriptor_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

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

void CloseDescriptor(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never repeated.
  if (fd >= 0) close(fd);
}

}  // namespace platform
