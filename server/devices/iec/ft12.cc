/*
 * Runs an FT1.2 serial link for IEC telecontrol, as the polling master or as the polled station.
 * The master works from OnTimer: it builds one request into frame_, sends it and keeps it there
 * until OnResponse accepts an answer or the repeats run out. The polled station sends only from
 * OnRequest, so queued ASDUs wait there until they are asked for. A frame count bit that toggles
 * with each new counted request lets both sides tell a new request from a repeated one. A nonzero
 * frame_.length means an outstanding request on the master and an answer held for repetition on
 * the polled station.
 */
#include "server/devices/iec/ft12.h"

#include <algorithm>
#include <cstdarg>
#include <stdexcept>
#include <string>

#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "server/devices/iec/ft12_frame_parser.h"

namespace devices::iec {

namespace {

constexpr uint8_t kCauseInitialized = 4;

// The same four-bit code means different things by direction, so PRM picks the table. Code 9 is a
// status request when PRM is set and "requested data not available" when it is clear.
const char* FunctionName(uint8_t control) {
  const uint8_t function = control & 0x0F;
  if ((control & Ft12Link::kPrm) != 0) {
    switch (function) {
      case 0: return "Reset of remote link";
      case 1: return "Reset of user process";
      case 2: return "SEND/CONF test function for link";
      case 3: return "SEND/CONF user data";
      case 4: return "SEND/NO REPLY user data";
      case 8: return "REQUEST for access demand";
      case 9: return "REQUEST/RESP request status of link";
      case 10: return "REQUEST/RESP request user data class 1";
      case 11: return "REQUEST/RESP request user data class 2";
      default: return "Unknown";
    }
  }
  switch (function) {
    case 0: return "CONFIRM: ACK";
    case 1: return "CONFIRM: NACK";
    case 8: return "RESPOND: user data";
    case 9: return "RESPOND: requested data not available";
    case 11: return "RESPOND: status of link";
    case 15: return "Link service not implemented";
    default: return "Unknown";
  }
}

}  // namespace

Ft12Link::Ft12Link(IecLinkUser* user) : IecLinkLayer(user) {}

Ft12Link::~Ft12Link() = default;

// The first usable address wins, and the first trouble found is the one reported. For {0xFFFF,
// 300, 7} the result is 1: the unset entry becomes 1, 300 is skipped and reported, and 7 differs
// but goes unreported because problem is already filled. An empty list, or one without a usable
// address, also gives 1.
uint8_t Ft12Link::ChooseLinkAddress(const std::vector<uint16_t>& device_addresses,
                                    std::string* problem) {
  constexpr uint16_t kNotSet = 0xFFFF;
  constexpr uint8_t kDefault = 1;
  problem->clear();
  // An int, so that -1 can mean "none yet" without clashing with an address from 0 to 255.
  int chosen = -1;
  for (uint16_t configured : device_addresses) {
    const uint16_t address = configured == kNotSet ? kDefault : configured;
    if (address > 0xFF) {
      if (problem->empty()) {
        *problem = base::StringPrintf("link address %u does not fit an octet: not polled", address);
      }
      continue;
    }
    if (chosen < 0) {
      chosen = address;
    } else if (address != chosen && problem->empty()) {
      *problem = base::StringPrintf(
          "devices at link addresses %d and %u: a multi-drop line, polling %d only", chosen,
          address, chosen);
    }
  }
  return chosen < 0 ? kDefault : static_cast<uint8_t>(chosen);
}

bool Ft12Link::CanSend() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The base offers the queue only for changing; nothing changes here.
  const bool queue_empty = send_queue().size() == UnconfirmedCount();
  // Entries counted as unconfirmed do not block sending, since they wait only for the other side.
  // A master must also have its link reset answered first.
  return queue_empty && (!master() || !reset_needed_);
}

// Nothing is pushed from here: the master takes queue entries in OnTimer, the polled station when
// a request for data comes in.
void Ft12Link::SendPending() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

// Puts both roles back to the start. A master will go through link reset and status request again
// before it polls, and a polled station will take the next counted request as new whatever its
// FCB.
void Ft12Link::Reset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  IecLinkLayer::Reset();
  frame_.length = 0;
  last_function_ = 0;
  last_send_time_ = 0;
  retry_ = {};
  send_count_ = 0;
  reset_needed_ = true;
  fcb_ = false;
  fcb_known_ = false;
  unconfirmed_ = false;
  acd_ = false;
}

