/*
 * Carries one connection's traffic between a transport and a link layer, and passes decoded data
 * units to per-station states. Received octets go through the frame parser to OnFrame, which
 * strips the CRC and enters the layer; the layer calls back with values, commands and requests,
 * and its frames leave through SendFrame. Calls into the layer from frames and the timer go
 * through IntoLayer, which compares the layer's state before and after and tells the states what
 * changed. RequestArm schedules OnPassEnd, where the states work, held frames are written and the
 * timer is armed, in that order. Once closed_ is set, nothing more is scheduled.
 */
#include "server/devices/iec/iec_session.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/base/net/stream_transport.h"
#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "common/model/tvq.h"
#include "server/devices/iec/asdu.h"
#include "server/devices/iec/ft12.h"
#include "server/devices/iec/ft12_frame_parser.h"
#include "server/devices/iec/iec104_frame_parser.h"
#include "server/devices/iec/iec_util.h"

namespace devices::iec {

namespace {

// Buffers kept for reuse beyond this many are released.
constexpr size_t kMaxFreeBuffers = 256;
// The CRC travels behind the frame, low octet first (see SendFrame), and is no part of what the
// link layer sees.
constexpr size_t kCrcSize = 2;
// Room for the longest frame either link layer hands over (an FT1.2 frame
// of 255 octets of user data with its framing; an IEC 104 APDU is shorter)
// and its CRC.
constexpr size_t kMaxFrameSize = 512;

// Serves the log line of OnMonitorValue only: a type without a case here still has its value
// stored and is merely logged as UNKNOWN.
const char* TypeName(uint8_t type) {
  switch (type) {
    case M_SP_NA_1: return "M_SP_NA_1";
    case M_SP_TA_1: return "M_SP_TA_1";
    case M_ME_NA_1: return "M_ME_NA_1";
    case M_ME_NB_1: return "M_ME_NB_1";
    case M_ME_TB_1: return "M_ME_TB_1";
    case M_ME_NC_1: return "M_ME_NC_1";
    case M_IT_NA_1: return "M_IT_NA_1";
    case M_SP_TB_1: return "M_SP_TB_1";
    case M_ME_TD_1: return "M_ME_TD_1";
    case M_ME_TE_1: return "M_ME_TE_1";
    case M_ME_TF_1: return "M_ME_TF_1";
    case M_IT_TB_1: return "M_IT_TB_1";
    default: return "UNKNOWN";
  }
}

// A request of the upstream master's kind reached a controlling station.
constexpr uint8_t kRefusedCause = kCauseNegative | kCauseUnknownCause;
// No station has the common address.
constexpr uint8_t kUnknownAddressCause = kCauseNegative | kCauseUnknownCommonAddress;

}  // namespace

// The two pointers repeat what DeviceLink gets, with their concrete types, so that the accessors
// need no cast.
IecStationState::IecStationState(IecStation* station, IecSession* session)
    : DeviceLink(station, session), station_(station), iec_session_(session) {}

// The link layer is made before Bind because OnFrame uses link_layer_ without a check. The weak
// pointer lets the destructor find out whether the link still exists.
IecSession::IecSession(IecLink* link, std::unique_ptr<base::Transport> transport)
    : TransportSession(link), link_(link), link_alive_(link->weak_factory_.GetWeakPtr()) {
  const IecLinkSettings& settings = link->settings();
  link_layer_ = link->CreateLinkLayer(this);
  std::unique_ptr<base::FrameParser> parser;
  if (settings.ft12) {
    parser = std::make_unique<Ft12FrameParser>(
        Ft12FrameParser::Settings{CrcTrailerFor(settings.crc), settings.master});
  } else {
    parser = std::make_unique<Iec104FrameParser>(CrcTrailerFor(settings.crc));
  }
  parser->set_logger(logger());
  Bind(std::move(parser), std::move(transport));
  // The parameter was moved into Bind, so this-> is needed to reach the session's accessor instead
  // of the empty pointer. A transport that is not a stream gives null here and gets no read limit,
  // timeout or gap.
  if (auto* stream = dynamic_cast<base::StreamTransportAdapter*>(this->transport())) {
    stream->set_read_limit(kReadLimit);
    if (!settings.ft12) {
      // TCP loses no octets: a bad one is a broken or hostile peer, not
      // line noise.
      stream->framer()->set_resync(false);
      // t1 is converted from seconds to milliseconds, with at least one second: 15 gives 15000,
      // and 0 or a negative setting gives 1000.
      stream->set_frame_timeout(static_cast<uint32_t>(std::max(settings.t1, 1)) * 1000u);
    } else {
      // A line carries noise: a start octet that no frame follows must not
      // hold the frames after it. A stream that loses nothing has no gap.
      // The link's timing is the line's own.
      const std::optional<uint32_t> character_us = stream->CharacterMicroseconds();
      // The layer and the stream get the same character time, so the timing of the link and the
      // gap that drops a broken frame are derived from one figure.
      if (auto* ft12 = dynamic_cast<Ft12Link*>(link_layer_.get()))
        ft12->set_character_us(character_us);
      stream->set_frame_gap(Ft12Link::FrameGapMs(character_us));
    }
  }
  link->AddSession(this);
  // An anonymous link starts without states; GetState makes one when a data unit first names a
  // station of the link.
  if (!settings.anonymous) {
    for (const auto& [address, station] : link->stations()) GetState(address);
  }
  // Gets the first due time armed at the end of this pass; otherwise a connection on which no
  // frame comes or goes would have no timer running.
  RequestArm();
}

IecSession::~IecSession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Set first, so that a RequestArm reached while the states and the layer are torn down does not
  // schedule work for a session that is going away.
  closed_ = true;
  timer_.Stop();
  // The states go while the layer and the link are whole.
  while (!links().empty()) delete links().begin()->second;
  link_layer_.reset();  // gives its buffers back to the free list
  free_buffers_.clear();
  // The link may be gone before its session; link_ is then dangling and must not be touched.
  if (link_alive_) link_->RemoveSession(this);
}

