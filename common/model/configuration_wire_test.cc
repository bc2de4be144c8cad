#include "common/model/configuration_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model {
namespace {

// The bytes a list is written to behind a message header.
base::Pickle Written(const WireFieldValues& values) {
  base::Pickle message;
  EXPECT_TRUE(message.WriteHeader(1, kConfigInsert));
  EXPECT_TRUE(base::WriteParam(&message, values));
  return message;
}

TEST(WireFieldValuesTest, ReadWhatWasWritten) {
  const uint8_t name[] = {'a', 'b', 'c'};
  const base::Pickle message = Written({{{3, 3, name}, {0, 0, nullptr}}});
  const std::vector<uint8_t> expected = {1, 0, 0, 0,   kConfigInsert,  // header
                                         2, 3, 3, 'a', 'b',           'c', 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(message.data(), message.data() + message.size()), expected);

  base::PickleReader reader(message);
  WireFieldValues read;
  ASSERT_TRUE(base::ReadParam(&reader, &read));
  ASSERT_EQ(read.values.size(), 2u);
  EXPECT_EQ(read.values[0].field_index, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.values[0].data), 3), "abc");
  EXPECT_EQ(read.values[1].length, 0u);
  EXPECT_EQ(read.values[1].data, nullptr);
  EXPECT_EQ(reader.remaining(), 0u);
}

// What does not fit the one-byte count and lengths, or has a length and no
// bytes, is refused whole: nothing is appended, nothing is cut short.
TEST(WireFieldValuesTest, RefusesWhatTheWireCannotCarry) {
  const uint8_t long_value[256] = {};
  const uint8_t byte = 7;
  struct Case {
    const char* what;
    WireFieldValues values;
  };
  const Case kCases[] = {
      {"a value of 256 bytes", {{{1, 256, long_value}}}},
      {"256 values", {std::vector<base::FieldValue>(256)}},
      {"a length without bytes", {{{1, 1, &byte}, {2, 4, nullptr}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    base::Pickle message;
    ASSERT_TRUE(message.WriteHeader(1, kConfigInsert));
    EXPECT_FALSE(base::WriteParam(&message, c.values));
    EXPECT_EQ(message.size(), base::Pickle::kHeaderSize);
  }
  base::Pickle message;
  EXPECT_TRUE(base::WriteParam(&message, WireFieldValues{{{1, 255, long_value}}}));
  EXPECT_TRUE(base::WriteParam(&message, WireFieldValues{std::vector<base::FieldValue>(255)}));
}

// Every cut of a list fails to read and leaves the reader where it was.
TEST(WireFieldValuesTest, CutListsAreNotRead) {
  const uint8_t name[] = {'x', 'y'};
  const base::Pickle whole = Written({{{3, 2, name}, {4, 0, nullptr}}});
  for (uint32_t size = base::Pickle::kHeaderSize; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes(whole.data(), whole.data() + size);
    const base::Pickle cut(bytes.data(), size);
    base::PickleReader reader(cut);
    WireFieldValues read;
    EXPECT_FALSE(base::ReadParam(&reader, &read));
    EXPECT_EQ(reader.offset(), base::Pickle::kHeaderSize);
    EXPECT_TRUE(read.values.empty());
  }
}

}  // namespace
}  // namespace model
