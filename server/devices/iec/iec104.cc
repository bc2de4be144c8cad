/*
 * Runs one IEC 60870-5-104 connection: it checks and sorts incoming frames, numbers outgoing ones,
 * and keeps the acknowledgement windows and timers. OnReceive passes each frame on by its control
 * octets; I-frames go through Acknowledge, then TakeIn for decoding, or wait in early_queue_ when
 * they arrive ahead of their turn. The first sent_count_ entries of send_queue() are in flight and
 * the rest wait, so SendPending, Acknowledge and OnTimer must agree on that count. NextTimerMs
 * tells when OnTimer next has work, and its conditions have to match those there. Protocol
 * violations and timeouts end in FailLink, and Reset returns the state to that of a new
 * connection.
 */
#include "server/devices/iec/iec104.h"

#include <algorithm>
#include <cstdarg>
#include <stdexcept>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "server/devices/log_line.h"

namespace devices::iec {

namespace {

constexpr uint8_t kStartByte = 0x68;
// Control octets of the U-frames.
constexpr uint8_t kStartAct = 0x07;
constexpr uint8_t kStartCon = 0x0B;
constexpr uint8_t kStopCon = 0x23;
constexpr uint8_t kTestAct = 0x43;
constexpr uint8_t kTestCon = 0x83;
// Bits of the first control octet of a U-frame.
constexpr uint8_t kStartActBit = 0x04;
// kStartCon, 0x0B, is this bit plus 0x03, the two low bits that mark a U-frame.
constexpr uint8_t kStartConBit = 0x08;
constexpr uint8_t kStopActBit = 0x10;
constexpr uint8_t kTestActBit = 0x40;
constexpr uint8_t kTestConBit = 0x80;

// Below this a difference of sequence numbers counts as behind (old), at
// or above it as ahead.
constexpr uint16_t kHalfSequence = 16383;

// The sum is computed as int, so 32767 + 1 gives 32768 and wraps to 0.
uint16_t Next(uint16_t sequence) { return (sequence + 1) % Iec104::kSequenceModulo; }

// b - a, modulo 32768.
uint16_t Distance(uint16_t a, uint16_t b) {
  // Adding the modulus keeps the dividend positive when b has wrapped: from 32766 to 1 it is 1 -
  // 32766 + 32768 = 3.
  return static_cast<uint16_t>((b - a + Iec104::kSequenceModulo) % Iec104::kSequenceModulo);
}

// A sequence number as it travels: shifted left by one, low octet first.
void StoreSequence(uint8_t* at, uint16_t sequence) {
  // The shift leaves bit 0 clear, which in the first control octet marks an I-frame. Sequence 300
  // becomes 600, 0x0258, and travels as 0x58 0x02.
  base::StoreLE16(at, static_cast<uint16_t>(sequence << 1));
}

uint16_t LoadSequence(const uint8_t* at) { return base::LoadLE16(at) >> 1; }

}  // namespace

Iec104::Iec104(IecLinkUser* user) : IecLinkLayer(user) {}

// Frames kept early are owned here until they are taken in, so those still waiting go back to the
// user.
Iec104::~Iec104() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (AsduBuffer* buffer : early_queue_) user()->FreeAsdu(buffer);
}

// At least 1, since with 0 CanSend would never be true.
void Iec104::set_k(int k) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  k_ = std::clamp(k, 1, kMaxWindow);
}
// At least 1, since with 0 OnTimer would find an acknowledgement due on every call, even with
// nothing received.
void Iec104::set_w(int w) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  w_ = std::clamp(w, 1, kMaxWindow);
}

void Iec104::SetSequencesForTesting(uint16_t send, uint16_t receive) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Both are set alike because nothing is in flight: their distance has to equal sent_count_.
  send_sequence_ = acknowledged_sequence_ = send % kSequenceModulo;
  receive_sequence_ = receive % kSequenceModulo;
}

