#include "common/model/timed_data_wire.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace model {
namespace {

constexpr uint32_t kValueRecordSize = base::ParamTraits<TVQ>::kMinSize;

std::vector<uint8_t> MessageBytes(const uint8_t* data, uint32_t size) {
  return std::vector<uint8_t>(data, data + size);
}

// A 46 laid out by hand is the message a Pickle writes from its parameters,
// and a client reads back the record it carries, the "no value" marker
// included.
TEST(TimedDataWireTest, CurrentValueReadsBackWhatWasLaidOut) {
  const TVQ kValues[] = {
      {2.5, 0x402, 0x0102030405060708ull, 0x1112131415161718ull},
      {kNoValue, 0xFFFFFFFFu, 0, 0},
      {-0.0, 0, ~0ull, 1},
  };
  for (const TVQ& value : kValues) {
    SCOPED_TRACE(value.time);
    uint8_t laid_out[kTimedDataCurrentSize];
    StoreTimedDataCurrent(laid_out, -7, value);

    base::Pickle record;
    ASSERT_TRUE(base::WriteParam(&record, value));
    base::Pickle written;
    ASSERT_TRUE(written.WriteHeader(-7, kTimedDataCurrent) &&
                base::WriteParams(&written, kTimedDataValueState, record));
    EXPECT_EQ(MessageBytes(laid_out, sizeof laid_out), MessageBytes(written.data(), written.size()));

    const base::Pickle message(laid_out, sizeof laid_out);
    EXPECT_EQ(message.routing_id(), -7);
    EXPECT_EQ(message.type(), kTimedDataCurrent);
    TVQ read;
    bool handled = false;
    ASSERT_TRUE(base::HandleMessage<TimedDataCurrentParams>(
        message, [&](uint8_t state, base::Pickle&& block) {
          EXPECT_EQ(state, kTimedDataValueState);
          handled = ReadTimedDataCurrent(block, &read);
        }));
    ASSERT_TRUE(handled);
    EXPECT_EQ(std::bit_cast<uint64_t>(read.value), std::bit_cast<uint64_t>(value.value));
    EXPECT_EQ(read.qualifier, value.qualifier);
    EXPECT_EQ(read.time, value.time);
    EXPECT_EQ(read.collection_time, value.collection_time);
  }
}

// A block shorter than a record is refused and leaves the value alone; bytes
// behind a whole record are not looked at.
TEST(TimedDataWireTest, CurrentValueBlockMustHoldARecord) {
  uint8_t bytes[kValueRecordSize + 1];
  base::ParamTraits<TVQ>::Store(bytes, TVQ{4.0, 1, 100, 200});
  bytes[kValueRecordSize] = 0xEE;
  struct Case {
    uint32_t size;
    bool read;
  };
  const Case kCases[] = {{0, false}, {1, false}, {kValueRecordSize - 1, false},
                         {kValueRecordSize, true}, {kValueRecordSize + 1, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    // In a buffer of exactly the block's size, so that a read past it is
    // caught under AddressSanitizer.
    std::vector<uint8_t> exact(bytes, bytes + c.size);
    const base::Pickle block(exact.data(), c.size);
    TVQ value{9.0, 9, 9, 9};
    EXPECT_EQ(ReadTimedDataCurrent(block, &value), c.read);
    EXPECT_EQ(value.value, c.read ? 4.0 : 9.0);
    EXPECT_EQ(value.collection_time, c.read ? 200u : 9u);
  }
}

}  // namespace
}  // namespace model