void Ft12Link::OnEndOfInitialization(const AsduHeader& header, uint32_t ioa, uint8_t coi) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  IecLinkLayer::OnEndOfInitialization(header, ioa, coi);
  // The mask drops the two flag bits above the six-bit cause, so 0x84 still counts as 4.
  if ((header.cause & 0x3F) != kCauseInitialized) FailLink("bad cot");
}

// Fills frame only from input whose size was checked before the later octets are read. For a
// variable frame, asdu points into data and is not a copy, so it can be used only while the
// caller's buffer lives.
bool Ft12Link::Parse(const uint8_t* data, uint32_t size, Frame* frame) {
  // Noise on a line: a frame of a size its start does not have is dropped
  // like one that fails its checksum, and the line goes on.
  const auto drop = [&](const char* what) {
    Log("%s (%u octets): frame dropped", what, size);
    return false;
  };
  if (size == 0) return drop("empty frame");
  switch (data[0]) {
    case Ft12FrameParser::kSingleCharacter:
      if (size != 1) return drop("bad size");
      frame->single = true;
      return true;
    case Ft12FrameParser::kFixedStart:
      if (size != Ft12FrameParser::kFixedSize) return drop("bad size");
      // Logged ahead of the checksum test, so a frame that is then dropped still shows in the log,
      // perhaps with damaged fields.
      LogFrame("#RX", data[1], data[2]);
      if (const char* fault = Ft12FrameParser::Fault(data, size)) return drop(fault);
      frame->control = data[1];
      frame->address = data[2];
      return true;
    case Ft12FrameParser::kVariableStart: {
      // The length octet is sent twice and both copies must agree. It counts control, address and
      // ASDU, but not the start, length, checksum and end octets.
      if (size < 4 || data[1] != data[2] || data[1] < Ft12FrameParser::kMinVariableLength ||
          size != data[1] + Ft12FrameParser::kVariableOverhead)
        return drop("bad size");
      LogFrame("#RX", data[4], data[5]);
      if (const char* fault = Ft12FrameParser::Fault(data, size)) return drop(fault);
      const uint32_t length = data[1];
      frame->control = data[4];
      frame->address = data[5];
      frame->asdu = data + 6;
      frame->asdu_size = length - 2;
      return true;
    }
    default:
      Log("bad first byte %02Xh: frame dropped", data[0]);
      return false;
  }
}

// PRM tells the direction: a master takes only frames with it clear, or a single character, and a
// polled station only frames with it set.
void Ft12Link::OnReceive(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Frame frame;
  if (!Parse(data, size, &frame)) return;
  if (master()) {
    if (!frame.single && (frame.control & kPrm) != 0) return;  // another master's
    OnResponse(frame);
  } else {
    if (frame.single || (frame.control & kPrm) == 0) return;
    OnRequest(frame);
  }
}

// Judges the answer by last_function_, the request sent last. Response codes share numbers with
// requests, so the request constants serve for both: kResetLink is also ACK, kStatusRequest also
// "no data" and kClass2Request also "status of link".
void Ft12Link::OnResponse(const Frame& frame) {
  if (frame_.length == 0) return;  // nothing asked
  if (!frame.single && frame.address != link_address_) {
    Log("response from link address %d, polling %d: frame dropped", frame.address,
        link_address_);
    return;
  }
  // A single character stands for ACK or "no data", whichever was due.
  uint8_t function = frame.control & 0x0F;
  if (frame.single) {
    const bool confirm = last_function_ == kResetLink || last_function_ == kUserData;
    function = confirm ? kResetLink : kStatusRequest;
  }
  // In a response the FCB position carries ACD, the sign that class 1 data is waiting. OnTimer
  // then asks for class 1 instead of class 2.
  acd_ = !frame.single && (frame.control & kFcb) != 0;
  switch (last_function_) {
    case kResetLink:
      if (function != kResetLink && function != kNack) FailLink("bad response");
      Log("Link reset");
      reset_needed_ = false;
      break;
    case kUserData:
      if (function != kResetLink && function != kNack) FailLink("bad response");
      break;
    case kStatusRequest:
      if (frame.single || function != kClass2Request) FailLink("bad response");
      // The status answer is what opens the channel on a master. Until then OnTimer sends neither
      // commands nor polls.
      if (!channel_open()) {
        set_channel_open(true);
        user()->OnChannelOpened();
      }
      break;
    case kClass1Request:
    case kClass2Request:
      if (function == kRespondUserData) {
        if (frame.asdu_size == 0) FailLink("bad size");
        // Cleared before the calls below, so that no request is outstanding while the user and the
        // decoder run.
        frame_.length = 0;
        user()->OnLinkAddress(frame.address);
        DecodeAsdu(frame.asdu, frame.asdu_size);
        return;
      }
      if (function != kStatusRequest) FailLink("bad response");
      break;
    default:
      FailLink("bad response");
  }
  frame_.length = 0;
  user()->OnLinkAddress(link_address_);
}

