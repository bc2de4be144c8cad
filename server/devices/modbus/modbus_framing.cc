/*
 * Builds and takes apart MODBUS frames, and tells how many bytes a frame needs while it arrives.
 * TCP frames carry a prefix with their length; RTU frames carry none, so their parser works the
 * size out from the function code and relies on the closing CRC.
 */
#include "server/devices/modbus/modbus_framing.h"

#include <algorithm>
#include <stdexcept>

#include "server/devices/crc16.h"

namespace devices::modbus {
namespace {

constexpr uint32_t kTcpPrefixSize = 6;  // transaction id, protocol id, length
constexpr uint32_t kCrcSize = 2;

uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void AppendBE16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

}  // namespace

// The PDU must not lie in *frame, which is cleared before the copy. An oversized PDU throws before
// that, leaving *frame as it was.
void WriteFrame(int mode, uint16_t transaction_id, uint8_t unit, std::span<const uint8_t> pdu,
                std::vector<uint8_t>* frame) {
  if (pdu.size() > kMaxPduSize) throw std::runtime_error("Write error");
  frame->clear();
  if (IsTcpMode(mode)) {
    AppendBE16(frame, transaction_id);
    AppendBE16(frame, 0);  // protocol id: MODBUS
    // The length counts the unit and the PDU: 6 for a PDU of 5 bytes, in a frame of 12.
    AppendBE16(frame, static_cast<uint16_t>(1 + pdu.size()));
    frame->push_back(unit);
    frame->insert(frame->end(), pdu.begin(), pdu.end());
    return;
  }
  frame->push_back(unit);
  frame->insert(frame->end(), pdu.begin(), pdu.end());
  // The CRC comes back with its octets exchanged, so big-endian puts its
  // low octet first on the line.
  AppendBE16(frame, Crc16Modbus(frame->data(), frame->size()));
}

// The outputs are set only once every check has passed. *pdu points into `frame`, whose bytes must
// outlive it; RTU gives transaction id 0.
void ReadFrame(int mode, std::span<const uint8_t> frame, uint16_t* transaction_id, uint8_t* unit,
               std::span<const uint8_t>* pdu) {
  std::span<const uint8_t> body;  // unit and PDU
  uint16_t id = 0;
  if (IsTcpMode(mode)) {
    if (frame.size() < kTcpPrefixSize + 2) throw std::runtime_error("Message too short");
    // Another protocol id is not a MODBUS reply, whatever it carries.
    if (LoadBE16(frame.data() + 2) != 0) throw std::runtime_error("Bad protocol id");
    id = LoadBE16(frame.data());
    body = frame.subspan(kTcpPrefixSize);
  } else {
    if (frame.size() < 2 + kCrcSize) throw std::runtime_error("Message too short");
    if (!RtuCrcHolds(frame)) throw std::runtime_error("Bad CRC");
    body = frame.first(frame.size() - kCrcSize);
  }
  // The size checks above leave at least two bytes in the body, so the subtraction cannot wrap.
  if (body.size() - 1 > kMaxPduSize) throw std::runtime_error("Write error");
  *transaction_id = id;
  *unit = body[0];
  *pdu = body.subspan(1);
}

// A length of 0 gives a frame of 6 bytes, which ReadFrame refuses as too short.
bool ModbusTcpFrameParser::FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) {
  *needed = available < kTcpPrefixSize ? kTcpPrefixSize : kTcpPrefixSize + LoadBE16(data + 4);
  return true;
}

// Three and a half characters, but at least 1750 us: 1146 us a character (9600 baud) gives 4011,
// while 287 us gives 1005 and is raised to 1750.
uint32_t RtuSilenceUs(uint32_t character_us) {
  constexpr uint32_t kFastLineSilenceUs = 1750;
  const uint64_t silence_us = (uint64_t{character_us} * 7 + 1) / 2;  // rounded up
  return static_cast<uint32_t>(std::max<uint64_t>(kFastLineSilenceUs, silence_us));
}

bool RtuCrcHolds(std::span<const uint8_t> frame) {
  if (frame.size() < kCrcSize) return false;
  const size_t body = frame.size() - kCrcSize;
  return Crc16Modbus(frame.data(), body) == LoadBE16(frame.data() + body);
}

// *needed grows as bytes arrive: 2, then 3 for a read reply, then the whole size, such as 9 for a
// byte count of 4. False drops the frame.
bool ModbusFrameParser::FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) {
  if (available < 2) {
    *needed = 2;
    return true;
  }
  const uint8_t unit = data[0];
  const uint8_t function = data[1];
  if (reply_start_) {
    if (const std::optional<ReplyStart> start = reply_start_()) {
      if (unit != start->unit) {
        logger()->Printf("Bad device address - %02Xh", unit);
        return false;
      }
      // An exception reply sets the high bit, so 0x83 still answers function 3.
      if ((function & 0x7F) != start->function) {
        logger()->Printf("Bad function - %02Xh", function);
        return false;
      }
    }
  }
  if (function & 0x80) {
    *needed = 5;  // unit, function, exception code, CRC
  } else {
    switch (function) {
      case 1:
      case 2:
      case 3:
      case 4:
        // Unit, function, byte count, the data, CRC.
        *needed = available < 3 ? 3 : data[2] + 5u;
        break;
      case 5:
      case 6:
      case 16:
        *needed = 8;  // unit, function, address, value or count, CRC
        break;
      default:
        logger()->Printf("Bad function - %02Xh", function);
        return false;
    }
  }
  // The CRC can be judged only once exactly the needed bytes are there.
  if (available == *needed && !RtuCrcHolds(std::span<const uint8_t>(data, available))) {
    logger()->Write("Frame dropped - Bad CRC");
    return false;
  }
  return true;
}

}  // namespace devices::modbus
