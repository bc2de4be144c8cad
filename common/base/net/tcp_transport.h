// The TCP transport: an outgoing connection (active), a listener (passive)
// whose accepted connections are handed to the listener as new open
// TcpTransports, or one such accepted connection. It owns a Socket while
// open and reports its events to the TransportListener.
//
// Write takes every byte or fails: what the system does not take at once is
// held back (up to Socket::kOutputLimit) and sent when the socket is
// writable, so a frame is never cut; passing the bound fails the connection,
// which is then reported closed.
//
// Thread contract: the owning thread only (see transport.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/net/socket.h"
#include "common/base/net/transport.h"
#include "common/base/sequence_checker.h"

namespace base {

// The end a transport opens: the one that connects, or the one that listens.
enum class TcpRole { kActive, kPassive };

class TcpTransport : public Transport, private SocketEvents {
 public:
  // Active: connects to host:port on Open. Passive: listens on port.
  TcpTransport(TcpRole role, std::string host, uint16_t port);
  ~TcpTransport() override;

  // Active: 0 once connecting started (OnOpened follows), or the error.
  // Passive: listening and open at once (OnOpened before it returns), or the
  // error (ERR_ADDRESS_IN_USE for a port taken).
  NetError Open() override;
  void Close() override;
  // The bytes read, 0 when nothing waits, or the error.
  int Read(uint8_t* buffer, uint32_t size) override;
  // size, or the error; ERR_INVALID_HANDLE when closed.
  int Write(const uint8_t* data, uint32_t size) override;
  // The same, in one call to the system.
  int WriteGather(const WriteSlice* slices, size_t count) override;
  // "Active TCP host:port"; else "TCP a.b.c.d:port" of the peer; else "TCP".
  std::string GetName() const override;
  // "a.b.c.d" of the peer while connected; else empty.
  std::string GetPeerAddress() const override;
  // A peer on 127.0.0.0/8.
  bool IsLocalPeer() const override;
  bool IsMessageOriented() const override { return false; }

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // The socket while open (for its state and descriptor), else null.
  const Socket* socket() const { return socket_.get(); }
  // The local port of the socket (the one a passive transport listens on,
  // chosen by the kernel for port 0); 0 when closed.
  uint16_t GetLocalPort() const;

 private:
  // An accepted connection, open.
  explicit TcpTransport(std::unique_ptr<Socket> socket);

  // SocketEvents
  void OnAccept(std::unique_ptr<Socket> socket) override;
  void OnReadable() override;
  void OnClosed(NetError error) override;
  void OnConnected(NetError error) override;
  void OnWritable() override;

  std::string host_;
  uint16_t port_;
  std::unique_ptr<Socket> socket_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace base
