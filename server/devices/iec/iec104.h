// The IEC 60870-5-104 link layer of one TCP connection. It frames the ASDUs
// of the send queue into I-frames with 15-bit send and receive sequence
// numbers (N(S), N(R); 0 to 32767, then 0 again), acknowledges received
// I-frames with S-frames, starts and tests the data transfer with U-frames
// (STARTDT, STOPDT, TESTFR), and keeps the windows and timeouts of the
// standard:
//   k   most I-frames sent and not yet acknowledged (CanSend is false then);
//   w   received I-frames after which an S-frame goes at once;
//   t1  an I-frame unacknowledged this long ends the connection (no resend);
//   t2  longest delay of an acknowledgement while no I-frame goes out;
//   t3  idle time, in either direction, after which TESTFR act is sent.
// STARTDT and TESTFR act must be confirmed within the link timeout of the
// base. A master sends STARTDT act on its first timer pass; a controlled
// station waits for the peer's. Times are read from the monotonic clock
// (base::Ticks) in milliseconds, so tests move them with FakeTicks.
//
// An I-frame counts as delivered (OnDelivered) once the peer's N(R) has
// passed it. An N(R) must lie within the frames sent and not yet
// acknowledged (from the last N(R) to the next N(S)); any other, ahead of
// what was sent or behind what was acknowledged, whichever half of the
// sequence space it falls in, is logged and ends the connection, nothing
// released.
//
// STOPDT act while I-frames are unacknowledged (IEC 60870-5-104 edition 2):
// no new I-frame goes, and STOPDT con goes once every I-frame sent is
// acknowledged; t1 runs on meanwhile. Until then the data transfer counts
// as running.
//
// The peer is not trusted: an APDU whose length octet does not match the
// octets given, an N(R) out of the frames unacknowledged, and an I-frame
// more than kEarlyWindow ahead of the expected N(S) each throw a
// std::runtime_error, as do the timeouts; the session then ends the
// connection. A duplicate (an N(S) already taken in) is dropped. I-frames
// ahead of sequence wait, copied into buffers of the user, until the gap is
// filled; at most kEarlyWindow of them. I-frames while data transfer is
// stopped (before STARTDT, after STOPDT) are dropped with a log line: neither
// taken in nor counted as acknowledging. U-frames that change nothing (a
// STARTDT act while started, a STOPDT act while stopped, TESTFR act) are
// answered once per t2 at most (at least a second) and otherwise dropped with
// a log line; more than kMaxUFramesPerWindow such U-frames of the peer within
// one window throw "U-frame flood". U-frames that change something (a start
// or a stop of the data transfer, the confirmation of our own act) are not
// counted: a redundancy pair may switch as fast as it likes.
//
// The layer keeps no timer of its own: NextTimerMs tells the session when
// OnTimer has work (t1, t2, t3, the confirmation time-outs, a STARTDT act to
// send), so an idle link wakes only for its t3 test.
//
// Thread contract: the owning session's thread only. The user outlives the
// layer and must not destroy it from inside a callback.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "common/base/sequence_checker.h"
#include "server/devices/iec/iec_link_layer.h"

namespace devices::iec {

class Iec104 : public IecLinkLayer {
 public:
  // Sequence numbers count modulo 32768.
  static constexpr uint16_t kSequenceModulo = 32768;
  // The largest k and w: beyond half the sequence space an acknowledgement
  // could not be told from an old one.
  static constexpr int kMaxWindow = 16383;
  // How far ahead of the expected N(S) an I-frame may be; also the most
  // frames the early queue holds.
  static constexpr int kEarlyWindow = 32;
  // The control field and the header before it.
  static constexpr uint32_t kApciSize = 6;
  // The longest ASDU an APDU carries (length octet 253).
  static constexpr uint32_t kMaxAsduSize = 253 - 4;
  // U-frames of the peer allowed within one answer window (t2, at least a
  // second); one more ends the connection.
  static constexpr int kMaxUFramesPerWindow = 16;

  explicit Iec104(IecLinkUser* user);
  ~Iec104() override;

