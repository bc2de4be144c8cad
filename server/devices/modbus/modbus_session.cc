/*
 * Runs the master's side of one MODBUS line with a single request in flight, held in current_;
 * pdu_, frame_, function_ and the block fields describe that request. OnTimer either handles an
 * overdue reply or goes through ScheduleNext, BuildRequest and SendCurrent to the next request.
 * OnFrame matches a reply to current_, hands it to the device or the waiting write, and EndRequest
 * lets the next one follow. Devices, subscribers and the port may call back into the session, so
 * failed_ and port_ are tested again after such calls.
 */
#include "server/devices/modbus/modbus_session.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/base/net/stream_transport.h"
#include "common/base/status.h"
#include "server/devices/log_line.h"
#include "server/devices/modbus/modbus_framing.h"

namespace devices::modbus {
namespace {

// Indexed by Location, so the order must follow the values of that enum: location 0 is read with
// function 2, location 3 with function 3.
constexpr uint8_t kReadFunction[kLocationCount] = {2, 1, 4, 3};

// Tells whether an outcome belongs to a queued user write or to a polled block of the device.
bool IsWriteFunction(uint8_t function) {
  return function == 5 || function == 6 || function == 16;
}

// Appends the low 16 bits, high octet first: 0x1234 becomes 12 34.
void PutUInt16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

// Does not check the range: the caller must have made sure that octet at + 1 exists.
uint16_t GetUInt16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

// Returns a text for unknown codes too, so the result can go straight to a %s.
const char* FunctionName(uint8_t function) {
  switch (function) {
    case 1: return "Read Coils";
    case 2: return "Read Input Status";
    case 3: return "Read Multiple Registers";
    case 4: return "Read Input Registers";
    case 5: return "Force Single Coil";
    case 6: return "Write Single Register";
    case 16: return "Write Multiple Registers";
    default: return "Unknown MODBUS function";
  }
}

ModbusRequest::ModbusRequest(ModbusDevice* device, ModbusSession* session)
    : DeviceLink(device, session), modbus_device_(device), modbus_session_(session) {}

// The publisher's end completes the pending writes with E_ABORT, then the
// link's end takes the request out of the device and the session.
ModbusRequest::~ModbusRequest() = default;

void ModbusRequest::OnRemoving(uint32_t id) { modbus_session_->CancelUserRequest(this, id); }

ModbusSession::ModbusSession(ModbusPort* port, std::unique_ptr<base::Transport> transport)
    : TransportSession(port), port_(port), mode_(port->mode()) {
  std::unique_ptr<base::FrameParser> parser;
  if (IsTcpMode(mode_)) {
    parser = std::make_unique<ModbusTcpFrameParser>();
  } else {
    auto rtu = std::make_unique<ModbusFrameParser>();
    // The parser goes with the transport, which the session owns.
    rtu->set_reply_start([this] { return AwaitedReply(); });
    parser = std::move(rtu);
  }
  // The logger is set while the parser is still at hand, because Bind takes it over.
  parser->set_logger(logger());
  Bind(std::move(parser), std::move(transport));
  // The port's silence is the default; a stream that knows its character time replaces it below.
  silence_us_ = port_->silence_us();
  auto* stream = dynamic_cast<base::StreamTransportAdapter*>(this->transport());
  if (!IsTcpMode(mode_) && stream != nullptr) {
    // A serial line: its silence, in its own characters, bounds a frame
    // (a stream that loses nothing has no silence to go by).
    if (const std::optional<uint32_t> character_us = stream->CharacterMicroseconds()) {
      // A character time of 0 gives nothing to calculate with, so the port's silence stays and
      // still bounds the frames.
      if (*character_us != 0) silence_us_ = RtuSilenceUs(*character_us);
      // The gap is in whole milliseconds, rounded up: 1750 us gives 2 ms. Rounding down to 1 ms
      // could end a frame at a pause that is still allowed within it.
      stream->set_frame_gap((silence_us_ + 999) / 1000);
    }
  }
  port_->sessions_.push_back(this);
  // Leaves the first request to OnTimer instead of sending from the constructor.
  timer_.Start(0);
}

ModbusSession::~ModbusSession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Set before the links go, so that a Wake or DetachLink called on their way out starts no timer.
  failed_ = true;
  timer_.Stop();
  current_ = nullptr;
  // The requests go while the session is whole: their ends call back.
  while (!links().empty()) delete links().begin()->second;
  // The port is null after DetachFromPort, and then there is no list to leave.
  if (port_ != nullptr) {
    std::vector<ModbusSession*>& sessions = port_->sessions_;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), this), sessions.end());
  }
}

RequestResult ModbusSession::QueueUserRequest(ModbusRequest* request,
                                              model::ItemSubscriptionSet* requester,
                                              ModbusWrite write) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger()->Printf("User request %u = %lf queued", write.address, write.value);
  const RequestResult key = request->AddSubscription(requester);
  // The subscription's id ties the write to its requester: cancelling finds the write by it, and
  // CompleteWrite reports by it.
  write.id = key.id;
  request->writes_.push_back(std::move(write));
  Wake();
  return key;
}

void ModbusSession::CancelUserRequest(ModbusRequest* request, uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::deque<ModbusWrite>& writes = request->writes_;
  auto it = std::find_if(writes.begin(), writes.end(),
                         [id](const ModbusWrite& write) { return write.id == id; });
  // Not found means that the write has already ended: CompleteWrite takes it off the queue before
  // it tells the subscriber, so a removal that follows from the completion stops here.
  if (it == writes.end()) return;
  logger()->Printf("User request %u = %lf was cancelled", it->address, it->value);
  // Only the front write can be in flight. current_ stays set, so the line still waits for the
  // echo or the time-out before another request goes out.
  if (it == writes.begin() && request->user_in_flight_) {
    logger()->Write("Cancelling running request");
    request->user_in_flight_ = false;  // its echo is ignored
  }
  writes.erase(it);
}

void ModbusSession::Wake() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A request in flight, a running timer or a pending pass end already carries the session on, so
  // no second start is needed.
  if (failed_ || port_ == nullptr || current_ != nullptr || timer_.IsRunning() ||
      IsPassEndPending())
    return;
  timer_.Start(0);
}

// For a port that goes before its sessions: unlike Fail it does not call the port back, and the
// null pointer keeps the destructor away from the port's list.
void ModbusSession::DetachFromPort() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  failed_ = true;
  timer_.Stop();
  port_ = nullptr;
}

// Serves two waits with one timer: for the reply while current_ is set, and for the line's silence
// or the next request while it is not.
void ModbusSession::OnTimer() {
  timer_.Stop();
  if (failed_ || port_ == nullptr) return;
  const base::Ticks now = base::Ticks::Now();
  if (current_ != nullptr) {
    const int64_t waited = now.DeltaMilliseconds(sent_time_);
    // Fired before the reply was due, so the timer is set again for what is left of the time.
    if (waited < kReplyTimeoutMs) {
      timer_.Start(static_cast<uint32_t>(kReplyTimeoutMs - waited));
      return;
    }
    logger()->Write("Request timeout");
    // A repeat count of 0 still means one sending. With 3, the request is repeated after the first
    // and second time-out and given up after the third.
    const uint32_t sends = std::max<uint32_t>(1, current_->modbus_device()->repeat_count());
    if (send_count_ < sends) {
      // Repeats the same frame_, with the same transaction id, so a late TCP reply to the first
      // sending still answers the repeat.
      SendCurrent();
      return;
    }
    // Needs current_, so it comes before the clearing. It may call out to listeners, which is why
    // the state is tested again before going on to the next request.
    OnRequestTimeout();
    current_ = nullptr;
    pdu_.clear();
    frame_.clear();
    if (failed_ || port_ == nullptr) return;
  }
  // An RTU line keeps its silence between a reply and the next request.
  const int64_t silence_ns = int64_t{silence_us_} * 1000;
  const int64_t quiet_ns = now.nanoseconds - line_quiet_since_.nanoseconds;
  if (quiet_ns < silence_ns) {
    // Rounded up, so that the timer does not fire before the silence is over: with 1750 us to keep
    // and 200 us gone, the remaining 1550 us become 2 ms.
    timer_.Start(static_cast<uint32_t>((silence_ns - quiet_ns + 999'999) / 1'000'000));
    return;
  }
  bool scheduled = false;
  try {
    scheduled = ScheduleNext();
  } catch (const std::exception& e) {
    logger()->Printf("Error on send message - %s", e.what());
    // Fail gives the session over to the port's SessionClosed, so each caller returns at once
    // after it and touches no member again.
    Fail();
    return;
  }
  if (scheduled) SendCurrent();  // else idle until Wake
}

bool ModbusSession::ScheduleNext() {
  pdu_.clear();
  frame_.clear();
  // A copy: linking a device tells its listeners, who may change the port.
  // Its room is kept from one request to the next.
  std::vector<ModbusDevice*> devices = std::move(visiting_);
  devices.assign(port_->devices().begin(), port_->devices().end());
  // Hands the buffer back on every way out, exceptions included. It is declared after `devices`,
  // so its destructor runs while that vector still exists. The old pointers left in visiting_ are
  // overwritten by the next assign and never followed.
  struct KeepRoom {
    std::vector<ModbusDevice*>& devices;
    std::vector<ModbusDevice*>& room;
    ~KeepRoom() { room = std::move(devices); }
  } keep_room{devices, visiting_};
  if (devices.empty()) return false;
  size_t first = 0;
  auto last = std::find(devices.begin(), devices.end(), last_device_);
  // Starts behind the device served last, so that a busy one cannot starve the others: with three
  // devices and index 1 served last, the order is 2, 0, 1. A last device that is gone is not
  // found, and the round starts at 0.
  if (last != devices.end()) first = static_cast<size_t>(last - devices.begin()) + 1;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (failed_ || port_ == nullptr) return false;
    ModbusDevice* device = devices[(first + i) % devices.size()];
    const std::vector<ModbusDevice*>& now = port_->devices();
    // The copy may name a device that a callback has removed since, so it is looked up in the
    // port's present list before it is used.
    if (std::find(now.begin(), now.end(), device) == now.end()) continue;
    auto* request = static_cast<ModbusRequest*>(FindLink(device));
    if (request == nullptr) request = new ModbusRequest(device, this);  // owned by the links
    if (!BuildRequest(request)) continue;
    current_ = request;
    last_device_ = device;
    send_count_ = 0;
    // Advanced once per request and not per sending, since OnFrame accepts only the reply with the
    // current id.
    if (IsTcpMode(mode_)) ++transaction_id_;
    WriteFrame(mode_, transaction_id_, device->unit(), pdu_, &frame_);
    return true;
  }
  return false;
}

bool ModbusSession::BuildRequest(ModbusRequest* request) {
  ModbusDevice* device = request->modbus_device();
  // A queued write goes before the device's polls. It stays at the front of the queue until
  // CompleteWrite takes it off, so a repeat or a time-out still finds it.
  if (!request->writes_.empty()) {
    const ModbusWrite& write = request->writes_.front();
    logger()->Printf("User request %u = %lf has been sent", write.address, write.value);
    function_ = write.function;
    location_ = write.location;
    block_start_ = write.address;
    block_count_ = static_cast<uint32_t>(write.words.size());
    pdu_.push_back(write.function);
    PutUInt16(&pdu_, write.address);
    // Only function 16 carries a count and a byte count before its words: writing 1 and 2 from
    // address 7 gives 10 00 07 00 02 04 00 01 00 02. Functions 5 and 6 put their one word right
    // behind the address.
    if (write.function == 16) {
      PutUInt16(&pdu_, block_count_);
      pdu_.push_back(static_cast<uint8_t>(2 * block_count_));
    }
    for (uint16_t word : write.words) PutUInt16(&pdu_, word);
    request->user_in_flight_ = true;
    return true;
  }
  Location location;
  Block block;
  // Nothing to poll now: ScheduleNext goes on to the next device, and if none has work the session
  // idles until Wake.
  if (!device->NextPollBlock(&location, &block)) return false;
  function_ = kReadFunction[location];
  location_ = location;
  block_start_ = block.start;
  block_count_ = block.count;
  LogLine line;  // "%s [device=%d start=%u count=%u]", one per poll
  line.Add(FunctionName(function_)).Add(" [device=").Decimal(int{device->unit()});
  line.Add(" start=").Decimal(block.start).Add(" count=").Decimal(block.count).Add("]");
  logger()->WriteLine(line.view());
  pdu_.push_back(function_);
  PutUInt16(&pdu_, block.start);
  PutUInt16(&pdu_, block.count);
  return true;
}

void ModbusSession::SendCurrent() {
  ++send_count_;
  // OnTimer measures the reply time-out from here, afresh for each repeat.
  sent_time_ = base::Ticks::Now();
  try {
    Send(frame_.data(), static_cast<uint32_t>(frame_.size()));
  } catch (const std::exception& e) {
    logger()->Printf("Error on send message - %s", e.what());
    Fail();
    return;
  }
  timer_.Start(kReplyTimeoutMs);
}

void ModbusSession::EndRequest() {
  current_ = nullptr;
  pdu_.clear();
  frame_.clear();
  if (failed_ || port_ == nullptr) return;
  // OnTimer keeps the RTU silence.
  timer_.Stop();
  // The next request waits for the end of the loop's pass instead of starting inside OnFrame;
  // until then the pending pass end keeps Wake from starting the timer as well.
  base::IoMessageLoop::Current()->RunAtPassEnd(this);
}

// Asked by the RTU parser at each frame start. The function is given without the exception bit;
// the parser itself accepts both forms.
std::optional<ModbusFrameParser::ReplyStart> ModbusSession::AwaitedReply() const {
  if (current_ == nullptr || failed_) return std::nullopt;
  return ModbusFrameParser::ReplyStart{current_->modbus_device()->unit(), function_};
}

void ModbusSession::OnRequestTimeout() {
  ModbusRequest* request = current_;
  if (IsWriteFunction(function_)) {
    // After a cancel the flag is off and the front of the queue, if there is one, is a different
    // write that must not be completed here.
    if (request->user_in_flight_) CompleteWrite(base::STATUS_COMMAND_TIMEOUT, "is timed-out");
    return;
  }
  ModbusDevice* device = request->modbus_device();
  if (device->online()) device->GoOffline();
}

void ModbusSession::OnFrame(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Taken for every frame, even one that is dropped below, because the RTU silence counts from the
  // last traffic on the line.
  line_quiet_since_ = base::Ticks::Now();
  if (failed_ || port_ == nullptr) return;
  uint16_t transaction = 0;
  uint8_t unit = 0;
  std::span<const uint8_t> pdu;
  try {
    ReadFrame(mode_, std::span<const uint8_t>(data, size), &transaction, &unit, &pdu);
  } catch (const std::exception& e) {
    if (!IsTcpMode(mode_)) {
      // A damaged RTU frame counts as no reply: the request waits on.
      logger()->Printf("Frame dropped - %s", e.what());
      return;
    }
    logger()->Printf("Error on receive message - %s", e.what());
    Fail();
    return;
  }
  if (current_ == nullptr) {
    logger()->Write("Reply without request dropped");
    return;
  }
  // If request 7 timed out and 8 is under way, a late reply 7 with the same unit and function
  // would otherwise be stored as the answer to 8. As with the other drops, the request stays
  // current and its timer runs on.
  if (IsTcpMode(mode_) && transaction != transaction_id_) {
    logger()->Printf("Stale reply dropped - transaction %u, expected %u", transaction,
                     transaction_id_);
    return;
  }
  if (unit != current_->modbus_device()->unit()) {
    logger()->Printf("Stale reply dropped - Bad device address %u", unit);
    return;
  }
  // The mask removes the exception bit, so 83h counts as an answer to function 3.
  if (pdu.empty() || (pdu[0] & 0x7F) != function_) {
    logger()->Printf("Stale reply dropped - function %02Xh, expected %02Xh",
                     pdu.empty() ? 0u : pdu[0], function_);
    return;
  }
  if ((pdu[0] & 0x80) != 0) {
    // An exception reply that lacks its code is handled as code 0.
    HandleException(pdu.size() > 1 ? pdu[1] : 0);
  } else {
    try {
      HandleReply(pdu);
    } catch (const std::exception& e) {
      logger()->Printf("Error on receive message - %s", e.what());
      Fail();
      return;
    }
  }
  EndRequest();
}

void ModbusSession::HandleReply(std::span<const uint8_t> pdu) {
  ModbusRequest* request = current_;
  ModbusDevice* device = request->modbus_device();
  switch (function_) {
    case 3:
    case 4: {
      // Both the stated and the real size must fit the request: 2 registers need a byte count of 4
      // and a PDU of 6 octets. This keeps the reads in the loop below inside the PDU.
      if (pdu.size() < 2 || pdu[1] != 2 * block_count_ || pdu.size() - 2 != pdu[1])
        throw std::runtime_error("Bad reply length");
      // The byte count, one byte, bounds the count to 127.
      std::array<uint16_t, 128> registers;
      for (uint32_t i = 0; i < block_count_; ++i) registers[i] = GetUInt16(pdu, 2 + 2 * i);
      device->OnRegisters(location_, block_start_, block_count_,
                          std::span<const uint16_t>(registers.data(), block_count_));
      return;
    }
    case 1:
    case 2: {
      // Eight bits to the octet, rounded up: 10 coils come in 2 octets.
      const uint32_t bytes = (block_count_ + 7) / 8;
      if (pdu.size() < 2 || pdu[1] != bytes || pdu.size() - 2 != bytes)
        throw std::runtime_error("Bad reply length");
      device->OnBits(location_, block_start_, block_count_, pdu.subspan(2));
      return;
    }
    case 5:
    case 6:
    case 16: {
      if (!request->user_in_flight_) {
        logger()->Write("Reply to a cancelled request ignored");
        return;
      }
      if (pdu.size() != 5) throw std::runtime_error("Bad reply length");
      const ModbusWrite& write = request->writes_.front();
      // Function 16 echoes the address and the number of registers, functions 5 and 6 the address
      // and the value written. Either way the echo is 5 octets with the function code.
      const uint16_t expected =
          function_ == 16 ? static_cast<uint16_t>(write.words.size()) : write.words.front();
      if (GetUInt16(pdu, 1) != write.address || GetUInt16(pdu, 3) != expected)
        throw std::runtime_error("Bad echo");
      CompleteWrite(base::StatusCode{0}, "completed");
      return;
    }
    default:
      throw std::runtime_error("Bad function");
  }
}

// An exception is an answer, so OnFrame ends the request after it and nothing is repeated.
void ModbusSession::HandleException(uint8_t code) {
  ModbusRequest* request = current_;
  logger()->Printf("Exception %02Xh on %s [device=%d start=%u count=%u]", code,
                   FunctionName(function_), request->modbus_device()->unit(), block_start_,
                   block_count_);
  if (IsWriteFunction(function_)) {
    if (request->user_in_flight_) CompleteWrite(base::STATUS_REMOTE_DEVICE_ERROR, "failed");
    return;
  }
  request->modbus_device()->OnBlockFailed(location_, block_start_, block_count_);
}

void ModbusSession::CompleteWrite(base::StatusCode status, const char* outcome) {
  ModbusRequest* request = current_;
  // The write is moved out and popped before the subscriber hears of it, since the subscriber may
  // call back and cancel or queue writes. Callers test user_in_flight_ first, which guarantees
  // that the front is the write that was sent.
  const ModbusWrite write = std::move(request->writes_.front());
  request->writes_.pop_front();
  request->user_in_flight_ = false;
  logger()->Printf("User request %u = %lf %s", write.address, write.value, outcome);
  request->CompleteSubscription(write.id, status);
}

// Settles the session's own state before telling the port, so a call back from there finds no
// request and no running timer.
void ModbusSession::Fail() {
  failed_ = true;
  timer_.Stop();
  current_ = nullptr;
  if (port_ != nullptr) port_->SessionClosed(this);
}

void ModbusSession::DetachLink(DeviceLink* link) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The request in flight is going away: current_ must not outlive it, and its reply will then be
  // dropped as one without a request. The timer, until now the reply's deadline, is started anew
  // so that the next request need not wait for it.
  if (link == current_) {
    current_ = nullptr;
    pdu_.clear();
    frame_.clear();
    if (!failed_ && port_ != nullptr) timer_.Start(0);
  }
  TransportSession::DetachLink(link);
}

}  // namespace devices::modbus