// Limits only new I-frames; S- and U-frames go regardless. With k_ at 12, the thirteenth frame
// waits until an acknowledgement arrives.
bool Iec104::CanSend() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return started() && !stop_pending() && sent_count_ < k_;
}

void Iec104::Reset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  IecLinkLayer::Reset();
  while (!early_queue_.empty()) {
    AsduBuffer* buffer = early_queue_.front();
    early_queue_.pop_front();
    user()->FreeAsdu(buffer);
  }
  start_sent_time_ = 0;
  first_unacknowledged_time_ = 0;
  last_activity_.reset();
  test_sent_time_ = 0;
  sent_count_ = 0;
  receive_count_ = 0;
  // Both directions count from 0 again on a new connection; a number left over would look like a
  // gap or a bad acknowledgement.
  receive_sequence_ = 0;
  send_sequence_ = 0;
  acknowledged_sequence_ = 0;
  flags_ = 0;
  u_frame_count_ = 0;
  u_window_start_ = 0;
  last_repeat_start_con_.reset();
  last_repeat_stop_con_.reset();
  last_test_con_.reset();
}

void Iec104::OnReceive(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Received data puts off the t3 test, whatever kind of frame it turns out to be.
  last_activity_ = LinkNowMs();
  // Each check guards the reads after it, so the order matters and FailLink must not return.
  if (size == 0) FailLink("read error");
  if (data[0] != kStartByte) FailLink("bad start byte");
  if (size == 1) FailLink("read error");
  // The length octet leaves out itself and the start byte: a frame of 16 octets carries 14. The
  // octets 0x68 0x00 pass this check, as 2 == 0 + 2, and are stopped by the kApciSize check below.
  if (size != data[1] + 2u || data[1] > kMaxAsduSize + 4) FailLink("bad message size");
  if (size < kApciSize) FailLink("read error");

  const uint8_t control = data[2];
  // Bit 0 clear means an I-frame; low bits 01 mean an S-frame and 11 a U-frame.
  if ((control & 0x01) == 0) {
    OnIFrame(data, size);
  } else if ((control & 0x02) == 0) {
    OnSFrame(LoadSequence(data + 4));
  } else {
    OnUFrame(control);
  }
}

void Iec104::OnSFrame(uint16_t receive_number) {
  LogText(LogLine().Add("OnMessageReceived ack=").Decimal(int{receive_number}).view());
  Acknowledge(receive_number);
}

// With t2_ at 0 the window would be empty: each U-frame would start a new count and every repeat
// would be answered.
int64_t Iec104::AnswerWindowMs() const { return std::max(t2_, 1) * 1000LL; }

void Iec104::CountUFrame(int64_t now) {
  // The window starts with the first counted frame and does not slide. With t2_ at 10, one opened
  // at 1000 ms takes frames up to 10999 ms, and a frame at 11000 ms opens the next.
  if (u_frame_count_ == 0 || now - u_window_start_ >= AnswerWindowMs()) {
    u_window_start_ = now;
    u_frame_count_ = 0;
  }
  if (++u_frame_count_ > kMaxUFramesPerWindow) {
    Log("U-frame flood: more than %d U-frames within %d seconds", kMaxUFramesPerWindow,
        static_cast<int>(AnswerWindowMs() / 1000));
    FailLink("U-frame flood");
  }
}

