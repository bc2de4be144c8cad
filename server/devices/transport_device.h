// Devices that talk over a byte channel (an IEC link, a MODBUS port), the
// protocol sessions over their connections, and the links that bind one
// device to one session.
//
// A TransportDevice makes its transport from its configuration, connects it
// and turns every established connection into a TransportSession: an active
// transport becomes a session once it has opened; a listening one stays
// with the device and gives a session per accepted connection. A connection
// attempt that has not opened within the connect timeout is made again; a
// failed or closed connection is made again 5 s later (a listener that is
// still held keeps listening instead). The device is online while it has a
// session; the counters Conns, ActConns, MsgIn, MsgOut, ByteIn and ByteOut
// follow the traffic and keep growing across reconnections.
//
// A listener serves at most kMaxAcceptedSessions connections at once, as
// the peers of one device are few: past that, a new connection takes the
// place of the oldest idle one (a session that has not been put to use,
// TransportSession::IsIdle), or else is refused, each with a log line. So
// connections nobody uses cannot pile up, and a peer that uses its
// connection keeps it.
//
// A session counts and logs every frame ("#RX:", "$TX:") and hands it to
// the protocol (OnFrame). A DeviceLink binds a device (an IEC device behind
// its link, say) to a session; the device is online while it has a link.
//
// Ownership: the device owns its transport and its sessions; a session owns
// its transport. A closed session is taken out of service at once and
// deleted by a task on the loop, after the call chain that closed it (often
// its own frame handling or its transport's notification) has returned. A
// link is deleted by whichever of its device and its session goes first.
//
// Failures end in a log line and, for connections, in a reconnection; none
// is reported to callers. Send throws std::runtime_error("Transport write
// failed") when the transport refuses the bytes.
//
// Thread contract: "Main" only; the device's timer and the deferred
// deletions run on the loop of the thread that connects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/net/frame_parser.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/base/net/transport.h"
#include "server/devices/device.h"

namespace devices {

class TransportSession;

class TransportDevice : public Device, private base::TransportListener {
 public:
  static constexpr uint32_t kDefaultConnectTimeoutMs = 1000;
  static constexpr uint32_t kReconnectDelayMs = 5000;
  static constexpr size_t kMaxAcceptedSessions = 8;

  // Disconnects.
  ~TransportDevice() override;

  // Starts a connection attempt (see above).
  void Connect();
  // Stops the timer, deletes the transport, takes every session out of
  // service and goes offline.
  void Disconnect();
  // A session's connection ended: the session leaves service, and an active
  // connection is made again 5 s later. A session the device does not hold
  // (closed already) is passed over.
  void SessionClosed(TransportSession* session);

  size_t session_count() const { return sessions_.size(); }
  // The transport that is connecting or listening, or null.
  base::Transport* transport() const { return transport_.get(); }
  uint32_t connect_timeout() const { return connect_timeout_; }
  // Tests bound the accepted connections lower.
  void set_max_accepted_sessions(size_t count) { max_accepted_sessions_ = count; }

 protected:
  TransportDevice();

  // The transport of the device's configuration. May throw a std::exception
  // (logged, and the attempt repeats after the connect timeout); null counts
  // as such a failure.
  virtual std::unique_ptr<base::Transport> CreateTransport() = 0;
  // The protocol session over a connected transport; it calls Bind once.
  // Must not throw.
  virtual std::unique_ptr<TransportSession> CreateSession(
      std::unique_ptr<base::Transport> transport) = 0;

  void set_connect_timeout(uint32_t ms) { connect_timeout_ = ms; }

 private:
  // TransportListener, for the transport that connects or listens.
  void OnOpened() override;
  void OnClosed(base::NetError error) override;
  base::NetError OnAccepted(std::unique_ptr<base::Transport>& transport) override;

  void OnConnectTimer();
  void AddSession(std::unique_ptr<base::Transport> transport);
  // Logs the delay and arms the timer for it.
  void ScheduleReconnect();
  void SetActiveConnections();
  // Stops the session's traffic and deletes it on a later pass.
  void Retire(std::unique_ptr<TransportSession> session);
  void DeleteRetired();

