// The socket calls of the TCP transport and of the AF_UNIX sockets that
// stand in for named pipes, in the transports' own terms. Every socket made
// here is non-blocking and close-on-exec. IPv4 addresses and ports are in
// host byte order.
//
// Functions answer 0 or an errno value (positive), except where they say
// otherwise; they never log.
//
// Thread contract: all but ResolveIPv4 are plain system calls on the
// caller's descriptors. ResolveIPv4 waits for the name service and is meant
// for a thread of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// --- TCP over IPv4

int OpenTcpSocket(int* fd);
int SetReuseAddress(int fd);
// SO_SNDBUF.
int SetSendBufferSize(int fd, int bytes);
// TCP_NODELAY on or off.
int SetNoDelay(int fd, bool on);
// Keep-alive probes after idle_s seconds of silence, every interval_s
// seconds, the connection given up after `count` unanswered ones; and sent
// data left unacknowledged for as long as all that gives the connection up
// too (TCP_USER_TIMEOUT), where probes are not sent.
int SetKeepAlive(int fd, int idle_s, int interval_s, int count);
// To any local address; port 0 lets the kernel choose.
int BindAnyIPv4(int fd, uint16_t port);
// With the largest backlog the system allows.
int ListenSocket(int fd);
// One waiting connection: its new descriptor, or minus the errno value
// (-EAGAIN when none waits).
int AcceptSocket(int listen_fd);
// Starts a connection: 0 when connected at once, EINPROGRESS when the
// outcome follows as writability (then TakeSocketError), else the error.
int ConnectIPv4(int fd, uint32_t address, uint16_t port);
// The pending error of the socket (SO_ERROR), cleared by the call.
int TakeSocketError(int fd);
// Ends the sending direction (the peer reads the end of the stream).
void ShutdownSend(int fd);
bool GetLocalPort(int fd, uint16_t* port);
bool GetPeerIPv4(int fd, uint32_t* address, uint16_t* port);

// A dotted IPv4 address ("10.1.2.3"); false for anything else.
bool ParseIPv4(std::string_view text, uint32_t* address);

struct ResolveResult {
  enum Status { kOk, kNotFound, kTryAgain, kOutOfMemory, kSystemError, kFailed };
  Status status = kFailed;
  int system_error = 0;  // errno for kSystemError
  uint32_t address = 0;  // the first IPv4 address, for kOk
};
// Looks the host up (getaddrinfo, IPv4 only); waits as long as the name
// service takes.
ResolveResult ResolveIPv4(const std::string& host);

// --- AF_UNIX stream sockets (named pipes)

// The identity of a socket file, so that only the file this process made is
// ever removed.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};

// Makes a listening socket at path (backlog 1 unless told otherwise). A socket file left behind by
// a process that is gone is replaced; one that a live process listens on
// gives EADDRINUSE. ENAMETOOLONG when the path does not fit an address.
int ListenUnix(const std::string& path, int* fd, FileId* id, int backlog = 1);
// Connects to the socket at path. A listener whose backlog is full answers
// EAGAIN rather than making the caller wait.
int ConnectUnix(const std::string& path, int* fd);
// Removes the socket file at path when it is still the one made by
// ListenUnix.
void RemoveUnixSocketFile(const std::string& path, const FileId& id);
// The user id of the process at the other end of a connected AF_UNIX
// socket, as the kernel recorded it at connect (SO_PEERCRED).
int GetPeerUid(int fd, uid_t* uid);

}  // namespace platform
