// Cuts IEC 60870-5 FT1.2 frames out of a byte stream:
//   fixed length     0x10, C, A, CS, 0x16                      (5 octets)
//   variable length  0x68, L, L, 0x68, C, A, data, CS, 0x16     (L + 6 octets)
//   single character 0xE5                                      (1 octet)
// each fixed or variable frame optionally followed by a 2-octet CRC trailer
// (which the session strips). The start octet and the two length octets
// decide the size; a frame is taken only whole and sound: its second start
// octet, checksum, end octet and trailer must hold. Anything else is
// refused (and logged): two length octets that differ, a length too short
// for C, A and one octet of data, another second start octet, a whole frame
// whose checksum, end octet or CRC fails, any other first octet. The stream
// adapter then ends the stream or, with resync on, leaves the false start
// behind by its first octet and reads the octets after it again, so that
// noise holding a start does not swallow the frame behind it.
//
// A controlled station's parser refuses the single character too: only a
// station sends one, so on the line to a station it is noise.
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

  struct Settings {
    // kPresent: every fixed and variable frame carries the CRC trailer.
    CrcTrailer crc = CrcTrailer::kNone;
    // False for the line of a controlled station (see above).
    bool single_character = true;
  };

  explicit Ft12FrameParser(Settings settings);
  Ft12FrameParser() : Ft12FrameParser(Settings{}) {}
  explicit Ft12FrameParser(CrcTrailer crc) : Ft12FrameParser(Settings{crc}) {}

  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override;

  // The checksum of a frame's C, A and data octets.
  static uint8_t Checksum(const uint8_t* data, uint32_t size);
  // Why a whole fixed or variable frame of `size` octets (without a
  // trailer; its start and length octets fit that size) is no frame: "Bad
  // second start byte" or "Bad checksum or end byte"; null when it holds.
  static const char* Fault(const uint8_t* frame, uint32_t size);

  bool crc() const { return settings_.crc == CrcTrailer::kPresent; }
  const Settings& settings() const { return settings_; }

 private:
  // A frame of `size` octets and its trailer is whole: false (logged) when
  // it does not hold.
  bool Whole(const uint8_t* data, uint32_t size);

  Settings settings_;
};

}  // namespace devices::iec