void Ft12Link::OnRequest(const Frame& frame) {
  if (frame.address != link_address_) return;  // another station's
  if (!channel_open()) {
    set_channel_open(true);
    user()->OnChannelOpened();
  }
  const uint8_t function = frame.control & 0x0F;
  const bool counted = (frame.control & kFcv) != 0;
  const bool fcb = (frame.control & kFcb) != 0;
  // A counted request with the same FCB as the last counted one is a repeat. After a link reset no
  // bit is known, so the first counted request is new with either value: FCB 1 is taken in, a
  // second FCB 1 is a repeat, and FCB 0 then confirms the answer.
  const bool repetition = counted && fcb_known_ && fcb == fcb_;
  const int64_t now = LinkNowMs();
  LogRepetitions(repetition_log_.TakeDue(now));
  if (counted && !repetition) {
    // The bit toggled: the master had our last response.
    if (fcb_known_) Confirmed();
    fcb_ = fcb;
    fcb_known_ = true;
  }
  user()->OnLinkAddress(frame.address);
  if (repetition) {
    // The master lost our answer: the one it had, whatever went in between
    // (nothing else replaces it); its ASDU is not taken in again.
    Repeated(now);
    if (frame_.length != 0) Transmit(frame_);
    return;
  }
  // A counted request's answer is held for its repetition; any other
  // answer leaves the held one as it is.
  OutFrame* answer = counted ? &frame_ : &reply_;
  // Emptied first, so a counted request that ends without an answer leaves nothing held, and its
  // repetition is met with silence.
  answer->length = 0;
  switch (function) {
    case kResetLink:
      // Nothing is confirmed: what went unconfirmed goes again first.
      if (unconfirmed_) Log("link reset: the last response goes again");
      unconfirmed_ = false;
      fcb_ = false;
      fcb_known_ = false;
      // A reset usually comes uncounted and is answered from reply_, so the held answer has to be
      // dropped here. Otherwise it would outlive the numbering it belongs to.
      frame_.length = 0;
      BuildFixed(kResetLink, answer);
      break;
    case kResetUserProcess:
      // Not a reset of the link: its state, the response not yet confirmed
      // and the changes kept stay as they are.
      BuildFixed(kResetLink, answer);
      break;
    case kTestLink:
      BuildFixed(kNotImplemented, answer);
      break;
    case kUserData:
    case kUserDataNoReply:
      if (frame.asdu_size == 0) {
        Log("user data without an ASDU: frame dropped");
        return;
      }
      DecodeAsdu(frame.asdu, frame.asdu_size);
      if (function == kUserDataNoReply) return;
      BuildFixed(kResetLink, answer);
      break;
    case kStatusRequest:
      if (frame.asdu != nullptr) {
        Log("status request with data: frame dropped");
        return;
      }
      BuildFixed(kClass2Request, answer);
      break;
    case kClass1Request:
    case kClass2Request:
      // An unconfirmed response heads the queue and goes again first. Data
      // goes only in answer to a counted request: an answer to one without
      // FCV has no repetition, and no confirmation tells that it arrived.
      if (counted && !send_queue().empty()) {
        BuildVariable(kRespondUserData, answer);
      } else {
        BuildFixed(kStatusRequest, answer);
      }
      break;
    default:
      return;
  }
  Transmit(*answer);
}

