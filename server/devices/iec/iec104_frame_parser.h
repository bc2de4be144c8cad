// Cuts IEC 60870-5-104 APDUs out of a byte stream: a start octet 0x68, a
// length octet L (the octets that follow it, 4 to 253 by the standard) and
// the control field with the ASDU, optionally followed by a 2-octet CRC
// trailer that the session checks and strips. A length of 2 or less, or of
// more than 253, and any other start octet are refused (and logged); the
// stream adapter then ends the stream, or skips an octet when resync is on.
//
// Thread contract: as FrameParser.
#pragma once

#include <cstdint>
#include <memory>

#include "common/base/net/frame_parser.h"
#include "server/devices/iec/crc_trailer.h"

namespace devices::iec {

class Iec104FrameParser : public base::BufferedFrameParser<Iec104FrameParser, 300> {
 public:
  static constexpr uint8_t kStartByte = 0x68;
  static constexpr uint8_t kMaxLength = 253;

  // kPresent: every frame carries the CRC trailer.
  explicit Iec104FrameParser(CrcTrailer crc = CrcTrailer::kNone);

  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override;

  bool crc() const { return crc_ == CrcTrailer::kPresent; }
  CrcTrailer settings() const { return crc_; }

 private:
  CrcTrailer crc_;
};

}  // namespace devices::iec