// With a lone station 5, address 0 finds the state of station 5; with stations 5 and 7 it finds
// nothing, unless one is configured with 0. The address asked for can therefore differ from the
// station's own, which is why the handlers correct the header before passing it on.
IecStationState* IecSession::FindState(uint32_t common_address) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Every link of an IEC session is a station state (GetState makes them).
  if (common_address == 0 && links().size() == 1)
    return static_cast<IecStationState*>(links().begin()->second);
  for (const auto& [device, link] : links()) {
    auto* state = static_cast<IecStationState*>(link);
    if (state->station()->common_address() == common_address) return state;
  }
  return nullptr;
}

// This may add an entry to links(), so it must not be called from a loop over links(). The callers
// loop over the link's stations instead.
IecStationState* IecSession::GetState(uint32_t common_address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (IecStationState* state = FindState(common_address)) return state;
  IecStation* station = link_->FindStation(common_address);
  if (station == nullptr) return nullptr;
  // The state registers itself as a link of this session, which owns it.
  return station->CreateState(this).release();
}

IecStationState* IecSession::StateOrLog(uint32_t common_address) {
  IecStationState* state = GetState(common_address);
  if (state == nullptr)
    logger()->Printf("unknown device address %d", static_cast<int>(common_address));
  return state;
}

IecStationState* IecSession::StateFor(const AsduHeader& header) {
  // A read is recognised by its type, since its cause is neither activation nor deactivation. The
  // cause is compared whole: with a flag bit such as P/N set, it does not count as a request here.
  const bool request = header.cause == kCauseActivation ||
                       header.cause == kCauseDeactivation || header.type == C_RD_NA_1;
  if (request && header.common_address == 0) {
    logger()->Printf("unknown device address %d", 0);
    return nullptr;
  }
  return StateOrLog(header.common_address);
}

