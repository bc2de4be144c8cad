// The IEC 60870-5-101 link layer of one connection over a serial line or
// any other byte stream: unbalanced transmission with FT1.2 frames
// (ft12_frame_parser.h), as master (controlling station) or slave.
//
// The master runs the polling cycle on its timer passes: reset of the
// remote link (function 0), request status of link (9), then user data (3)
// for each queued ASDU and otherwise requests for class 1 (10, after a
// response with ACD) or class 2 data (11). A request unanswered for
// kRetrySeconds after it has left the line is sent again unchanged,
// kTransmissions times in all; then "No response" is thrown. A slow line
// stretches the wait by its own time (see ReplyWaitMs). Requests go to one
// link address (set_link_address, the LINK_ADDR of the link's device); a
// response from any other address is dropped.
//
// The slave answers the requests addressed to its link address: ACK to
// reset of the remote link (which also restarts its frame count), status of
// link, ACK to user data, and to counted class requests the first queued
// ASDU (function 8) or "no data" (9). A class request without FCV (a
// master breaking the rule) gets "no data": its answer could be neither
// repeated nor confirmed, so the data waits for a counted request. A reset of user process is acknowledged
// and changes nothing of the link or of what is queued (it is no reset of
// the link, and the stations' queues are not cleared). The test function
// for link belongs to balanced transmission: it is answered "link service
// not implemented" (15), as a counted request like any other.
//
// The answer to a counted request (FCV set) is held: the request repeated
// with the same frame count bit gets that answer again, unchanged, whatever
// came between (a status request, a reset of user process, a change
// queued), and its ASDU is not taken in twice. Requests that are not
// counted are answered without touching the held answer. Repetitions are
// logged at most once a minute, whatever their pattern: the first after a
// quiet minute has its line ("Bad FCB..."), the others are counted, and the
// count goes out with the first request a minute after the last line, and
// when the connection ends; every frame is still logged.
//
// Delivery (slave): an ASDU sent in a response stays at the head of the
// queue, unconfirmed, until the master's next counted request with the
// frame count bit toggled confirms that the response arrived; only then is
// it delivered (OnDelivered) and given back. A repeated request (the bit
// not toggled) gets it again. A reset of the remote link confirms nothing:
// the unconfirmed ASDU goes again in answer to the next class request,
// before anything newer. So a lost response may reach the master twice,
// never not at all.
//
// The peer is not trusted: a frame of a size its start does not have, or
// with a bad second start octet, checksum or end octet, is dropped (logged)
// as line noise (on a stream the frame parser refuses such a frame already,
// ft12_frame_parser.h, with the same rule), and so is a request of a form
// its function does not have (user data without an ASDU, a status request
// with data); the line goes on and the master's repetition gets the
// answer. A response that does not fit
// the request and a user data response without an ASDU throw a
// std::runtime_error, and the session ends the connection. A single character 0xE5 is an ACK after functions 0 and 3
// and "no data" after 10 and 11. Times are monotonic (base::Ticks), so tests
// move them with FakeTicks.
//
// Thread contract: the owning session's thread only. The user outlives the
// layer and must not destroy it from inside a callback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/log_throttle.h"
#include "common/base/sequence_checker.h"
#include "server/devices/iec/iec_link_layer.h"

namespace devices::iec {

class Ft12Link : public IecLinkLayer {
 public:
  static constexpr int kRetrySeconds = 10;
  static constexpr int kTransmissions = 3;
  static constexpr uint32_t kFrameCapacity = 270;
  // The longest ASDU a variable frame carries (L = 255).
  static constexpr uint32_t kMaxAsduSize = 253;
  // Repeated requests are logged (a line or a count) at most this often.
  static constexpr int64_t kRepetitionLogMs = 60'000;
  // The longest silence of a line within a frame, in the line's own
  // character times, and at least the floor: a USB adapter hands octets on
  // in bursts (16 ms apart) and a loaded loop reads late. A frame that
  // waits longer for its next octets is dropped and the receiver starts
  // afresh (the session sets it on the stream). Eight characters leave a
  // slow line (220 ms a character at 50 baud) room to spare, and stay far
  // inside the master's retry, so that noise holding a start never swallows
  // the repetition.
  static constexpr uint32_t kFrameGapCharacters = 8;
  static constexpr uint32_t kFrameGapFloorMs = 100;

  // The frame gap of a line whose character takes `character_us`
  // (Transport::CharacterMicroseconds; 0 when not known: the floor), in
  // ms; 0 (no gap: a frame begun waits for the rest) for a stream that
  // loses nothing.
  static uint32_t FrameGapMs(std::optional<uint32_t> character_us);
  // The longest frame on a line: a variable frame of L = 255 and a CRC
  // trailer.
  static constexpr uint32_t kLongestFrameOctets = 263;
  // Master: the wait for a reply to a request of `request_octets`, in ms
  // from handing it on. The retry falls due kRetrySeconds after the request
  // has left the line (its octets in the line's character times). A reply
  // still arriving then (the user is receiving a frame) puts the retry off,
  // a frame gap at a time, since the gap ends a frame whose line falls
  // silent; but not past the time of the longest frame and a gap after the
  // due time, so that noise on a line never holds the retry off for good.
  // A stream that loses nothing has no gap and puts nothing off: the retry
  // is kRetrySeconds after the send.
  struct ReplyWait {
    int64_t due_ms = 0;
    int64_t latest_ms = 0;
  };
  static ReplyWait ReplyWaitMs(std::optional<uint32_t> character_us, uint32_t request_octets);

  // The character time of the line (Transport::CharacterMicroseconds),
  // set by the session before the connection starts; none: a stream that
  // loses nothing.
  void set_character_us(std::optional<uint32_t> us) { character_us_ = us; }
  uint32_t frame_gap_ms() const { return FrameGapMs(character_us_); }