void Iec104::OnUFrame(uint8_t control) {
  const int64_t now = LinkNowMs();
  // Only what changes nothing counts towards the flood: starts and stops
  // of a redundancy pair switching at its own pace never end the link.
  const bool changes = ((control & kTestConBit) != 0 && test_pending()) ||
                       ((control & kStartConBit) != 0 && start_pending()) ||
                       ((control & kStartActBit) != 0 && (!started() || stop_pending())) ||
                       ((control & kStopActBit) != 0 && started() && !stop_pending());
  // A lone test request, 0x43, alters no state and therefore counts, even when it is answered.
  if (!changes) CountUFrame(now);
  // Answers that change nothing go once per window; the optional holds
  // when the last one went.
  auto may_answer = [&](std::optional<int64_t>* last) {
    // A refusal leaves the time alone, so the window runs from the last answer and not from the
    // last request. With t2_ at 10 and an answer at 5000 ms, a repeat at 12000 ms is refused and
    // one at 15000 ms is answered.
    if (*last && now - **last < AnswerWindowMs()) return false;
    *last = now;
    return true;
  };
  // The bits are tested one after another, without else, so an octet with several set has each
  // handled in this order. A confirmation nobody waits for has no effect here.
  if ((control & kTestConBit) != 0 && test_pending()) {
    Log("test confirmed");
    flags_ &= ~kTestPending;
  }
  if ((control & kStartConBit) != 0 && start_pending()) {
    Log("start confirmed");
    flags_ &= ~kStartPending;
    Started();
  }
  if ((control & kStartActBit) != 0) {
    if (!started()) {
      Log("start");
      Started();
      // The first answer opens the window too, so a duplicate start right behind it gets no second
      // confirmation.
      last_repeat_start_con_ = now;
      SendUFrame(kStartCon);
    } else if (stop_pending()) {
      // The master takes its stop back before it was confirmed.
      Log("start (stop withdrawn)");
      flags_ &= ~kStopPending;
      last_repeat_start_con_ = now;
      SendUFrame(kStartCon);
      // CanSend was false while the stop was pending, so ASDUs may have piled up in the queue.
      SendPending();
    } else if (may_answer(&last_repeat_start_con_)) {
      Log("start (already started)");
      SendUFrame(kStartCon);
    } else {
      Log("repeated start ignored");
    }
  }
  if ((control & kStopActBit) != 0) {
    if (started() && !stop_pending() && sent_count_ > 0) {
      // Confirmed once the peer has acknowledged every I-frame sent.
      Log("stop: waiting for %d I-frames to be acknowledged", sent_count_);
      // From here CanSend is false, so sent_count_ can only fall; Acknowledge calls Stopped once
      // it reaches 0.
      flags_ |= kStopPending;
    } else if (started() && !stop_pending()) {
      Log("stop");
      Stopped(now);
    } else if (stop_pending()) {
      Log("repeated stop ignored (waiting for acknowledgements)");
    } else if (may_answer(&last_repeat_stop_con_)) {
      Log("stop (already stopped)");
      SendUFrame(kStopCon);
    } else {
      Log("repeated stop ignored");
    }
  }
  if ((control & kTestActBit) != 0) {
    if (may_answer(&last_test_con_)) {
      Log("test request");
      SendUFrame(kTestCon);
    } else {
      Log("repeated test request ignored");
    }
  }
}

// Leaves the channel open, the sequence numbers running and unsent ASDUs in the queue, so a later
// start carries on where this one ended.
void Iec104::Stopped(int64_t now) {
  flags_ &= ~(kStarted | kStopPending);
  last_repeat_stop_con_ = now;
  SendUFrame(kStopCon);
}

void Iec104::Started() {
  flags_ |= kStarted;
  // Stopped does not close the channel, so a stop followed by a start does not report it as opened
  // again.
  if (!channel_open()) {
    set_channel_open(true);
    user()->OnChannelOpened();
  }
}

