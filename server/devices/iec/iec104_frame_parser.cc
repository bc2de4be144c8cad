/*
 * Works out from the first two octets alone how long the next APDU is, so that a wrong start or
 * length octet is refused before the rest is awaited.
 */
#include "server/devices/iec/iec104_frame_parser.h"

namespace devices::iec {

Iec104FrameParser::Iec104FrameParser(CrcTrailer crc) : crc_(crc) {}

bool Iec104FrameParser::FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) {
  // A lone octet is not judged, even a wrong one.
  if (available < 2) {
    *needed = 2;
    return true;
  }
  if (data[0] != kStartByte) {
    logger()->Printf("Bad first byte - %02Xh", data[0]);
    return false;
  }
  const uint8_t length = data[1];
  if (length <= 2) {
    logger()->Printf("Message too short - size is %u", length);
    return false;
  }
  if (length > kMaxLength) {
    logger()->Printf("Message too long - size is %u", length);
    return false;
  }
  *needed = length + 2u + (crc() ? 2u : 0u);
  return true;
}

}  // namespace devices::iec