  // Function codes of the control field.
  enum Function : uint8_t {
    kResetLink = 0,        // primary; secondary: ACK
    kNack = 1,             // secondary
    kResetUserProcess = 1, // primary
    kTestLink = 2,         // primary (balanced transmission)
    kUserData = 3,         // SEND/CONFIRM user data
    kUserDataNoReply = 4,  // SEND/NO REPLY user data
    kRespondUserData = 8,  // secondary
    kStatusRequest = 9,    // primary; secondary: no data
    kClass1Request = 10,
    kClass2Request = 11,   // primary; secondary: status of link
    kNotImplemented = 15,  // secondary: link service not implemented
  };
  // Bits of the control field.
  static constexpr uint8_t kPrm = 0x40;
  static constexpr uint8_t kFcb = 0x20;  // ACD in a secondary frame
  static constexpr uint8_t kFcv = 0x10;  // DFC in a secondary frame

  explicit Ft12Link(IecLinkUser* user);
  ~Ft12Link() override;

  // One whole frame as the frame parser cut it, without a CRC trailer.
  void OnReceive(const uint8_t* data, uint32_t size) override;
  // The master's polling cycle; nothing on a slave.
  void OnTimer() override;
  // Master: at once when no request waits, else at its retry; slave: none.
  std::optional<int64_t> NextTimerMs() const override;
  // Back to a fresh connection's state; every buffer goes back to the user.
  void Reset() override;
  // Nothing queued but an unconfirmed response, and (master) the remote
  // link has been reset.
  bool CanSend() const override;
  // Slave: the ASDU of the last response while it waits for its
  // confirmation.
  size_t UnconfirmedCount() const override { return unconfirmed_ ? 1 : 0; }
  // Nothing: queued ASDUs leave with the polling cycle.
  void SendPending() override;
  // The IOA must be 0 ("bad address") and the cause 4 ("bad cot").
  void OnEndOfInitialization(const AsduHeader& header, uint32_t ioa, uint8_t coi) override;

  // The address a master polls, from the LINK_ADDR of the link's IEC
  // devices (0xFFFF: not set, 1): the first that fits an octet, 1 when none
  // does. One polling cycle serves one station, so devices at different
  // addresses (a multi-drop line) or an address past 255 set *problem to a
  // text for the log; otherwise it is left empty.
  static uint8_t ChooseLinkAddress(const std::vector<uint16_t>& device_addresses,
                                   std::string* problem);

  uint8_t link_address() const { return link_address_; }
  void set_link_address(uint8_t address) { link_address_ = address; }
  // A new address on a running connection: a master drops the request it
  // waits for and starts over with a reset of the remote link.
  void SetLinkAddress(uint8_t address);

  bool reset_needed() const { return reset_needed_; }
  bool fcb() const { return fcb_; }
  bool acd() const { return acd_; }
  // Master: a request waits for its response.
  bool request_outstanding() const { return frame_.length != 0; }

  // The connection ends: repetitions not logged yet are, by their count.
  void OnConnectionEnd() override;

 private:
  // A frame of this side, built and sent from here.
  struct OutFrame {
    uint8_t data[kFrameCapacity] = {};
    uint32_t length = 0;
  };
  struct Frame {
    bool single = false;  // 0xE5
    uint8_t control = 0;
    uint8_t address = 0;
    const uint8_t* asdu = nullptr;
    uint32_t asdu_size = 0;
  };

  // False for a frame to drop (logged); throws for one too short.
  bool Parse(const uint8_t* data, uint32_t size, Frame* frame);
  void OnResponse(const Frame& frame);
  void OnRequest(const Frame& frame);

  // The control field of a new frame of this side.
  uint8_t Control(uint8_t function);
  void BuildFixed(uint8_t function, OutFrame* out);
  // Takes the first queued ASDU into a variable frame (a slave keeps it
  // queued, unconfirmed).
  void BuildVariable(uint8_t function, OutFrame* out);
  // Slave: the master's request confirmed the last response.
  void Confirmed();
  // Slave: a repeated request, logged or counted; the count logged once a
  // minute has passed since the last line.
  void Repeated(int64_t now);
  // The line of a count of repetitions not written; nothing for 0.
  void LogRepetitions(uint32_t count);
  // Sends the frame (logging it).
  void Transmit(const OutFrame& frame);
  // Master: transmits the request outstanding and starts its wait.
  void SendRequest(int64_t now);
  void LogFrame(const char* direction, uint8_t control, uint8_t address);

  // Master: the request outstanding (length 0: none); slave: the answer to
  // the last counted request, held for its repetition (length 0: none).
  OutFrame frame_;
  // Slave: the answer to a request that is not counted.
  OutFrame reply_;
  uint8_t last_function_ = 0;
  int64_t last_send_time_ = 0;  // monotonic milliseconds
  // Master: when the retry of the request outstanding falls due, and the
  // latest it may be put off to (ReplyWaitMs, in monotonic ms).
  ReplyWait retry_;
  std::optional<uint32_t> character_us_;
  int send_count_ = 0;
  bool reset_needed_ = true;
  bool fcb_ = false;
  bool acd_ = false;
  // Slave: fcb_ holds the bit of a frame accepted since the connection began
  // or the last reset; until then no frame counts as a repetition.
  bool fcb_known_ = false;
  // Slave: the head of the queue went in the last response to a counted
  // request and waits for its confirmation.
  bool unconfirmed_ = false;
  // Slave: repetitions not logged yet, and when the last "Bad FCB" line
  // went (none yet: the next repetition has its line).
  base::LogThrottle repetition_log_{kRepetitionLogMs};
  uint8_t link_address_ = 1;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec
