#include "common/base/byte_order.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace base {
namespace {

// Every width, at every offset within a word (the fields of a message lie
// at any address), least significant byte first.
TEST(ByteOrderTest, StoresAndLoadsLittleEndianAtAnyAddress) {
  for (size_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    uint8_t bytes[24] = {};
    StoreLE16(bytes + offset, 0x0102);
    StoreLE32(bytes + offset + 2, 0x03040506u);
    StoreLE64(bytes + offset + 6, 0x0708090A0B0C0D0Eull);
    const uint8_t kExpected[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E,
                                 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07};
    for (size_t i = 0; i < sizeof bytes; ++i) {
      const bool inside = i >= offset && i < offset + sizeof kExpected;
      EXPECT_EQ(bytes[i], inside ? kExpected[i - offset] : 0) << "byte " << i;
    }
    EXPECT_EQ(LoadLE16(bytes + offset), 0x0102);
    EXPECT_EQ(LoadLE32(bytes + offset + 2), 0x03040506u);
    EXPECT_EQ(LoadLE64(bytes + offset + 6), 0x0708090A0B0C0D0Eull);
  }
  // The top bits survive (no sign extension).
  uint8_t high[8];
  StoreLE64(high, 0xFFFEFDFCFBFAF9F8ull);
  EXPECT_EQ(high[0], 0xF8);
  EXPECT_EQ(high[7], 0xFF);
  EXPECT_EQ(LoadLE64(high), 0xFFFEFDFCFBFAF9F8ull);
  EXPECT_EQ(LoadLE32(high + 4), 0xFFFEFDFCu);
  EXPECT_EQ(LoadLE16(high + 6), 0xFFFE);
}

}  // namespace
}  // namespace base