// Returns a copy of the list, so that a state made during a callback does not disturb the caller's
// loop. The pointers are not owned and hold only as long as the states do.
std::vector<IecStationState*> IecSession::states() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<IecStationState*> result;
  for (const auto& [device, link] : links()) result.push_back(static_cast<IecStationState*>(link));
  return result;
}

void IecSession::Log(uint32_t device_address, std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looks the state up without making one, so that logging has no effect on which stations have a
  // state.
  if (IecStationState* state = FindState(device_address)) {
    state->logger()->WriteLine(text);
    return;
  }
  const std::string line = base::StringPrintf("[dev:%u] ", device_address) + std::string(text);
  logger()->WriteLine(line);
}

void IecSession::OnShut() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  link_layer_->OnConnectionEnd();
  for (IecStationState* state : states()) state->LeaveService();
}

// The first octet of an ASDU is its type identification. Together with the change mark it tells
// the state which changes, and up to where, the master has had.
void IecSession::OnDelivered(const AsduBuffer& buffer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (IecStationState* state = FindState(link_layer_->CommonAddressOf(buffer)))
    state->OnChangesDelivered(buffer.data[0], buffer.change_mark);
}

bool IecSession::IsIdle() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A master that has started the data transfer may only listen: it is
  // served, not idle.
  return !link_layer_->channel_open() && link_layer_->asdus_received() == 0;
}

void IecSession::Fail(const char* what, const char* text) {
  logger()->Printf("%s - %s", what, text);
  // What the pass made before the failure still goes, as it would have
  // gone at once outside a pass.
  try {
    SendHeld();
  } catch (const std::exception&) {
  }
  // Set only after the held frames were tried. SessionClosed comes last, yet the object must
  // survive the call: when SendFrame fails inside a call into the layer, control returns through
  // the layer to IntoLayer, which still reads closed_.
  closed_ = true;
  timer_.Stop();
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (loop != nullptr) loop->CancelPassEnd(this);
  link_->SessionClosed(this);
}

// Without a current message loop nothing is scheduled, and the timer stays as it was.
void IecSession::RequestArm() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // While the pass ends here, the timer is armed after the states' work.
  if (closed_ || ending_pass_) return;
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (loop != nullptr) loop->RunAtPassEnd(this);
}

void IecSession::OnPassEnd() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // While this is set, SendFrame holds the frames the states make and RequestArm does nothing, so
  // the work of all states ends in the single SendHeld below. It is cleared before the check of
  // closed_, because a failed send may have ended the session meanwhile.
  ending_pass_ = true;
  for (IecStationState* state : states()) state->OnSessionPassEnd();
  ending_pass_ = false;
  if (closed_) return;
  if (has_held()) {
    try {
      SendHeld();
    } catch (const std::exception& e) {
      Fail("error on message sending", e.what());
      return;
    }
  }
  if (link_address_changed_) {
    // Cleared before the call, so that a new request made while the address is applied is kept for
    // a later pass end.
    link_address_changed_ = false;
    ApplyLinkAddress();
  }
  // Comes last because the frames sent and a new link address can move the layer's next due time.
  ArmTimer();
}

void IecSession::ArmTimer() {
  if (closed_) return;
  const std::optional<int64_t> due = link_layer_->NextTimerMs();
  // No due time means the layer waits for nothing, so a timer left from earlier must not fire.
  if (!due) {
    timer_.Stop();
    return;
  }
  const int64_t now = base::Ticks::Now().nanoseconds / 1'000'000;
  // Both times are milliseconds of the same tick clock. Due at 65000 with now at 50000 gives
  // 15000; due at 49990 gives -10, which becomes 0 and fires without further wait. The upper bound
  // keeps the cast from wrapping.
  const int64_t delay = std::clamp<int64_t>(*due - now, 0, UINT32_MAX);
  // A timer already due at that moment stays as it is.
  timer_.Start(static_cast<uint32_t>(delay));
}