  uint32_t connect_timeout_ = kDefaultConnectTimeoutMs;
  size_t max_accepted_sessions_ = kMaxAcceptedSessions;
  std::vector<std::unique_ptr<TransportSession>> sessions_;
  std::unique_ptr<base::Transport> transport_;
  base::MethodTimer<TransportDevice> connect_timer_{this, &TransportDevice::OnConnectTimer};
  std::vector<std::unique_ptr<TransportSession>> retired_;
  bool deletion_posted_ = false;
  base::WeakPtrFactory<TransportDevice> weak_factory_{this};

  SEQUENCE_CHECKER(sequence_checker_);
};

class DeviceLink;

class TransportSession : private base::TransportListener {
 public:
  // Numbered from a process-wide counter.
  explicit TransportSession(TransportDevice* device);
  // Deletes its links first, then its transport.
  ~TransportSession() override;
  TransportSession(const TransportSession&) = delete;
  TransportSession& operator=(const TransportSession&) = delete;

  // Takes the connected transport: a stream is framed by the parser (set to
  // resynchronise on bad bytes), a message transport is used as it is.
  // Replaces an earlier transport.
  void Bind(std::unique_ptr<base::FrameParser> parser, std::unique_ptr<base::Transport> transport);
  // Logs, writes and counts one frame (after the frames held, which go
  // first). Throws std::runtime_error("Transport write failed").
  void Send(const uint8_t* data, uint32_t size);
  // Logs one frame now and holds its bytes for SendHeld, so that the frames
  // of one turn of the protocol leave in one write, in the order held.
  void Hold(const uint8_t* data, uint32_t size);
  // Writes the frames held in one go and counts them; nothing when none is
  // held. Throws as Send does (the frames are then dropped).
  void SendHeld();
  bool has_held() const { return held_frames_ != 0; }
  // Takes the session out of service: OnShut, then the transport closes
  // without a report; the session hears nothing more.
  void Shut();
  // The connection has not been put to use by its peer, so a listener that
  // is full may close it for a new one. Never, unless the protocol says.
  virtual bool IsIdle() const { return false; }

  uint32_t id() const { return id_; }
  TransportDevice* device() const { return device_; }
  base::Transport* transport() const { return transport_.get(); }
  base::LogTarget* logger() { return &logger_; }
  // The link of a device, or null.
  DeviceLink* FindLink(Device* device) const;
  const std::map<Device*, DeviceLink*>& links() const { return links_; }

 protected:
  // The protocol's frame handler. It may end the session (through
  // TransportDevice::SessionClosed); the session stays until it returns.
  virtual void OnFrame(const uint8_t* data, uint32_t size) = 0;
  // The session leaves service (its device retires it): what the protocol
  // keeps beyond the connection is handed on here, while its links are
  // whole.
  virtual void OnShut() {}
  virtual void AttachLink(DeviceLink* link);
  virtual void DetachLink(DeviceLink* link);

  // TransportListener, for the session's transport.
  void OnClosed(base::NetError error) override;
  void OnData(const uint8_t* data, uint32_t size) override;

 private:
  friend class DeviceLink;

  // Logs "<direction>: <hex> (<size> bytes)".
  void LogFrame(const char* direction, const uint8_t* data, uint32_t size);
  // Writes and counts `frames` frames of `size` bytes in all.
  void Write(const uint8_t* data, uint32_t size, uint32_t frames);

  TransportDevice* device_;
  uint32_t id_;
  base::PrefixedLogger logger_;
  std::unique_ptr<base::Transport> transport_;
  std::map<Device*, DeviceLink*> links_;
  std::vector<uint8_t> held_;
  uint32_t held_frames_ = 0;
  bool shut_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

// One device bound to one session. The base of a protocol's per-device
// state on a connection.
class DeviceLink {
 public:
  // The device goes online when this is its first link. Throws
  // std::logic_error when the session has a link of the device already.
  DeviceLink(Device* device, TransportSession* session);
  // The device goes offline when this was its last link.
  virtual ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  Device* device() const { return device_; }
  TransportSession* session() const { return session_; }
  base::LogTarget* logger() { return &logger_; }

 private:
  TransportSession* session_;
  Device* device_;
  base::PrefixedLogger logger_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices
