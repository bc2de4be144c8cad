/*
 * Wraps the socket system calls so that failures come back as values and the caller need not look
 * at errno. Small helpers at the top hold what the TCP and AF_UNIX halves share: turning a return
 * code into an errno value, setting an integer option, and opening a non-blocking socket. The TCP
 * half converts addresses and ports between host and network order at its border. In the AF_UNIX
 * half ListenUnix uses ConnectUnix to learn whether a file already at the path is still served,
 * and hands out the file identity that RemoveUnixSocketFile later compares.
 */
#include "platform/socket_ops.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptor_io.h"

namespace platform {
namespace {

// Has to take the return code directly from the call, since another call in between could
// overwrite errno.
int Result(int rc) { return rc == 0 ? 0 : errno; }

int SetIntOption(int fd, int level, int name, int value) {
  return Result(setsockopt(fd, level, name, &value, sizeof value));
}

// Both flags are given to socket() itself, so there is no moment at which a fork and exec in
// another thread could inherit the descriptor.
int OpenSocket(int domain, int* fd) {
  *fd = socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return *fd >= 0 ? 0 : errno;
}

bool MakeUnixAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // A path must leave room for the ending zero that memset has put there: with a sun_path of 108
  // bytes, 107 characters fit and 108 do not. An empty path is refused because Linux does not take
  // it as a file name.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// The IPv4 address and port of one end of a socket (getsockname or
// getpeername).
bool GetIPv4Name(int (*get)(int, sockaddr*, socklen_t*), int fd, uint32_t* address,
                 uint16_t* port) {
  sockaddr_in name{};
  socklen_t length = sizeof name;
  // The family check refuses sockets that are not IPv4, whose name has another layout; on failure
  // the outputs are left alone.
  if (get(fd, reinterpret_cast<sockaddr*>(&name), &length) != 0 || name.sin_family != AF_INET)
    return false;
  *address = ntohl(name.sin_addr.s_addr);
  *port = ntohs(name.sin_port);
  return true;
}

// Tries again when interrupted, unlike ConnectIPv4, where the interrupted attempt itself goes on.
int ConnectUnixSocket(int fd, const sockaddr_un& address) {
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return Result(rc);
}

}  // namespace

int OpenTcpSocket(int* fd) { return OpenSocket(AF_INET, fd); }

int SetReuseAddress(int fd) { return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

int SetSendBufferSize(int fd, int bytes) {
  return SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, bytes);
}

int SetNoDelay(int fd, bool on) { return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// Stops at the first option that fails, leaving the earlier ones set. The last timeout is in
// milliseconds and equals the whole probing time: with idle 10, interval 5 and count 3 it is (10 +
// 5 * 3) * 1000 = 25000.
int SetKeepAlive(int fd, int idle_s, int interval_s, int count) {
  if (int error = SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1)) return error;
  if (int error = SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle_s)) return error;
  if (int error = SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval_s)) return error;
  if (int error = SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, count)) return error;
  return SetIntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
                      (idle_s + interval_s * count) * 1000);
}

