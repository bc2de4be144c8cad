// A non-blocking TCP socket over IPv4 on the message loop of the thread that
// makes it: it connects (through a host lookup when the host is a name),
// listens and accepts, moves bytes, and tells its SocketEvents sink what
// happens. Its state goes CLOSED -> IDLE -> RESOLVING -> CONNECTING ->
// CONNECTED, or IDLE -> LISTENING; a failed lookup or connect goes back to
// IDLE, and the owner then deletes the socket. Every change of state and
// every failure is written to the main logger, the socket named by its
// descriptor number.
//
// The loop's watches have ids that are never reused, so an event still due
// for a closed socket never reaches a new socket that got the same
// descriptor number. A close never waits for unsent bytes. A listener reuses
// its address at once, and pauses (instead of trying on every turn) while a
// connection cannot be taken, for want of descriptors say. It keeps a few
// descriptors in reserve and gives them back to the process for the pause,
// so that the rest of the process can still open what it needs (a log file,
// the pipe that the sanitizers of a debug build make to check memory).
//
// Thread contract: the owning thread only; its loop must outlive the socket.
// The sink is not owned; it may close or delete the socket from inside any
// notification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/net/host_resolver.h"
#include "common/base/message_loop.h"
#include "common/base/net/net_error.h"
#include "common/base/net/stream_descriptor.h"
#include "common/base/weak_ptr.h"

namespace base {

class Socket;

class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  // A listening socket accepted a connection; the sink owns it from now on.
  virtual void OnAccept(std::unique_ptr<Socket> socket) = 0;
  virtual void OnReadable() = 0;
  // The peer closed the connection (0) or it failed; the socket is closed
  // already. Bytes that arrived before were offered with OnReadable first.
  virtual void OnClosed(NetError error) = 0;
  // The outcome of ConnectTo: 0 when connected.
  virtual void OnConnected(NetError error) = 0;
  // Everything written has been handed to the system.
  virtual void OnWritable() = 0;
};

class Socket : private StreamDescriptor::Delegate {
 public:
  enum class State { kClosed, kIdle, kResolving, kConnecting, kConnected, kListening };
  // "CLOSED", "IDLE", "RESOLVING", "CONNECTING", "CONNECTED", "LISTENING".
  static const char* StateName(State state);

  // What the transport holds back when the system takes a write only in
  // part: a session's whole window and much more.
  static constexpr size_t kOutputLimit = 1 << 20;
  // How long a listener waits before it accepts again when the process has
  // run out of descriptors.
  static constexpr uint32_t kAcceptRetryMs = 500;
  // What a listener keeps in reserve: a pipe's two ends.
  static constexpr int kReserveDescriptors = 2;

  Socket();
  ~Socket() override;  // Close
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void set_sink(SocketEvents* sink) { sink_ = sink; }

  // Listens on any local address (port 0: the kernel picks one). 0 or the
  // error, logged ("bind error", "listen error").
  NetError Listen(uint16_t port);
  // Starts connecting; the outcome comes as OnConnected. A dotted address is
  // used as it is, a name is looked up first. 0, or the error of a start
  // that failed at once.
  NetError ConnectTo(const std::string& host, uint16_t port);
  // Takes an accepted, connected descriptor.
  NetError Attach(int fd);
  // Not reported.
  void Close();

  // The bytes read, 0 when nothing waits, or the error.
  int Receive(uint8_t* buffer, uint32_t size);
  // All bytes taken (sent or held back until writable), or the error.
  int Send(const uint8_t* data, uint32_t size);
  // The same for the slices' bytes in order, sent in one call.
  int SendGather(const WriteSlice* slices, size_t count);

  State state() const { return state_; }
  // The descriptor number, -1 when closed.
  int handle() const { return handle_; }
  // Bytes written but not yet taken by the system.
  size_t pending_output() const { return stream_.pending_output(); }
  bool GetLocalPort(uint16_t* port) const;
  bool GetPeerAddress(uint32_t* address, uint16_t* port) const;

 private:
  NetError Create(uint16_t local_port, bool listening);
  void Configure();
  NetError Connect(uint32_t address, uint16_t port);
  NetError Watch(uint32_t interest, void (Socket::*handler)());
  void SetState(State state);
  void Accept();
  void ResumeAccepting();
  // False when the reserve cannot be had whole for want of descriptors (what
  // was had is kept); a reserve that cannot be had at all is gone without.
  bool TakeReserve();
  void ReleaseReserve();
  void Connected();
  void OnLookupDone(NetError error, uint32_t address);
  void LogError(const char* what, NetError error) const;

  // StreamDescriptor::Delegate
  void OnDescriptorReadable() override;
  void OnDescriptorDrained() override;
  void OnDescriptorClosed(NetError error) override;

  State state_ = State::kClosed;
  SocketEvents* sink_ = nullptr;
  int handle_ = -1;  // owned by stream_ while connected
  IoMessageLoop* loop_ = nullptr;
  IoMessageLoop::WatchId watch_ = 0;  // while connecting or listening
  StreamDescriptor stream_;
  std::unique_ptr<HostLookup> lookup_;
  uint16_t connect_port_ = 0;
  MethodTimer<Socket> accept_retry_;
  int reserve_[kReserveDescriptors] = {-1, -1};  // a listener's, else -1
  // Invalidated when the socket closes.
  WeakPtrFactory<Socket> weak_factory_{this};
};

}  // namespace base
