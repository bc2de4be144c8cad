// Whether the frames of an IEC link carry the optional 2-octet CRC trailer
// (the link's CRC protection setting), as the frame parsers take it.
#pragma once

namespace devices::iec {

enum class CrcTrailer { kNone, kPresent };

// The trailer a link's CRC protection setting asks for.
constexpr CrcTrailer CrcTrailerFor(bool crc_protection) {
  return crc_protection ? CrcTrailer::kPresent : CrcTrailer::kNone;
}

}  // namespace devices::iec