// Only the net change across the call counts. If the window was full and an acknowledgement opened
// it, the states are woken; if it was open before, they are not. The new transfer state is
// !transfer, because the two values differ there, and the states learn it before they are woken to
// send. An exception skips all of this and is left to the caller, which ends the session.
template <typename Call>
void IecSession::IntoLayer(Call&& call) {
  const bool could_send = link_layer_->channel_open() && link_layer_->CanSend();
  const bool transfer = link_layer_->data_transfer();
  call();
  if (!closed_ && link_layer_->data_transfer() != transfer) {
    for (IecStationState* state : states()) state->OnDataTransfer(!transfer);
  }
  if (!could_send && !closed_ && link_layer_->channel_open() && link_layer_->CanSend()) {
    for (IecStationState* state : states()) state->Wake();
  }
  RequestArm();
}

void IecSession::OnTimer() {
  try {
    // The layer handles what is due; the next due time is armed at the end of the pass through the
    // RequestArm in IntoLayer.
    IntoLayer([this] { link_layer_->OnTimer(); });
  } catch (const std::exception& e) {
    Fail("error on execution", e.what());
  }
}

void IecSession::ChooseLinkAddress() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // At the end of the pass: a station that is initialised again leaves the
  // link and enters it anew, which must not restart the polling twice.
  link_address_changed_ = true;
  RequestArm();
}

// Does nothing on an IEC 104 link, whose layer is not an Ft12Link. An unchanged address returns
// early, so that polling is not restarted needlessly; the problem text is logged only together
// with a change.
void IecSession::ApplyLinkAddress() {
  auto* ft12 = dynamic_cast<Ft12Link*>(link_layer_.get());
  if (ft12 == nullptr) return;
  std::string problem;
  const uint8_t address = link_->ChooseLinkAddress(&problem);
  if (address == ft12->link_address()) return;
  logger()->Printf("polling link address %u", address);
  if (!problem.empty()) logger()->Write(problem.c_str());
  ft12->SetLinkAddress(address);
}

void IecSession::OnFrame(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (link_->settings().crc) {
    if (size < kCrcSize) {
      logger()->Write("message too short");
      return;
    }
    // From here size counts the frame without its trailer, and the CRC helpers find the trailer
    // right behind it. Of 10 octets received, the CRC covers 0 to 7 and the trailer is 8 and 9.
    // The link layer must get the reduced size too.
    size -= kCrcSize;
    if (!CrcTrailerHolds(data, size)) {
      logger()->Printf("bad crc [actual=%04Xh computed=%04Xh]", CrcTrailerOf(data, size),
                       Crc16Modbus(data, size));
      return;
    }
  }
  try {
    IntoLayer([&] { link_layer_->OnReceive(data, size); });
    // Checked after the frame was processed, so that ASDUs it acknowledged no longer count. A
    // queue of exactly 512 passes and 513 ends the connection through the catch below.
    if (link_layer_->send_queue().size() > kMaxQueuedAsdus)
      throw std::runtime_error("answers are not acknowledged");
  } catch (const std::exception& e) {
    Fail("error on message processing", e.what());
  }
}

// A failure ends the session here and is not thrown on to the link layer, so the code that made
// the frame goes on running; closed_ shows afterwards what happened.
void IecSession::SendFrame(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  try {
    // The frame may start a timeout (t1) or end one (t2, t3). Within a pass
    // the frames are held and leave together at its end, where the timer is
    // armed; outside one each goes at once.
    RequestArm();
    const base::IoMessageLoop* loop = base::IoMessageLoop::Current();
    // Must come after RequestArm, which makes the pass end pending for this very frame; tested
    // earlier, the first frame of a pass could leave on its own. ending_pass_ covers frames made
    // in OnPassEnd, where RequestArm returns at once.
    const bool hold =
        loop != nullptr && loop->in_pass() && (IsPassEndPending() || ending_pass_);
    uint8_t framed[kMaxFrameSize];
    if (link_->settings().crc) {
      // Only the CRC path copies the frame into the fixed buffer, so only this path needs the
      // limit: up to 510 octets and the 2 of the trailer fit.
      if (size + kCrcSize > sizeof framed) throw std::runtime_error("frame too long");
      std::memcpy(framed, data, size);
      const uint16_t crc = Crc16Modbus(data, size);
      // Low octet first: a CRC of 1234h is sent as 34h, 12h.
      framed[size] = static_cast<uint8_t>(crc & 0xFF);
      framed[size + 1] = static_cast<uint8_t>(crc >> 8);
      data = framed;
      size += kCrcSize;
    }
    if (hold) {
      Hold(data, size);
    } else {
      Send(data, size);
    }
  } catch (const std::exception& e) {
    Fail("error on message sending", e.what());
  }
}

