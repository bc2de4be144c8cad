// The master's side of one MODBUS line while its port is connected.
//
// The session keeps exactly one request outstanding. When the line is free
// it visits the port's devices round robin, starting after the one served
// last, and sends the first that has work: a queued write first, else the
// device's next read block. It waits at most 1000 ms for the reply, sends
// the same frame again as the device's REPEAT_COUNT allows (at least once
// in all), and then counts the request as unanswered: a read takes the
// device offline, a write ends with 0x8028000E.
//
// Replies are matched to the request: a MODBUS TCP frame must carry the
// request's transaction id (a new one per request), and the unit and the
// function must be the request's; anything else is a stale reply, logged
// and dropped while the request still waits. On an RTU line the receiver
// drops such frames, and those with a bad CRC, as noise (see below); they
// count as no reply. An exception reply
// fails only its request: the read block's points get the bad quality bit,
// a write ends with 0x8028000D; the line goes on. Only a reply that claims
// to answer the request but is malformed ends the session (the port
// reconnects), as does a failed write to the transport.
//
// On an RTU line the silence of 3.5 characters (RtuSilenceUs, in the line's
// own characters when it tells them) bounds a frame both ways: the session
// keeps it between a reply and the next request, and a frame begun that the
// line leaves unfinished for that long is a false start to the receiver.
// While a request waits, a reply starts only with its unit and function
// (ModbusFrameParser::set_reply_start), so the receiver looks for it from
// each octet that can start it, past noise and stale frames, and drops the
// rest as counted noise (a line a minute, the stream adapter's).
//
// The session runs on one timer armed for its next step (the next request,
// a reply's time limit, the end of the silence), so an idle line costs
// nothing; Wake starts it when work appears. After a reply the next
// step is taken at the end of the same loop pass, once the pass's other work
// is done, so that a line polled without pause costs one pass (one wait, one
// write of the log) per request.
//
// Ownership: the port (TransportDevice) owns its sessions; a session owns
// its requests (DeviceLinks), which a device that goes first deletes.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/ticks.h"
#include "common/model/item_publisher.h"
#include "server/devices/modbus/modbus_device.h"
#include "server/devices/modbus/modbus_framing.h"
#include "server/devices/transport_device.h"

namespace devices::modbus {

// Function names for the log ("Read Coils"...), "Unknown MODBUS function"
// for others.
const char* FunctionName(uint8_t function);

// How long a request waits for its reply.
inline constexpr uint32_t kReplyTimeoutMs = 1000;

// A device's state in one session: its queue of writes, whose operations
// the requesters follow through the publisher.
class ModbusRequest : public DeviceLink, public model::ItemPublisher {
 public:
  ModbusRequest(ModbusDevice* device, ModbusSession* session);
  // Pending writes end with E_ABORT; the session forgets the request.
  ~ModbusRequest() override;

  ModbusDevice* modbus_device() const { return modbus_device_; }
  ModbusSession* modbus_session() const { return modbus_session_; }
  const std::deque<ModbusWrite>& writes() const { return writes_; }
  // The outstanding frame is the first queued write.
  bool user_in_flight() const { return user_in_flight_; }

 protected:
  // A requester withdrew a write: it leaves the queue.
  void OnRemoving(uint32_t id) override;

 private:
  friend class ModbusSession;

  ModbusDevice* modbus_device_;
  ModbusSession* modbus_session_;
  std::deque<ModbusWrite> writes_;
  bool user_in_flight_ = false;
};

class ModbusSession : public TransportSession, private base::PassEndHandler {
 public:
  // Frames for the port's mode and starts serving.
  ModbusSession(ModbusPort* port, std::unique_ptr<base::Transport> transport);
  ~ModbusSession() override;

  // Queues a write of the request's device; the requester (may be null)
  // hears its end through the request's publisher.
  RequestResult QueueUserRequest(ModbusRequest* request, model::ItemSubscriptionSet* requester,
                                 ModbusWrite write);
  // Takes the queued write out; one that is on the line already has its
  // echo ignored.
  void CancelUserRequest(ModbusRequest* request, uint32_t id);
  // Starts the next request on a later pass when the line is free.
  void Wake();
  // The port is going: the session stops and forgets it.
  void DetachFromPort();

  ModbusPort* port() const { return port_; }
  bool busy() const { return current_ != nullptr; }
  uint16_t transaction_id() const { return transaction_id_; }
  // The request that is outstanding, or null.
  ModbusRequest* current() const { return current_; }

 protected:
  void OnFrame(const uint8_t* data, uint32_t size) override;
  void DetachLink(DeviceLink* link) override;

 private:
  // The step after a reply.
  void OnPassEnd() override { OnTimer(); }
  void OnTimer();
  // Picks and frames the next request; false when no device has work.
  bool ScheduleNext();
  bool BuildRequest(ModbusRequest* request);
  void SendCurrent();
  // The request is over: the line is free after the RTU silence.
  void EndRequest();
  void OnRequestTimeout();
  // The start of the reply the outstanding request waits for; none when
  // none waits.
  std::optional<ModbusFrameParser::ReplyStart> AwaitedReply() const;
  // A reply that answers the current request. Throws std::runtime_error
  // for a malformed one.
  void HandleReply(std::span<const uint8_t> pdu);
  void HandleException(uint8_t code);
  // Ends the first queued write with a status.
  void CompleteWrite(base::StatusCode status, const char* outcome);
  // Ends the session after a fault of the line.
  void Fail();

  ModbusPort* port_;
  int mode_;
  base::MethodTimer<ModbusSession> timer_{this, &ModbusSession::OnTimer};
  ModbusRequest* current_ = nullptr;
  // What the outstanding frame asks.
  uint8_t function_ = 0;
  Location location_ = kHoldingRegister;
  uint32_t block_start_ = 0;
  uint32_t block_count_ = 0;
  std::vector<uint8_t> pdu_;
  std::vector<uint8_t> frame_;
  base::Ticks sent_time_;
  uint32_t send_count_ = 0;
  const ModbusDevice* last_device_ = nullptr;  // compared, never followed
  std::vector<ModbusDevice*> visiting_;         // ScheduleNext's room for its copy
  uint16_t transaction_id_ = 0;
  base::Ticks line_quiet_since_;  // the last frame received; none at first
  uint32_t silence_us_ = 0;       // of an RTU line; 0 for TCP
  bool failed_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::modbus
