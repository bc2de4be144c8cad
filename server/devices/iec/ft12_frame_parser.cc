#include "server/devices/iec/ft12_frame_parser.h"

namespace devices::iec {

Ft12FrameParser::Ft12FrameParser(CrcTrailer crc) : crc_(crc) {}

bool Ft12FrameParser::FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) {
  if (available == 0) {
    *needed = 1;
    return true;
  }
  const uint32_t trailer = crc() ? 2u : 0u;
  switch (data[0]) {
    case kSingleCharacter:
      *needed = 1;
      return true;
    case kFixedStart:
      *needed = kFixedSize + trailer;
      return true;
    case kVariableStart:
      if (available <= 3) {
        *needed = 4;
        return true;
      }
      if (data[1] != data[2]) {
        logger()->Printf("Not duplicate size %02Xh and %02Xh", data[1], data[2]);
        return false;
      }
      if (data[1] < kMinVariableLength) {
        logger()->Printf("Bad size %02Xh", data[1]);
        return false;
      }
      *needed = data[1] + kVariableOverhead + trailer;
      return true;
    default:
      logger()->Printf("Bad first byte - %02Xh", data[0]);
      return false;
  }
}

}  // namespace devices::iec