// Returns 0 when the character time is unknown. Otherwise the silence is rounded up to whole
// milliseconds and kept at or above the floor; the product is taken in 64 bits so it cannot
// overflow.
uint32_t Ft12Link::FrameGapMs(std::optional<uint32_t> character_us) {
  if (!character_us) return 0;
  const uint64_t characters_ms = (uint64_t{kFrameGapCharacters} * *character_us + 999) / 1000;
  return static_cast<uint32_t>(std::max<uint64_t>(kFrameGapFloorMs, characters_ms));
}

// The retry time starts once the request has left the line, so its own sending time is added. With
// 1146 us a character, 5 octets take 5730 us, rounded up to 6 ms. latest_ms adds room for the
// longest reply and the gap that ends it.
Ft12Link::ReplyWait Ft12Link::ReplyWaitMs(std::optional<uint32_t> character_us,
                                          uint32_t request_octets) {
  const int64_t retry_ms = kRetrySeconds * 1000LL;
  const uint32_t gap_ms = FrameGapMs(character_us);
  // A gap of 0 means character_us is empty, so it must not be read below. With both limits equal,
  // OnTimer has no span in which to wait for a reply still arriving.
  if (gap_ms == 0) return {retry_ms, retry_ms};
  const auto line_ms = [&](uint32_t octets) {
    return static_cast<int64_t>((uint64_t{octets} * *character_us + 999) / 1000);
  };
  const int64_t due_ms = line_ms(request_octets) + retry_ms;
  return {due_ms, due_ms + line_ms(kLongestFrameOctets) + gap_ms};
}

void Ft12Link::Repeated(int64_t now) {
  if (repetition_log_.Note(now)) Log("Bad FCB. Last message was not received by remote devices");
}

void Ft12Link::LogRepetitions(uint32_t count) {
  if (count != 0) Log("Bad FCB. Repetitions since the last line: %u", count);
}

// Writes out repetitions that were counted but not yet logged, which would otherwise stay
// unreported when the connection ends.
void Ft12Link::OnConnectionEnd() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LogRepetitions(repetition_log_.TakeAll(LinkNowMs()));
}

// Called when a new FCB value shows that the last answer arrived. Does nothing if that answer
// carried no queued ASDU. The buffer is reported before it is freed, because OnDelivered reads it.
void Ft12Link::Confirmed() {
  if (!unconfirmed_) return;
  unconfirmed_ = false;
  AsduBuffer* buffer = send_queue().front();
  send_queue().pop_front();
  if (buffer->change_mark != 0) user()->OnDelivered(*buffer);
  user()->FreeAsdu(buffer);
}

// Setting the address already in use does not disturb the exchange. On a master a new one abandons
// the outstanding request and starts again with a link reset, since FCB and channel state belonged
// to the former station.
void Ft12Link::SetLinkAddress(uint8_t address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (address == link_address_) return;
  link_address_ = address;
  if (!master()) return;
  frame_.length = 0;
  send_count_ = 0;
  reset_needed_ = true;
  fcb_ = false;
  acd_ = false;
  set_channel_open(false);
}

std::optional<int64_t> Ft12Link::NextTimerMs() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!master()) return std::nullopt;
  // With nothing outstanding the next request is due at once; otherwise the timer waits for the
  // retry time.
  if (frame_.length == 0) return 0;
  return retry_.due_ms;
}

void Ft12Link::OnTimer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!master()) return;
  const int64_t now = LinkNowMs();
  if (frame_.length == 0) {
    // The order matters: link reset, then status request, then queued commands, and polling only
    // when none of these is due.
    if (reset_needed_) {
      BuildFixed(kResetLink, &frame_);
    } else if (!channel_open()) {
      BuildFixed(kStatusRequest, &frame_);
    } else if (!send_queue().empty()) {
      BuildVariable(kUserData, &frame_);
    } else {
      BuildFixed(acd_ ? kClass1Request : kClass2Request, &frame_);
    }
    send_count_ = 1;
    SendRequest(now);
    return;
  }
  if (now < retry_.due_ms) return;
  if (now < retry_.latest_ms && user()->ReceivingFrame()) {
    // A reply is arriving: the frame gap decides whether it is whole.
    retry_.due_ms = std::min(now + frame_gap_ms(), retry_.latest_ms);
    return;
  }
  Log("No response during %d sec (Retry %d/%d)",
      static_cast<int>((now - last_send_time_) / 1000), send_count_, kTransmissions);
  // send_count_ includes the first transmission, so kTransmissions is the total number of sends
  // and not the number of repeats.
  if (send_count_ >= kTransmissions) FailLink("No response");
  ++send_count_;
  SendRequest(now);
}

