// Whether the frames of an IEC link carry the optional 2-octet CRC trailer
// (the link's CRC protection setting), as the frame parsers take it.
#pragma once

#include <cstdint>

#include "server/devices/crc16.h"

namespace devices::iec {

enum class CrcTrailer { kNone, kPresent };

// The trailer a link's CRC protection setting asks for.
constexpr CrcTrailer CrcTrailerFor(bool crc_protection) {
  return crc_protection ? CrcTrailer::kPresent : CrcTrailer::kNone;
}

// The 2 octets after the first `size` octets of a frame are their CRC
// trailer: Crc16Modbus of them, least significant octet first.
inline uint16_t CrcTrailerOf(const uint8_t* frame, uint32_t size) {
  return static_cast<uint16_t>(frame[size] | frame[size + 1] << 8);
}
inline bool CrcTrailerHolds(const uint8_t* frame, uint32_t size) {
  return CrcTrailerOf(frame, size) == Crc16Modbus(frame, size);
}

}  // namespace devices::iec
