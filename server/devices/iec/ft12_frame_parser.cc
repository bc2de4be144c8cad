/*
 * Sizes a frame from its leading octets and verifies it once complete. FrameSize reports the
 * octets needed so far and is asked again as more arrive; when the count matches, Whole applies
 * Fault and then the CRC test. Each refusal logs its reason.
 */
#include "server/devices/iec/ft12_frame_parser.h"

namespace devices::iec {

Ft12FrameParser::Ft12FrameParser(Settings settings) : settings_(settings) {}

uint8_t Ft12FrameParser::Checksum(const uint8_t* data, uint32_t size) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

const char* Ft12FrameParser::Fault(const uint8_t* frame, uint32_t size) {
  // The sum starts at C: for a fixed frame it covers 5 - 2 - 1 = 2 octets, C and A.
  const uint32_t first = frame[0] == kFixedStart ? 1 : 4;  // C
  if (frame[0] == kVariableStart && frame[3] != kVariableStart) return "Bad second start byte";
  if (frame[size - 2] != Checksum(frame + first, size - 2 - first) || frame[size - 1] != kEndByte)
    return "Bad checksum or end byte";
  return nullptr;
}

bool Ft12FrameParser::FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) {
  if (available == 0) {
    *needed = 1;
    return true;
  }
  const uint32_t trailer = crc() ? 2u : 0u;
  switch (data[0]) {
    case kSingleCharacter:
      // Leaves the switch to be logged as a bad first octet, like an unknown start.
      if (!settings_.single_character) break;
      *needed = 1;
      return true;
    case kFixedStart:
      *needed = kFixedSize + trailer;
      if (available == *needed) return Whole(data, available - trailer);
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
      if (data[3] != kVariableStart) {
        logger()->Printf("Bad second start byte - %02Xh", data[3]);
        return false;
      }
      *needed = data[1] + kVariableOverhead + trailer;
      // L = 0x0C needs 12 + 6 = 18 octets, 20 with a trailer, which is taken off here because
      // Fault finds checksum and end octet by counting back from the size.
      if (available == *needed) return Whole(data, available - trailer);
      return true;
    default:
      break;
  }
  logger()->Printf("Bad first byte - %02Xh", data[0]);
  return false;
}

bool Ft12FrameParser::Whole(const uint8_t* data, uint32_t size) {
  const char* fault = Fault(data, size);
  // Tested only when Fault found nothing, so the first fault is the one logged.
  if (fault == nullptr && crc() && !CrcTrailerHolds(data, size)) fault = "Bad CRC";
  if (fault != nullptr) logger()->Write(fault);
  return fault == nullptr;
}

}  // namespace devices::iec