// Sends frame_ as it was built, without going through Control again. A retry therefore keeps its
// FCB, which is how the station knows it for a repeat.
void Ft12Link::SendRequest(int64_t now) {
  last_send_time_ = now;
  const ReplyWait wait = ReplyWaitMs(character_us_, frame_.length);
  retry_ = {now + wait.due_ms, now + wait.latest_ms};
  Transmit(frame_);
}

// Has side effects: it records the function for OnResponse and, on a master, toggles FCB for
// counted requests. Call it once per new frame. A polled station's answers carry the bare function
// code, with the other control bits clear.
uint8_t Ft12Link::Control(uint8_t function) {
  last_function_ = function;
  if (!master()) return function;
  uint8_t control = kPrm | function;
  if (function == kResetLink) fcb_ = false;  // the first counted frame after it has FCB 1
  if (channel_open() && (function == kUserData || function == kClass1Request ||
                         function == kClass2Request)) {
    fcb_ = !fcb_;
    control |= kFcv | (fcb_ ? kFcb : 0);
  }
  return control;
}

void Ft12Link::BuildFixed(uint8_t function, OutFrame* out) {
  uint8_t* frame = out->data;
  out->length = 0;
  frame[0] = Ft12FrameParser::kFixedStart;
  frame[1] = Control(function);
  frame[2] = link_address_;
  frame[3] = Ft12FrameParser::Checksum(frame + 1, 2);
  frame[4] = Ft12FrameParser::kEndByte;
  out->length = Ft12FrameParser::kFixedSize;
}

// Needs a non-empty queue. A 10-octet ASDU gives length octets of 12, a checksum at index 16, an
// end octet at 17 and 18 octets in all. The length must fit one octet, so an ASDU can never exceed
// 253.
void Ft12Link::BuildVariable(uint8_t function, OutFrame* out) {
  uint8_t* frame = out->data;
  out->length = 0;
  AsduBuffer* buffer = send_queue().front();
  const uint32_t size = buffer->length;
  if (size > kMaxAsduSize) FailLink("ASDU too long");  // the queue gives it back
  frame[0] = frame[3] = Ft12FrameParser::kVariableStart;
  frame[1] = frame[2] = static_cast<uint8_t>(size + 2);
  frame[4] = Control(function);
  frame[5] = link_address_;
  std::copy(buffer->data, buffer->data + size, frame + 6);
  if (master()) {
    // Commands of ours: their answers tell whether they arrived.
    send_queue().pop_front();
    user()->FreeAsdu(buffer);
  } else {
    // The buffer stays at the head of the queue until Confirmed removes it, so a link reset before
    // then makes the same ASDU go out again.
    unconfirmed_ = true;
  }
  frame[6 + size] = Ft12FrameParser::Checksum(frame + 4, size + 2);
  frame[7 + size] = Ft12FrameParser::kEndByte;
  out->length = size + 8;
}

void Ft12Link::Transmit(const OutFrame& out) {
  const uint8_t* frame = out.data;
  if (frame[0] == Ft12FrameParser::kFixedStart) {
    LogFrame("$TX", frame[1], frame[2]);
  } else {
    LogFrame("$TX", frame[4], frame[5]);
  }
  user()->SendFrame(frame, out.length);
}

// Both formats take the same arguments, because the two bits share positions: FCV and FCB in a
// request are DFC and ACD in a response.
void Ft12Link::LogFrame(const char* direction, uint8_t control, uint8_t address) {
  const bool primary = (control & kPrm) != 0;
  Log(primary ? "%s: %s [ADDR=%d, FCV=%d, FCB=%d, PRM=%d]"
              : "%s: %s [ADDR=%d, DFC=%d, ACD=%d, PRM=%d]",
      direction, FunctionName(control), address, (control & kFcv) != 0 ? 1 : 0,
      (control & kFcb) != 0 ? 1 : 0, primary ? 1 : 0);
}

}  // namespace devices::iec