void Iec104::OnIFrame(const uint8_t* data, uint32_t size) {
  const uint16_t send_number = LoadSequence(data + 2);
  const uint16_t receive_number = LoadSequence(data + 4);
  if (!started()) {
    // Data may flow only while started: nothing of it is taken in.
    Log("I-frame id=%d while data transfer is stopped: dropped", send_number);
    return;
  }
  Log("OnMessageReceived id=%d ack=%d", send_number, receive_number);
  // Done even for a frame that turns out to be old. It may send waiting I-frames, and these still
  // carry the receive number from before this frame, because TakeIn has not run yet.
  Acknowledge(receive_number);

  const uint8_t* asdu = data + kApciSize;
  const uint32_t asdu_size = size - kApciSize;
  if (send_number == receive_sequence_) {
    TakeIn(asdu, asdu_size);
    TakeInEarlyFrames();
    return;
  }
  // With 5 expected, number 3 has distance 2 and is old; number 8 has distance 32765 and is ahead.
  if (Distance(send_number, receive_sequence_) < kHalfSequence) {
    Log("old message %d ignored (expected %d)", send_number, receive_sequence_);
    return;
  }
  // A frame ahead means frames lost in between; a peer far ahead is broken
  // or hostile, and waiting for it would hold its frames without end.
  if (Distance(receive_sequence_, send_number) > kEarlyWindow) {
    Log("sequence gap: id=%d, expected %d", send_number, receive_sequence_);
    FailLink("sequence gap");
  }
  KeepEarly(send_number, asdu, asdu_size);
}

void Iec104::Acknowledge(uint16_t receive_number) {
  // With acknowledged_sequence_ at 32766 and four frames in flight, N(R) 1 gives 3: three buffers
  // are released and one stays in flight. N(R) 32765 gives 32767 and fails the link.
  const uint16_t count = Distance(acknowledged_sequence_, receive_number);
  // Within the frames unacknowledged, or nothing: modulo 32768 an N(R)
  // behind the last one is as far out as one ahead of the next N(S).
  if (count > sent_count_) {
    Log("bad seq_recv: seq_recv=%d, m_seq_ack=%d, m_seq_send=%d", receive_number,
        acknowledged_sequence_, send_sequence_);
    FailLink("bad sequence");
  }
  if (count == 0) return;
  for (int i = 0; i < count; ++i) {
    AsduBuffer* buffer = send_queue().front();
    send_queue().pop_front();
    LogText(LogLine().Add("ack message ").Decimal(int{buffer->send_number}).view());
    // The user sees the buffer before it is freed. sent_count_ and acknowledged_sequence_ move
    // only after the loop, so during this call they still describe the state before the
    // acknowledgement.
    if (buffer->change_mark != 0) user()->OnDelivered(*buffer);
    user()->FreeAsdu(buffer);
  }
  sent_count_ -= count;
  acknowledged_sequence_ = receive_number;
  if (stop_pending() && sent_count_ == 0) {
    Log("stop (every I-frame acknowledged)");
    Stopped(LinkNowMs());
    return;
  }
  // The window has opened: what waits may go at once.
  if (send_queue().size() > static_cast<size_t>(sent_count_)) SendPending();
}

void Iec104::TakeIn(const uint8_t* asdu, uint32_t size) {
  // The number advances before decoding, so an acknowledgement sent from here on already covers
  // this frame.
  receive_sequence_ = Next(receive_sequence_);
  // t2 runs from the oldest frame not yet acknowledged; later ones must not restart it.
  if (receive_count_ == 0) first_unacknowledged_time_ = LinkNowMs();
  ++receive_count_;
  if (receive_count_ >= w_) SendSFrame();
  DecodeAsdu(asdu, size);
}

void Iec104::TakeInEarlyFrames() {
  // Each TakeIn moves the expected number on by one. With 6, 7 and 9 waiting and 5 just taken in,
  // 6 and 7 follow and 9 stays until 8 has come.
  while (!early_queue_.empty() && early_queue_.front()->send_number == receive_sequence_) {
    AsduBuffer* buffer = early_queue_.front();
    early_queue_.pop_front();
    try {
      TakeIn(buffer->data, buffer->length);
    } catch (...) {
      // The buffer has already left the queue, so neither Reset nor the destructor would free it.
      user()->FreeAsdu(buffer);
      throw;
    }
    user()->FreeAsdu(buffer);
  }
}