  // One whole APDU as the frame parser cut it, without a CRC trailer.
  void OnReceive(const uint8_t* data, uint32_t size) override;
  // Called when NextTimerMs is due (more often does no harm).
  void OnTimer() override;
  std::optional<int64_t> NextTimerMs() const override;
  // Back to a fresh connection's state; every buffer goes back to the user.
  void Reset() override;
  // The I-frames sent and not yet acknowledged.
  size_t UnconfirmedCount() const override { return static_cast<size_t>(sent_count_); }
  // Started, no stop pending, and fewer than k I-frames unacknowledged.
  bool CanSend() const override;
  void SendPending() override;

  int k() const { return k_; }
  int w() const { return w_; }
  // Windows out of 1..kMaxWindow are brought into it.
  void set_k(int k);
  void set_w(int w);
  // Seconds.
  int t1() const { return t1_; }
  int t2() const { return t2_; }
  int t3() const { return t3_; }
  void set_t1(int seconds) { t1_ = seconds; }
  void set_t2(int seconds) { t2_ = seconds; }
  void set_t3(int seconds) { t3_ = seconds; }

  bool started() const { return (flags_ & kStarted) != 0; }
  bool data_transfer() const override { return started(); }
  bool start_pending() const { return (flags_ & kStartPending) != 0; }
  bool test_pending() const { return (flags_ & kTestPending) != 0; }
  // STOPDT act came with I-frames unacknowledged: its confirmation waits.
  bool stop_pending() const { return (flags_ & kStopPending) != 0; }
  int sent_count() const { return sent_count_; }
  int receive_count() const { return receive_count_; }
  uint16_t send_sequence() const { return send_sequence_; }
  uint16_t receive_sequence() const { return receive_sequence_; }
  uint16_t acknowledged_sequence() const { return acknowledged_sequence_; }
  size_t early_count() const { return early_queue_.size(); }

  // Tests start a connection part way through the sequence space.
  void SetSequencesForTesting(uint16_t send, uint16_t receive);

 private:
  enum Flags : uint8_t {
    kStartPending = 0x2,
    kStarted = 0x4,
    kTestPending = 0x8,
    kStopPending = 0x10,
  };

  void OnSFrame(uint16_t receive_number);
  void OnUFrame(uint8_t control);
  // Counts a U-frame of the peer that changes nothing; throws past the
  // flood limit.
  void CountUFrame(int64_t now);
  // The data transfer stops: STOPDT con goes.
  void Stopped(int64_t now);
  int64_t AnswerWindowMs() const;
  void OnIFrame(const uint8_t* data, uint32_t size);
  // Releases the I-frames the peer's N(R) acknowledges.
  void Acknowledge(uint16_t receive_number);
  // Counts one I-frame in and hands its ASDU on.
  void TakeIn(const uint8_t* asdu, uint32_t size);
  // Takes in the waiting frames that are now next in sequence.
  void TakeInEarlyFrames();
  void KeepEarly(uint16_t send_number, const uint8_t* asdu, uint32_t size);
  void Started();

  void SendIFrame(const AsduBuffer& buffer);
  void SendSFrame();
  void SendUFrame(uint8_t control);

  int k_ = 12;
  int w_ = 8;
  int t1_ = 15;
  int t2_ = 10;
  int t3_ = 30;
  int64_t start_sent_time_ = 0;
  int64_t first_unacknowledged_time_ = 0;
  std::optional<int64_t> last_activity_;
  int64_t test_sent_time_ = 0;
  int sent_count_ = 0;     // the I-frames at the head of the send queue
  int receive_count_ = 0;  // taken in since the last acknowledgement
  uint16_t receive_sequence_ = 0;
  uint16_t send_sequence_ = 0;
  uint16_t acknowledged_sequence_ = 0;
  uint8_t flags_ = 0;
  // U-frames of the peer in the current answer window, and when it began.
  int u_frame_count_ = 0;
  int64_t u_window_start_ = 0;
  // When an answer that changed nothing last went out.
  std::optional<int64_t> last_repeat_start_con_;
  std::optional<int64_t> last_repeat_stop_con_;
  std::optional<int64_t> last_test_con_;
  // Ordered by distance ahead of the receive sequence; buffers of the user,
  // `send_number` holding each frame's N(S).
  std::deque<AsduBuffer*> early_queue_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec
