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

void CloseDescriptor(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never repeated.
  if (fd >= 0) close(fd);
}

}  // namespace platform