void Iec104::KeepEarly(uint16_t send_number, const uint8_t* asdu, uint32_t size) {
  const uint16_t ahead = Distance(receive_sequence_, send_number);
  // Kept in order of distance from the expected number, not by raw value, so the order holds
  // across the wrap. With 32766 expected and 32767 and 1 waiting at distances 1 and 3, number 0 at
  // distance 2 goes between them.
  auto at = early_queue_.begin();
  for (; at != early_queue_.end(); ++at) {
    const uint16_t other = Distance(receive_sequence_, (*at)->send_number);
    if (other == ahead) {
      Log("message %d is already waiting", send_number);
      return;
    }
    if (other > ahead) break;
  }
  // Distinct numbers at most kEarlyWindow ahead: the queue cannot grow
  // beyond kEarlyWindow.
  AsduBuffer* buffer = user()->AllocAsdu();
  if (size > buffer->capacity) {
    // Not in the queue yet, so it has to be freed before the link fails.
    user()->FreeAsdu(buffer);
    FailLink("bad message size");
  }
  std::copy(asdu, asdu + size, buffer->data);
  buffer->length = size;
  buffer->position = 0;
  buffer->send_number = send_number;
  buffer->time = LinkNowMs();
  early_queue_.insert(at, buffer);
}

void Iec104::SendPending() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  while (CanSend() && send_queue().size() > static_cast<size_t>(sent_count_)) {
    // With five entries and sent_count_ at 2, entries 0 and 1 are in flight and entry 2 is next.
    // Sent entries stay in the queue until acknowledged.
    AsduBuffer* buffer = send_queue()[sent_count_];
    // SendIFrame copies into an array of fixed size and relies on this limit. Checking first also
    // leaves the counters untouched on failure.
    if (buffer->length > kMaxAsduSize) FailLink("ASDU too long");
    const int64_t now = LinkNowMs();
    buffer->send_number = send_sequence_;
    buffer->receive_number = receive_sequence_;
    buffer->time = now;
    buffer->repeat_count = 0;
    ++sent_count_;
    send_sequence_ = Next(send_sequence_);
    last_activity_ = now;
    receive_count_ = 0;  // the I-frame acknowledges what came in
    // Two lines per frame, put together without a format.
    LogText(LogLine()
                .Add("send message ")
                .Decimal(int{buffer->send_number})
                .Add(" [num_sent=")
                .Decimal(sent_count_)
                .Add("]")
                .view());
    LogText(LogLine()
                .Add("Iec104::internal_send_asdu size=")
                .Decimal(buffer->length)
                .Add(" id=")
                .Decimal(int{buffer->send_number})
                .Add(" ack=")
                .Decimal(int{buffer->receive_number})
                .view());
    SendIFrame(*buffer);
  }
}

void Iec104::OnTimer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int64_t now = LinkNowMs();
  // No resend over TCP: the oldest unacknowledged frame running out of t1
  // ends the connection.
  if (sent_count_ > 0) {
    // Frames are sent and acknowledged in queue order, so the front one has waited longest and
    // checking it is enough.
    const AsduBuffer* oldest = send_queue().front();
    if (now - oldest->time >= t1_ * 1000LL) {
      Log("timeout on send message %d (repeat %d)", oldest->send_number, oldest->repeat_count);
      FailLink("send timeout");
    }
  }
  const int64_t confirm_within = link_timeout() * 1000LL;
  if (start_pending() && now - start_sent_time_ >= confirm_within) {
    Log("timeout on start");
    FailLink("timeout on start");
  }
  if (test_pending() && now - test_sent_time_ >= confirm_within) {
    Log("timeout on test");
    FailLink("timeout on test");
  }

  // A slave waits for the peer's start and always takes this branch; a master does so once its
  // start is pending or confirmed.
  if (!master() || (flags_ & (kStartPending | kStarted)) != 0) {
    // OnIFrame normally empties what is due. A frame can be left over when an exception ended that
    // run early.
    TakeInEarlyFrames();
    SendPending();
    // TakeIn acknowledges at w_ by itself; the first case can still arise when set_w lowers the
    // limit below what was already counted.
    if (receive_count_ >= w_ ||
        (receive_count_ > 0 && now - first_unacknowledged_time_ >= t2_ * 1000LL)) {
      SendSFrame();
      // The S-frame has just renewed last_activity_, so no test is needed now.
      return;
    }
    if (!test_pending() && last_activity_ && now - *last_activity_ >= t3_ * 1000LL) {
      Log("send test");
      // Holds back further tests until the confirmation clears it or the timeout above fails the
      // link.
      flags_ |= kTestPending;
      test_sent_time_ = now;
      SendUFrame(kTestAct);
    }
    return;
  }
  Log("send start");
  flags_ |= kStartPending;
  start_sent_time_ = now;
  SendUFrame(kStartAct);
}

