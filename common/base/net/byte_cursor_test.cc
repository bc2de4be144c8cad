/*
 * Drives the cursor over small local arrays and checks position, size and raw bytes after
 * successes and refusals alike. Thrown turns an expected exception into its text, so one
 * comparison covers both outcomes. Outside the table loop, the steps of a test share a cursor and
 * depend on their order, since each call starts where the last one stopped.
 */
#include "common/base/net/byte_cursor.h"

#include <functional>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// Runs fn and gives the text of the std::runtime_error it throws, or "" when
// it throws none.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ByteCursorTest, ReadsLittleEndianAndRefusesToPassTheEnd) {
  const uint8_t bytes[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02, 'h', 'i', 0x05, 'x'};
  ByteReader reader = ByteCursor::ForReading(bytes, sizeof bytes);
  EXPECT_EQ(reader.ReadUInt8(), 0x01);
  EXPECT_EQ(reader.ReadUInt16(), 0x1234);
  EXPECT_EQ(reader.ReadUInt32(), 0x12345678u);
  EXPECT_EQ(reader.ReadString(), "hi");
  // The length byte announces 5 bytes; 1 follows: nothing is consumed.
  EXPECT_EQ(Thrown([&] { reader.ReadString(); }), "read error");
  EXPECT_EQ(reader.position(), 10u);
  // Steps over the length byte at 10, leaving one of the 12 bytes; a 2-byte read from 11 would end
  // at 13.
  reader.Read(nullptr, 1);  // skips
  EXPECT_EQ(Thrown([&] { reader.ReadUInt16(); }), "read error");
  EXPECT_EQ(reader.position(), 11u);
  EXPECT_EQ(reader.ReadUInt8(), 'x');
  EXPECT_EQ(Thrown([&] { reader.ReadUInt8(); }), "read error");
  // Refused because the cursor has no writable pointer, whatever its position.
  EXPECT_EQ(Thrown([&] { reader.WriteUInt8(1); }), "Write error");
}

TEST(ByteCursorTest, WritesWithinCapacityOnly) {
  struct Case {
    const char* what;
    uint32_t start;
    std::function<void(ByteWriter&)> write;
    std::string error;
    uint32_t size;
  };
  // The longest string takes 1 + 255 = 256 bytes and fills the buffer exactly. Two bytes at 255
  // would end at 257, and size stays 0 because setting the position does not raise it.
  const Case kCases[] = {
      {"255-byte string", 0, [](ByteWriter& w) { w.WriteString(std::string(255, 'a')); }, "", 256},
      {"256-byte string", 0, [](ByteWriter& w) { w.WriteString(std::string(256, 'a')); },
       "Too long string", 0},
      {"empty string", 0, [](ByteWriter& w) { w.WriteString(""); }, "", 1},
      {"one byte too many", 255, [](ByteWriter& w) { w.WriteUInt16(1); }, "Write error", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    uint8_t buffer[256] = {};
    ByteWriter writer = ByteCursor::ForWriting(buffer, sizeof buffer);
    writer.set_position(c.start);
    EXPECT_EQ(Thrown([&] { c.write(writer); }), c.error);
    EXPECT_EQ(writer.size(), c.size);
  }

  uint8_t small[64];
  ByteWriter writer = ByteCursor::ForWriting(small, sizeof small);
  writer.set_position(2);
  // Reserves 2 + 62 = 64 bytes without storing any, so the header written afterwards must not
  // shrink the size.
  writer.Write(nullptr, 62);
  EXPECT_EQ(writer.size(), 64u);
  writer.set_position(0);
  writer.WriteUInt16(0xBEEF);
  EXPECT_EQ(small[0], 0xEF);
  EXPECT_EQ(small[1], 0xBE);
  EXPECT_EQ(writer.size(), 64u);
}

TEST(ByteCursorTest, GuidRoundTripsInItsStoredByteOrder) {
  const Guid guid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint8_t buffer[20] = {};
  ByteWriter writer = ByteCursor::ForWriting(buffer, sizeof buffer);
  writer.WriteGuid(&guid);
  // The range check precedes the null test: 16 + 16 exceeds 20.
  EXPECT_EQ(Thrown([&] { writer.WriteGuid(nullptr); }), "Write error");  // 4 bytes left
  EXPECT_EQ(writer.size(), 16u);
  EXPECT_EQ(buffer[0], 0x44);
  EXPECT_EQ(buffer[3], 0x11);
  EXPECT_EQ(buffer[4], 0x66);
  EXPECT_EQ(buffer[8], 1);

  ByteReader reader = ByteCursor::ForReading(buffer, 16);
  Guid read;
  reader.ReadGuid(&read);
  EXPECT_EQ(read, guid);
  // The position is already 16 of 16, so even a skip fails.
  EXPECT_THROW(reader.ReadGuid(nullptr), std::runtime_error);
}

}  // namespace
}  // namespace base
