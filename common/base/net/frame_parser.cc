/*
 * Tracks the bytes gathered in a derived parser's buffer and computes a session packet's whole
 * length from its first two bytes.
 */
#include "common/base/net/frame_parser.h"

#include <cstring>

#include "common/base/byte_order.h"

namespace base {

FrameParser::FrameParser(uint8_t* buffer, uint32_t capacity)
    : capacity_(capacity), buffer_(buffer), logger_(NullLogger::Instance()) {}

FrameParser::~FrameParser() = default;

void FrameParser::Advance(uint32_t n) {
  position_ += n;
  if (size_ < position_) size_ = position_;
}

void FrameParser::DropFirstByte() {
  if (size_ == 0) return;
  // The ranges overlap, hence memmove; the position then drops by one so that it still follows the
  // same byte.
  memmove(buffer_, buffer_ + 1, size_ - 1);
  --size_;
  if (position_ > 0) --position_;
  complete_ = false;
}

void FrameParser::Reset() {
  size_ = 0;
  position_ = 0;
  complete_ = false;
}

void FrameParser::set_logger(LogTarget* logger) {
  logger_ = logger != nullptr ? logger : NullLogger::Instance();
}

bool PacketFramer::FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) {
  // Keeps LoadLE16 from reading past the available bytes.
  if (available < 2) {
    *needed = 2;
    return true;
  }
  uint32_t length = LoadLE16(data);
  // The sum is 32-bit, so 65535 + 2 does not wrap.
  if (length + 2 > kCapacity) {
    logger()->Write("Size is too long");
    return false;
  }
  *needed = length + 2;
  return true;
}

}  // namespace base
