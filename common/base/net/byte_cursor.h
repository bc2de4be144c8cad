// A bounds-checked cursor over a buffer it does not own, read and written
// little-endian: session packets, the password file and MODBUS frames are
// built and parsed with it. One record serves both sides (ByteReader and
// ByteWriter name the same type): a buffer may be filled and then read back
// after setting position to 0.
//
// Every operation checks its whole length first and throws
// std::runtime_error ("read error" / "Write error") before a single byte
// moves, so nothing is ever read or written outside [0, size) and
// [0, capacity). A cursor made over const bytes refuses every write.
//
// Thread contract: one thread at a time; the buffer must outlive the cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// A GUID as it is stored: Data1, Data2 and Data3 little-endian on the wire,
// then the 8 bytes of Data4.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  bool operator==(const Guid&) const = default;
};

class ByteCursor {
 public:
  // A writer over capacity bytes: size 0, position 0.
  static ByteCursor ForWriting(uint8_t* data, uint32_t capacity);
  // A reader over received bytes: capacity = size = count, position 0.
  static ByteCursor ForReading(const uint8_t* data, uint32_t count);

  uint32_t capacity() const { return capacity_; }
  uint32_t size() const { return size_; }
  uint32_t position() const { return position_; }
  // Writers may start further in, to fill a header afterwards; readers go
  // back to 0 to read what was written. Not checked here: every read and
  // write checks against size and capacity.
  void set_position(uint32_t position) { position_ = position; }
  const uint8_t* data() const { return data_; }

  // Reading: each throws "read error" when position + length > size.
  // Copies n bytes to destination, or only skips them when it is null.
  void Read(void* destination, uint32_t n);
  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  uint32_t ReadUInt32();
  // A 1-byte length L and L bytes, taken as they are.
  std::string ReadString();
  // 16 bytes; only skipped when target is null.
  void ReadGuid(Guid* target);

  // Writing: each throws "Write error" when position + length > capacity.
  // Copies n bytes from source, or leaves the n bytes of the buffer as they
  // are when it is null; size rises to position when that passes it.
  void Write(const void* source, uint32_t n);
  void WriteUInt8(uint8_t value);
  void WriteUInt16(uint16_t value);
  // Its length as one byte, then its bytes; 256 bytes or more throw
  // "Too long string".
  void WriteString(std::string_view text);
  // The 16 stored bytes; a null guid leaves them as Write(nullptr) does.
  void WriteGuid(const Guid* guid);

 private:
  ByteCursor(const uint8_t* data, uint8_t* writable, uint32_t capacity, uint32_t size);

  const uint8_t* Take(uint32_t n);  // checks and advances a read
  uint8_t* Place(uint32_t n);       // checks and advances a write

  uint32_t capacity_;
  uint32_t size_;
  uint32_t position_ = 0;
  const uint8_t* data_;
  uint8_t* writable_;  // null for a cursor over const bytes
};

using ByteReader = ByteCursor;
using ByteWriter = ByteCursor;

}  // namespace base