int BindAnyIPv4(int fd, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return Result(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int ListenSocket(int fd) { return Result(listen(fd, SOMAXCONN)); }

int AcceptSocket(int listen_fd) {
  int fd;
  do {
    // On Linux an accepted socket does not take these flags from the listener, so they are asked
    // for again.
    fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // The negative sign keeps errors apart from descriptors, which are zero or more.
  return fd >= 0 ? fd : -errno;
}

int ConnectIPv4(int fd, uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(address);
  peer.sin_port = htons(port);
  // An interrupted connect goes on in the background: its outcome comes as
  // writability, as for EINPROGRESS.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  return errno == EINTR ? EINPROGRESS : errno;
}

// The result is either the pending error or, when getsockopt itself fails, the reason for that;
// the caller cannot tell the two apart.
int TakeSocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void ShutdownSend(int fd) { shutdown(fd, SHUT_WR); }

// After BindAnyIPv4 with port 0 this tells which port the kernel chose.
bool GetLocalPort(int fd, uint16_t* port) {
  uint32_t address;
  return GetIPv4Name(getsockname, fd, &address, port);
}

bool GetPeerIPv4(int fd, uint32_t* address, uint16_t* port) {
  return GetIPv4Name(getpeername, fd, address, port);
}

bool ParseIPv4(std::string_view text, uint32_t* address) {
  char buffer[INET_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof buffer) return false;
  memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  in_addr parsed{};
  if (inet_pton(AF_INET, buffer, &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

ResolveResult ResolveIPv4(const std::string& host) {
  ResolveResult result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  switch (rc) {
    case 0:
      break;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_FAIL:
    // A host that has only addresses of other families counts as not found, since IPv4 alone is
    // asked for.
    case EAI_ADDRFAMILY:
      result.status = ResolveResult::kNotFound;
      return result;
    case EAI_AGAIN:
      result.status = ResolveResult::kTryAgain;
      return result;
    case EAI_MEMORY:
      result.status = ResolveResult::kOutOfMemory;
      return result;
    case EAI_SYSTEM:
      result.status = ResolveResult::kSystemError;
      // errno has a meaning only for EAI_SYSTEM and is taken before any other call can change it.
      result.system_error = errno;
      return result;
    default:
      result.status = ResolveResult::kFailed;
      return result;
  }
  // Stands if the list holds no usable IPv4 entry; the first usable one turns it into kOk. The
  // early returns above have no list to free.
  result.status = ResolveResult::kNotFound;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      result.address =
          ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
      result.status = ResolveResult::kOk;
      break;
    }
  }
  freeaddrinfo(found);
  return result;
}

int ListenUnix(const std::string& path, int* fd, FileId* id, int backlog) {
  sockaddr_un address;
  // An empty path gets this error too.
  if (!MakeUnixAddress(path, &address)) return ENAMETOOLONG;
  int error = OpenSocket(AF_UNIX, fd);
  if (error != 0) return error;
  const sockaddr* raw = reinterpret_cast<const sockaddr*>(&address);
  // The bind creates the file; anything already at that path, whatever its type, gives EADDRINUSE.
  error = Result(bind(*fd, raw, sizeof address));
  if (error == EADDRINUSE) {
    // Replace the file only when nobody answers on it: a live listener keeps
    // its name.
    int probe;
    error = ConnectUnix(path, &probe);
    CloseDescriptor(probe);
    // A refusal means that no listener is behind the file. A connection made, or EAGAIN from a
    // full backlog, means that one is, and every other outcome also leaves the file in place.
    if (error == ECONNREFUSED) {
      struct stat info;
      // Linux also refuses a connection to a file that is no socket, so the type is checked before
      // the unlink. A plain file or a link stays, and the second bind reports EADDRINUSE again.
      if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
      error = Result(bind(*fd, raw, sizeof address));
    } else {
      error = EADDRINUSE;
    }
  }
  struct stat info;
  if (error == 0) error = Result(listen(*fd, backlog));
  // The identity can be read only now that the bind has made the file.
  if (error == 0 && stat(path.c_str(), &info) != 0) error = errno;
  if (error != 0) {
    CloseDescriptor(*fd);
    *fd = -1;
    return error;
  }
  id->device = info.st_dev;
  id->inode = info.st_ino;
  return 0;
}

int ConnectUnix(const std::string& path, int* fd) {
  *fd = -1;
  sockaddr_un address;
  if (!MakeUnixAddress(path, &address)) return ENAMETOOLONG;
  int error = OpenSocket(AF_UNIX, fd);
  if (error == 0) error = ConnectUnixSocket(*fd, address);
  // On any failure the caller gets -1 and has nothing to close.
  if (error != 0) {
    CloseDescriptor(*fd);
    *fd = -1;
  }
  return error;
}

// An inode number is unique only within its device, so both must match. A later listener that has
// replaced the file has another identity, and its file stays; lstat looks at the path itself and
// not through a link.
void RemoveUnixSocketFile(const std::string& path, const FileId& id) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == id.device &&
      info.st_ino == id.inode)
    unlink(path.c_str());
}

int GetPeerUid(int fd, uid_t* uid) {
  struct ucred credentials;
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return errno;
  *uid = credentials.uid;
  return 0;
}

}  // namespace platform