// A transport that is not a stream never reports a partly received frame.
bool IecSession::ReceivingFrame() const {
  const auto* stream = dynamic_cast<const base::StreamTransportAdapter*>(transport());
  return stream != nullptr && stream->pending_bytes() != 0;
}

// The caller owns the buffer until it hands it to FreeAsdu. A reused buffer has its counters and
// change mark reset, but its data octets are still those of the previous use.
AsduBuffer* IecSession::AllocAsdu() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (free_buffers_.empty()) return new AsduBuffer;
  AsduBuffer* buffer = free_buffers_.back().release();
  free_buffers_.pop_back();
  return buffer;
}

// Takes ownership at once, so a buffer that finds the list full is deleted on return. The buffer
// must not be null.
void IecSession::FreeAsdu(AsduBuffer* buffer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<AsduBuffer> owned(buffer);
  if (free_buffers_.size() >= kMaxFreeBuffers) return;
  owned->length = 0;
  owned->position = 0;
  owned->repeat_count = 0;
  // A mark left behind would make OnDelivered report old changes for whatever ASDU uses the buffer
  // next.
  owned->change_mark = 0;
  free_buffers_.push_back(std::move(owned));
}

void IecSession::OnMonitorValue(const AsduHeader& header, const InfoObject& object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  IecStationState* state = StateOrLog(header.common_address);
  if (state == nullptr) return;
  IecStation* station = state->station();
  // The lowest quality bit is masked in the log only, since in a single-point octet it is the
  // value itself. The quality stored below is judged from the whole object.
  state->logger()->Printf("%s - dev: %d; addr: %lu; time: %s; val: %s; qual: %02Xh",
                          TypeName(header.type), static_cast<int>(header.common_address),
                          static_cast<unsigned long>(object.ioa),
                          TimeTagText(object.time).c_str(), ValueText(object).c_str(),
                          static_cast<unsigned>(object.quality & 0xFE));
  DeviceValue value;
  value.time = TimeTagToFileTime(object.time);
  value.value = ValueAsNumber(object);
  value.quality = IsGoodQuality(object) ? 0 : model::QUALITY_BAD;
  // Added to the quality, not put in its place: a bad value sent spontaneously carries both flags.
  if (header.cause == kCauseSporadic) value.quality |= model::QUALITY_SPORADIC;
  // A station that reports only on change (MODE 2) is online while values come,
  // also again after a data time-out.
  if (link_->settings().mode == 2) station->RestartDataTimer();
  station->SetPointValue(object.ioa, value);
}

uint8_t IecSession::OnWrite(const AsduHeader& header, const InfoObject& object, bool select) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  IecStationState* state = StateFor(header);
  if (state == nullptr) return kUnknownAddressCause;
  state->logger()->Printf("Write [cot=%s device_address=%d addr=%d value=%s phase=%s]",
                          CauseText(header.cause), static_cast<int>(header.common_address),
                          static_cast<int>(object.ioa), ValueText(object).c_str(),
                          select ? "SELECT" : "EXECUTE");
  // An answer may arrive with address 0 from a lone station. If that is station 5, the state gets
  // a header with 5, while the log line above shows the 0 that was received.
  AsduHeader own = header;
  own.common_address = state->station()->common_address();
  // These two causes are requests and go to a controlled station only. Any other cause is taken as
  // the answer to a command of our own, and the 0 returned for it asks for no reply.
  if (header.cause == kCauseActivation || header.cause == kCauseDeactivation) {
    if (link_->master()) {
      state->logger()->Write("command refused: the link is a controlling station");
      return kRefusedCause;
    }
    return header.cause == kCauseActivation ? state->OnSlaveWrite(own, object, select)
                                            : state->OnSlaveWriteCancel(own, object);
  }
  state->OnMasterWriteAnswer(own, object, select);
  return 0;
}

