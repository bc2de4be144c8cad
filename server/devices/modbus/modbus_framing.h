// MODBUS framing for the master's side: wraps the session's PDUs (function
// code and data) for the line and unwraps replies, and cuts replies out of
// the incoming byte stream.
//
//   TCP (port MODE 2):  [uint16 transaction id][uint16 protocol id 0]
//                       [uint16 length = 1 + PDU][uint8 unit][PDU]
//                       all big-endian.
//   RTU (any other MODE): [uint8 unit][PDU][CRC-16/MODBUS, low octet first]
//
// The transaction id is the session's: it sends a new one with every request
// and compares it with the one ReadFrame returns, so that a late reply is
// not taken for the answer to the next request. RTU frames carry none.
//
// Failures: WriteFrame and ReadFrame throw std::runtime_error with the texts
// "Message too short", "Bad CRC" and "Write error"; the session logs them
// and drops the frame (an RTU frame cut by the parser below has its CRC
// checked there already). Neither reads outside the bytes it is given.
//
// Thread contract: the functions may be called from any thread; a parser
// belongs to one thread at a time (FrameParser).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/base/net/frame_parser.h"

namespace devices::modbus {

// The port's MODE value that selects MODBUS TCP framing; every other value
// selects RTU.
inline constexpr int kModeTcp = 2;
inline bool IsTcpMode(int mode) { return mode == kModeTcp; }

// The longest PDU either framing carries (256-byte RTU frame less unit and
// CRC; 260-byte TCP frame less the 7-byte header).
inline constexpr uint32_t kMaxPduSize = 253;
inline constexpr uint32_t kTcpHeaderSize = 7;  // MBAP header with the unit
inline constexpr uint32_t kRtuOverhead = 3;    // unit and CRC

// Replaces *frame with the frame of `pdu` for `unit`: the TCP frame with
// `transaction_id` in mode kModeTcp, the RTU frame otherwise (which carries
// no transaction id). A PDU longer than kMaxPduSize throws "Write error".
void WriteFrame(int mode, uint16_t transaction_id, uint8_t unit, std::span<const uint8_t> pdu,
                std::vector<uint8_t>* frame);

// Unwraps one received frame (as a parser below cut it). *transaction_id is
// the TCP frame's id (0 for RTU); *unit the unit octet; *pdu views the PDU
// inside `frame` (so it lives as long as the frame's bytes), at least the
// function code and at most kMaxPduSize octets.
// Throws: "Message too short" (no room for header, unit and function code),
// "Bad CRC" (RTU), "Write error" (a PDU longer than kMaxPduSize). The TCP
// protocol id and length are not checked: the parser cut the frame by that
// length.
void ReadFrame(int mode, std::span<const uint8_t> frame, uint16_t* transaction_id, uint8_t* unit,
               std::span<const uint8_t>* pdu);

// Cuts MODBUS TCP frames: 6 header octets, then the length at offset 4
// tells the rest. Never refuses by itself; a length that makes the frame
// larger than the capacity is refused by the stream adapter.
class ModbusTcpFrameParser : public base::BufferedFrameParser<ModbusTcpFrameParser, 260> {
 public:
  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override;
};

// The silence that bounds an RTU frame on a line whose character takes
// `character_us`: 3.5 characters, and never less than 1750 us, which is the
// fixed silence of a line above 19,200 baud (3.5 characters of any framing
// take less there).
uint32_t RtuSilenceUs(uint32_t character_us);

// The last 2 octets of an RTU frame are the CRC of those before them.
bool RtuCrcHolds(std::span<const uint8_t> frame);

// Cuts MODBUS RTU replies, whose length follows from the function code (the
// second octet): an exception reply (bit 7 set) is 5 octets; a reply to
// functions 1 to 4 is its byte count (third octet) + 5; the echo of
// functions 5, 6 and 16 is 8. Any other function is logged as
// "Bad function - %02Xh" and refused; so is a frame, once whole, whose CRC
// fails ("Frame dropped - Bad CRC"). With resync set the stream adapter then
// leaves one octet behind and looks for a frame start in the octets after
// it.
//
// A master that waits for a reply tells the parser what it waits for
// (set_reply_start): then only its unit and the function it asked, or that
// function with the exception bit, start a frame ("Bad device address -
// %02Xh", "Bad function - %02Xh" for others), so that noise and stale
// frames in front of the reply cost an octet each, not the reply.
class ModbusFrameParser : public base::BufferedFrameParser<ModbusFrameParser, 256> {
 public:
  struct ReplyStart {
    uint8_t unit = 0;
    uint8_t function = 0;
  };
  // Asked afresh at every frame start (the master's request may have
  // changed since the last); none: no reply is awaited, and any unit and
  // function above starts a frame. Not carried by Clone.
  using ReplyStartSource = std::function<std::optional<ReplyStart>()>;
  void set_reply_start(ReplyStartSource source) { reply_start_ = std::move(source); }

  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override;

 private:
  ReplyStartSource reply_start_;
};

}  // namespace devices::modbus