// Returns the earliest deadline, 0 for work due at once, or nothing when no timer runs. With t1_
// at 15 and t3_ at 20, a frame sent at 1000 ms as the last activity gives 16000 and 21000, so
// 16000 is returned. A new deadline in OnTimer needs its counterpart here, or it may be noticed
// late.
std::optional<int64_t> Iec104::NextTimerMs() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::optional<int64_t> due;
  auto at = [&due](int64_t time) {
    if (!due || time < *due) due = time;
  };
  if (sent_count_ > 0) at(send_queue().front()->time + t1_ * 1000LL);
  const int64_t confirm_within = link_timeout() * 1000LL;
  if (start_pending()) at(start_sent_time_ + confirm_within);
  if (test_pending()) at(test_sent_time_ + confirm_within);
  if (master() && (flags_ & (kStartPending | kStarted)) == 0) {
    at(0);  // STARTDT act goes now
    return due;
  }
  if (!early_queue_.empty() && early_queue_.front()->send_number == receive_sequence_) at(0);
  if (CanSend() && send_queue().size() > static_cast<size_t>(sent_count_)) at(0);
  if (receive_count_ >= w_) {
    at(0);
  } else if (receive_count_ > 0) {
    at(first_unacknowledged_time_ + t2_ * 1000LL);
  }
  if (!test_pending() && last_activity_) at(*last_activity_ + t3_ * 1000LL);
  return due;
}

void Iec104::SendIFrame(const AsduBuffer& buffer) {
  uint8_t frame[kApciSize + kMaxAsduSize];
  frame[0] = kStartByte;
  // Counts the four control octets and the ASDU: 10 octets of data give 14 here and 16 on the
  // wire, the same sum OnReceive checks.
  frame[1] = static_cast<uint8_t>(buffer.length + 4);
  StoreSequence(frame + 2, buffer.send_number);
  StoreSequence(frame + 4, buffer.receive_number);
  std::copy(buffer.data, buffer.data + buffer.length, frame + kApciSize);
  user()->SendFrame(frame, kApciSize + buffer.length);
}

void Iec104::SendSFrame() {
  const int64_t now = LinkNowMs();
  Log("send ack for %d messages (delayed for %d seconds)", receive_count_,
      static_cast<int>((now - first_unacknowledged_time_) / 1000));
  uint8_t frame[kApciSize] = {kStartByte, 0x04, 0x01, 0x00};
  // This is the number expected next, so it acknowledges everything before it, however many frames
  // that is.
  StoreSequence(frame + 4, receive_sequence_);
  user()->SendFrame(frame, kApciSize);
  // The next received frame then starts t2 afresh in TakeIn.
  receive_count_ = 0;
  last_activity_ = now;
}

void Iec104::SendUFrame(uint8_t control) {
  const uint8_t frame[kApciSize] = {kStartByte, 0x04, control, 0x00, 0x00, 0x00};
  user()->SendFrame(frame, kApciSize);
  // Sending counts as activity as well, so the next t3 test is measured from here.
  last_activity_ = LinkNowMs();
}

}  // namespace devices::iec