// For stations 5 and 7, a broadcast activation calls `answer` twice, sends the nonzero causes
// under 5 and 7, and returns 0, so that no reply goes out under the broadcast address itself. Only
// an activation is spread like this; other causes take the ordinary lookup.
template <typename Answer, typename Reply>
uint8_t IecSession::ToStations(const AsduHeader& header, Answer&& answer, Reply&& reply) {
  const bool broadcast = header.cause == kCauseActivation &&
                         header.common_address == link_layer_->sizes().BroadcastAddress();
  if (!broadcast) {
    IecStationState* state = StateFor(header);
    return state != nullptr ? answer(state) : kUnknownAddressCause;
  }
  // The addresses are copied first, so that an answer that changes the link's stations does not
  // break the loop. A station that has gone by its turn has no state and is skipped.
  std::vector<uint16_t> addresses;
  for (const auto& [address, station] : link_->stations()) addresses.push_back(address);
  if (addresses.empty()) {
    logger()->Printf("unknown device address %d", static_cast<int>(header.common_address));
    return kUnknownAddressCause;
  }
  for (uint16_t address : addresses) {
    IecStationState* state = GetState(address);
    if (state == nullptr) continue;
    const uint8_t cause = answer(state);
    if (cause != 0) reply(state->station()->common_address(), cause);
  }
  return 0;  // each station has answered with its own address
}

uint8_t IecSession::OnClockSync(const AsduHeader& header, const TimeTag& time) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (header.cause == kCauseActivation && !link_->master() && !TimeTagFieldsValid(time)) {
    // Refused as it came, to whichever address: no station takes it.
    Log(header.common_address,
        base::StringPrintf("clock synchronization refused: no such time %s",
                           TimeTagText(time).c_str()));
    return kCauseNegative | kCauseActivationConfirm;
  }
  // The lambdas capture by reference, which holds because ToStations runs them before it returns
  // and does not keep them.
  return ToStations(
      header, [&](IecStationState* state) { return ClockSync(state, header, time); },
      [&](uint32_t address, uint8_t cause) { link_layer_->SendClockSync(address, time, cause); });
}

uint8_t IecSession::ClockSync(IecStationState* state, const AsduHeader& header,
                              const TimeTag& time) {
  state->logger()->Printf("clock synchronization  [cot=%s device_address=%d time=%s]",
                          CauseText(header.cause), static_cast<int>(header.common_address),
                          TimeTagText(time).c_str());
  AsduHeader own = header;
  own.common_address = state->station()->common_address();
  if (header.cause == kCauseActivation) {
    if (link_->master()) {
      state->logger()->Write("clock synchronization refused: the link is a controlling station");
      return kRefusedCause;
    }
    return kCauseActivationConfirm;  // the system's clock is not changed
  }
  // The mask drops the flag bits, so a negative confirmation reaches the state as well; `own`
  // still has the full cause, from which the state can tell the two apart.
  if ((header.cause & kCauseMask) == kCauseActivationConfirm) state->OnClockAnswer(own);
  return 0;
}

uint8_t IecSession::OnInterrogation(const AsduHeader& header, uint8_t group) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ToStations(
      header, [&](IecStationState* state) { return Interrogation(state, header, group); },
      [&](uint32_t address, uint8_t cause) {
        link_layer_->SendInterrogation(address, group, cause);
      });
}

