// Cuts IEC 60870-5 FT1.2 frames out of a byte stream:
//   fixed length     0x10, C, A, CS, 0x16                      (5 octets)
//   variable length  0x68, L, L, 0x68, C, A, data, CS, 0x16     (L + 6 octets)
//   single character 0xE5                                      (1 octet)
// each fixed or variable frame optionally followed by a 2-octet CRC trailer
// that the session checks and strips. Only the start octet and the two
// length octets decide the size here: the second start octet, the checksum
// and the end octet are the link's to check (ft12.h), which drops a frame
// that fails them. Two length octets that differ, a length too short for C,
// A and one octet of data, and any other first octet, are refused (and
// logged); the stream adapter then ends the stream, or skips an octet when
// resync is on, so that noise holding a start does not swallow the frames
// after it.
//
// Thread contract: as FrameParser.
#pragma once

#include <cstdint>
#include <memory>

#include "common/base/net/frame_parser.h"
#include "server/devices/iec/crc_trailer.h"

namespace devices::iec {

class Ft12FrameParser : public base::BufferedFrameParser<Ft12FrameParser, 300> {
 public:
  static constexpr uint8_t kFixedStart = 0x10;
  static constexpr uint8_t kVariableStart = 0x68;
  static constexpr uint8_t kSingleCharacter = 0xE5;
  static constexpr uint8_t kEndByte = 0x16;
  static constexpr uint32_t kFixedSize = 5;
  // The octets of a variable frame besides its L octets of C, A and data.
  static constexpr uint32_t kVariableOverhead = 6;
  // The shortest L of a variable frame: C, A and one octet of data.
  static constexpr uint32_t kMinVariableLength = 3;

  // kPresent: every fixed and variable frame carries the CRC trailer.
  explicit Ft12FrameParser(CrcTrailer crc = CrcTrailer::kNone);

  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override;

  bool crc() const { return crc_ == CrcTrailer::kPresent; }
  CrcTrailer settings() const { return crc_; }

 private:
  CrcTrailer crc_;
};

}  // namespace devices::iec
