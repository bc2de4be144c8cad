// Transports: every byte channel of the system. A TCP connection or listener,
// a named pipe and a serial port carry streams of bytes; the stream adapter
// and the session deliver whole messages. The owner of a transport hears of
// it through its TransportListener.
//
// Notifications come from the owning thread's message loop. A listener may
// close or delete the transport from inside any notification; transports
// guard against that with a weak reference to themselves. Close is never reported back
// through the listener.
//
// Thread contract: a transport, its listener and its logger belong to the
// thread that opens it (the one whose loop watches it). The listener and the
// logger are not owned and must outlive the transport, or be replaced first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/base/logging.h"
#include "common/base/net/net_error.h"

namespace base {

class Session;
class Transport;

// A piece of a gathered write.
struct WriteSlice {
  const uint8_t* data;
  uint32_t size;
};

// The owner's side. The defaults do nothing, except OnAccepted, which
// refuses the connection.
class TransportListener {
 public:
  virtual ~TransportListener();

  // The channel is open.
  virtual void OnOpened();
  // The channel closed by itself or failed (0: closed in order by the peer).
  virtual void OnClosed(NetError error);
  // Bytes wait to be read (stream transports). Read what waits: a listener
  // that reads nothing is not told again until it reads.
  virtual void OnReadable();
  // A whole message arrived (message-oriented transports); valid only during
  // the call.
  virtual void OnData(const uint8_t* data, uint32_t size);
  // A read has handed on, with OnData, every whole frame it took (a stream
  // wrapped as message-oriented); none follows before the next read.
  virtual void OnDataEnd();
  // A listening transport accepted a connection, open already. To take it,
  // move it out of `transport` and return 0; anything left in `transport`
  // is deleted by the caller. The default answers ERR_ACCESS_DENIED.
  virtual NetError OnAccepted(std::unique_ptr<Transport>& transport);
};

class Transport {
 public:
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Starts the channel: some transports are open when it returns, others
  // report OnOpened later. 0 or a NetError.
  virtual NetError Open() = 0;
  // Stops the channel; not reported.
  virtual void Close() = 0;
  // The bytes read (0 when nothing waits) or a NetError.
  virtual int Read(uint8_t* buffer, uint32_t size) = 0;
  // The bytes taken or a NetError.
  virtual int Write(const uint8_t* data, uint32_t size) = 0;
  // The same as one Write of the slices' bytes joined in order, without
  // joining them where the transport can (a stream socket writes them in one
  // call). The default joins them and writes once.
  virtual int WriteGather(const WriteSlice* slices, size_t count);
  // A name for logs.
  virtual std::string GetName() const = 0;
  // The peer's address without its port, for limits per peer ("a.b.c.d"
  // for TCP); empty when the transport has none.
  virtual std::string GetPeerAddress() const;
  // True when the peer is on this machine for certain: a TCP peer on a
  // loopback address (127.0.0.0/8), the other end of a local pipe. False
  // when the transport cannot tell.
  virtual bool IsLocalPeer() const;
  // The time one character takes on the transport's line, in microseconds,
  // for a line that may lose or garble octets (a serial port: 0 when its
  // speed is not known); none (the default) for a stream that loses nothing
  // (TCP, a pipe).
  virtual std::optional<uint32_t> CharacterMicroseconds() const;
  // False for streams (TCP, pipe, serial), true for transports that deliver
  // whole messages.
  virtual bool IsMessageOriented() const = 0;
  // The session when this transport is one.
  virtual Session* AsSession();

  TransportListener* listener() const { return listener_; }
  void set_listener(TransportListener* listener) { listener_ = listener; }
  LogTarget* logger() const { return logger_; }
  // Null restores the shared NullLogger.
  void set_logger(LogTarget* logger);
  bool is_open() const { return open_; }
  // False only for a listening TCP transport; the session protocol uses it to
  // choose the side that sends create, restore and close requests.
  bool is_active() const { return active_; }
  // Bytes the stream adapter has read from its stream.
  uint32_t counter() const { return counter_; }

 protected:
  explicit Transport(bool active = true);

  TransportListener* listener_ = nullptr;
  LogTarget* logger_;
  bool open_ = false;
  bool active_;
  uint32_t counter_ = 0;
};

}  // namespace base