uint8_t IecSession::Interrogation(IecStationState* state, const AsduHeader& header,
                                  uint8_t group) {
  state->logger()->Printf("interrogation [cot=%s device_address=%d group=%d]",
                          CauseText(header.cause), static_cast<int>(header.common_address),
                          static_cast<int>(group));
  AsduHeader own = header;
  own.common_address = state->station()->common_address();
  if (header.cause == kCauseActivation || header.cause == kCauseDeactivation) {
    if (link_->master()) {
      state->logger()->Write("interrogation refused: the link is a controlling station");
      return kRefusedCause;
    }
    return header.cause == kCauseActivation ? state->OnSlaveInterrogation(group)
                                            : state->OnSlaveInterrogationStop(group);
  }
  // Masked for the same reason as in ClockSync: a confirmation or termination counts with or
  // without P/N. Other causes are logged above and otherwise ignored.
  const uint8_t cause = header.cause & kCauseMask;
  if (cause == kCauseActivationConfirm || cause == kCauseActivationTermination)
    state->OnInterrogationAnswer(own, group);
  return 0;
}

uint8_t IecSession::OnRead(const AsduHeader& header, uint32_t ioa) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  IecStationState* state = StateFor(header);
  // The address is judged before the role, so a read for an unknown station is answered with the
  // unknown address even on a controlling station's link.
  if (state == nullptr) return kUnknownAddressCause;
  state->logger()->Printf("read [device_address=%d addr=%u]",
                          static_cast<int>(header.common_address), ioa);
  if (link_->master()) {
    state->logger()->Write("read refused: the link is a controlling station");
    return kRefusedCause;
  }
  return state->OnSlaveRead(ioa);
}

// For a single address the state is only looked up, because OnResetProcess has already made it by
// the time of the confirmation. For the broadcast address, stations that have no state yet get
// one.
std::vector<IecStationState*> IecSession::ResetStates(const AsduHeader& header) {
  std::vector<IecStationState*> reset;
  if (header.common_address == link_layer_->sizes().BroadcastAddress()) {
    for (const auto& [address, station] : link_->stations()) {
      if (IecStationState* state = GetState(address)) reset.push_back(state);
    }
  } else if (IecStationState* state = FindState(header.common_address)) {
    reset.push_back(state);
  }
  return reset;
}

uint8_t IecSession::OnResetProcess(const AsduHeader& header) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<IecStationState*> reset;
  if (header.common_address == link_layer_->sizes().BroadcastAddress()) {
    reset = ResetStates(header);
    if (reset.empty()) logger()->Write("reset process: the link has no station");
  } else if (IecStationState* state = StateFor(header)) {
    reset.push_back(state);
  }
  // The states are gathered before anything is cleared, so a reset for an unknown address leaves
  // the queues as they were.
  if (reset.empty()) return kUnknownAddressCause;
  for (IecStationState* state : reset) {
    state->logger()->Printf("reset process [device_address=%d]",
                            static_cast<int>(header.common_address));
    // The queues are emptied before the confirming cause is returned, so no old change follows the
    // confirmation. The states end a cut interrogation later, in OnResetConfirmed.
    state->ClearQueues();
  }
  return kCauseActivationConfirm;
}

void IecSession::OnResetProcessConfirmed(const AsduHeader& header) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (IecStationState* state : ResetStates(header)) state->OnResetConfirmed();
}

void IecSession::OnChannelOpened() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger()->Write("channel opened");
  const IecLinkSettings& settings = link_->settings();
  if (!settings.anonymous) {
    if (settings.mode == 0) {
      // GetState returns the states that exist already, so this only adds those missing since the
      // session was made.
      for (const auto& [address, station] : link_->stations()) GetState(address);
    }
    return;
  }
  // Interrogating is the controlling station's part.
  if (!settings.master) return;
  // An anonymous link has not made states for its stations in advance, so it asks all of them at
  // once with group 0. The values that come back make the states through StateOrLog.
  link_layer_->SendInterrogation(link_layer_->sizes().BroadcastAddress(), 0, kCauseActivation);
}

void IecSession::OnLinkAddress(uint32_t link_address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The loop does not stop at the first match, because several stations may share one link
  // address.
  for (const auto& [address, station] : link_->stations()) {
    if (station->link_address() == link_address) GetState(address);
  }
}

}  // namespace devices::iec
