// Reading and writing a non-blocking descriptor of a byte stream (a socket or
// a serial line) without ever waiting, and closing it. Writes to a socket
// never raise SIGPIPE. A call interrupted by a signal is repeated.
//
// ReadWithin and WriteWithin serve a description that may wait and is not
// ours to change: a terminal or pipe the process was given and shares with
// other programs, where O_NONBLOCK would make their reads and writes fail
// too. Poll first, so that the call does not wait as a rule; should it wait
// all the same (another reader took the bytes in between, the terminal was
// paused with Ctrl-S, the room was less than the bytes), a timer aimed at
// the calling thread interrupts it once it has waited the bound.
//
// Thread contract: none of its own; a descriptor belongs to its owner.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace platform {

// read(): bytes read, 0 at the end of the stream, -1 with errno (EAGAIN when
// nothing waits).
ssize_t ReadSome(int fd, void* buffer, size_t size);

// send(MSG_NOSIGNAL) for a socket, write() otherwise: bytes taken, -1 with
// errno (EAGAIN when the descriptor takes nothing now).
ssize_t WriteSome(int fd, bool is_socket, const void* data, size_t size);

// The same for the pieces of `slices` in order, in one call (sendmsg with
// MSG_NOSIGNAL for a socket, writev otherwise); count is at most
// kMaxWriteSlices.
ssize_t WriteGatherSome(int fd, bool is_socket, const struct iovec* slices, int count);
inline constexpr int kMaxWriteSlices = 1024;  // IOV_MAX on Linux

// read() or write() that waits `bound_ms` at most: bytes read or taken (a
// part, when interrupted after some), or -1 with errno: EAGAIN when it was
// interrupted before any byte, or the call's own error. When the timer
// cannot be had, -1 with EAGAIN without calling: nothing waits unbounded.
ssize_t ReadWithin(int fd, void* buffer, size_t size, int bound_ms);
ssize_t WriteWithin(int fd, const void* data, size_t size, int bound_ms);

// Closes fd; errors are of no use to the caller then.
void CloseDescriptor(int fd);

}  // namespace platform
