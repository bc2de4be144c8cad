/*
 * Moves integers, strings and GUIDs between a caller's buffer and variables through one shared
 * position. Reads go through Take, bounded by size_, and writes through Place, bounded by
 * capacity_. Both return a pointer to the old position after stepping past the n bytes, so the
 * caller then copies without another check. Place also raises size_, which makes written bytes
 * readable once the position is set back.
 */
#include "common/base/net/byte_cursor.h"

#include <cstring>
#include <stdexcept>

#include "common/base/byte_order.h"

namespace base {
namespace {

constexpr uint32_t kGuidSize = 16;

}  // namespace

ByteCursor::ByteCursor(const uint8_t* data, uint8_t* writable, uint32_t capacity, uint32_t size)
    : capacity_(capacity), size_(size), data_(data), writable_(writable) {}

ByteCursor ByteCursor::ForWriting(uint8_t* data, uint32_t capacity) {
  return ByteCursor(data, data, capacity, 0);
}

ByteCursor ByteCursor::ForReading(const uint8_t* data, uint32_t count) {
  return ByteCursor(data, nullptr, count, count);
}

const uint8_t* ByteCursor::Take(uint32_t n) {
  // 64-bit sum: a position set far out must not wrap into range.
  if (uint64_t{position_} + n > size_) throw std::runtime_error("read error");
  const uint8_t* p = data_ + position_;
  position_ += n;
  return p;
}

uint8_t* ByteCursor::Place(uint32_t n) {
  if (writable_ == nullptr || uint64_t{position_} + n > capacity_)
    throw std::runtime_error("Write error");
  uint8_t* p = writable_ + position_;
  position_ += n;
  // A write at a lower position keeps the larger size: with size 64, two bytes written at 0 end at
  // 2 and size_ stays 64.
  if (position_ > size_) size_ = position_;
  return p;
}

void ByteCursor::Read(void* destination, uint32_t n) {
  const uint8_t* p = Take(n);
  if (destination != nullptr && n != 0) memcpy(destination, p, n);
}

uint8_t ByteCursor::ReadUInt8() { return *Take(1); }

uint16_t ByteCursor::ReadUInt16() { return LoadLE16(Take(2)); }

uint32_t ByteCursor::ReadUInt32() { return LoadLE32(Take(4)); }

std::string ByteCursor::ReadString() {
  // The length byte is consumed before the text is checked, so a failure has to put the position
  // back on that byte.
  uint32_t start = position_;
  uint8_t length = ReadUInt8();
  if (uint64_t{position_} + length > size_) {
    position_ = start;
    throw std::runtime_error("read error");
  }
  const uint8_t* p = Take(length);
  return std::string(reinterpret_cast<const char*>(p), length);
}

void ByteCursor::ReadGuid(Guid* target) {
  const uint8_t* p = Take(kGuidSize);
  if (target == nullptr) return;
  target->data1 = LoadLE32(p);
  target->data2 = LoadLE16(p + 4);
  target->data3 = LoadLE16(p + 6);
  memcpy(target->data4, p + 8, sizeof target->data4);
}

void ByteCursor::Write(const void* source, uint32_t n) {
  uint8_t* p = Place(n);
  if (source != nullptr && n != 0) memcpy(p, source, n);
}

void ByteCursor::WriteUInt8(uint8_t value) { *Place(1) = value; }

void ByteCursor::WriteUInt16(uint16_t value) { StoreLE16(Place(2), value); }

void ByteCursor::WriteString(std::string_view text) {
  // A length of 256 would turn into 0 in the cast to uint8_t below.
  if (text.size() >= 256) throw std::runtime_error("Too long string");
  // Prefix and text are checked together; otherwise the length byte could be written and the text
  // then refused.
  if (writable_ == nullptr || uint64_t{position_} + 1 + text.size() > capacity_)
    throw std::runtime_error("Write error");
  WriteUInt8(static_cast<uint8_t>(text.size()));
  Write(text.data(), static_cast<uint32_t>(text.size()));
}

void ByteCursor::WriteGuid(const Guid* guid) {
  uint8_t* p = Place(kGuidSize);
  if (guid == nullptr) return;
  StoreLE32(p, guid->data1);
  StoreLE16(p + 4, guid->data2);
  StoreLE16(p + 6, guid->data3);
  memcpy(p + 8, guid->data4, sizeof guid->data4);
}

}  // namespace base
