#include "server/devices/iec/iec_change_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "server/devices/iec/iec_test_support.h"
#include "testing/log_recorder.h"

namespace devices::iec {
namespace {

using Lane = IecChangeBuffer::Lane;
using Reader = IecChangeBuffer::Reader;

class IecChangeBufferTest : public ::testing::Test {
 protected:
  void Measured(uint32_t ioa, uint32_t value) {
    buffer_.Append(test::Object(M_ME_TF_1, ioa, 0, value), &log_);
  }
  void Single(uint32_t ioa, bool on) {
    buffer_.Append(test::Object(M_SP_TB_1, ioa, on ? 1 : 0), &log_);
  }
  // What the reader takes of the lane, at most `count`, as "ioa=value"
  // (a single point's state as its value); the mark in *mark.
  std::vector<std::string> Take(Reader* reader, Lane lane, size_t count = 100,
                                uint64_t* mark = nullptr, bool kept_only = false) {
    std::vector<InfoObject> objects;
    const uint64_t taken = buffer_.Take(reader, lane, count, kept_only, &objects);
    if (mark != nullptr) *mark = taken;
    std::vector<std::string> texts;
    for (const InfoObject& object : objects)
      texts.push_back(base::StringPrintf(
          "%u=%u", object.ioa, lane == IecChangeBuffer::kSingles ? object.quality & 1u : object.value));
    return texts;
  }
  using Texts = std::vector<std::string>;

  test_support::LogRecorder log_;
  IecChangeBuffer buffer_;
};

// A change is held until a master acknowledges it; a connection that starts
// reads from the first change nobody acknowledged, those held before its
// start being its kept ones; a stopped connection reads nothing and holds
// nothing back; one started behind the others holds what it has yet to
// read.
TEST_F(IecChangeBufferTest, ReadersStartAtWhatNoConnectionAcknowledged) {
  Reader first(&buffer_);
  Measured(1, 10);
  Measured(2, 20);
  EXPECT_TRUE(Take(&first, IecChangeBuffer::kMeasured).empty());  // not started
  buffer_.Start(&first);
  buffer_.Start(&first);  // once is enough
  uint64_t mark = 0;
  EXPECT_EQ(Take(&first, IecChangeBuffer::kMeasured, 1, &mark), Texts{"1=10"});
  const uint64_t first_mark = mark;
  EXPECT_EQ(Take(&first, IecChangeBuffer::kMeasured, 1, &mark), Texts{"2=20"});
  Measured(3, 30);
  // The kept ones are those held at the start.
  EXPECT_TRUE(Take(&first, IecChangeBuffer::kMeasured, 100, nullptr, true).empty());
  buffer_.Acknowledge(IecChangeBuffer::kMeasured, first_mark, &log_);
  EXPECT_EQ(buffer_.unacknowledged(), 2u);

  // A second connection starts: it reads what nobody acknowledged, all of
  // it kept; the first reads on where it was, and both read what comes.
  Reader second(&buffer_);
  buffer_.Start(&second);
  Measured(4, 40);
  EXPECT_EQ(Take(&second, IecChangeBuffer::kMeasured, 100, nullptr, true),
            (Texts{"2=20", "3=30"}));
  EXPECT_EQ(Take(&second, IecChangeBuffer::kMeasured), Texts{"4=40"});
  EXPECT_EQ(Take(&first, IecChangeBuffer::kMeasured, 100, &mark), (Texts{"3=30", "4=40"}));
  // Acknowledged by the first: the second, which read them too, holds
  // nothing; a third connection starts past them.
  buffer_.Acknowledge(IecChangeBuffer::kMeasured, mark, &log_);
  EXPECT_EQ(buffer_.unacknowledged(), 0u);
  EXPECT_EQ(buffer_.size(), 0u);
  Reader third(&buffer_);
  buffer_.Start(&third);
  EXPECT_TRUE(Take(&third, IecChangeBuffer::kMeasured).empty());

  // A started connection behind the others holds what it has to read; a
  // stopped one does not, and started again it goes on past what was
  // acknowledged meanwhile.
  Single(5, true);
  EXPECT_EQ(Take(&third, IecChangeBuffer::kSingles, 100, &mark), Texts{"5=1"});
  buffer_.Acknowledge(IecChangeBuffer::kSingles, mark, &log_);
  EXPECT_EQ(buffer_.size(), 1u);  // the first and the second have to read it
  buffer_.Stop(&first);
  EXPECT_EQ(Take(&second, IecChangeBuffer::kSingles), Texts{"5=1"});
  EXPECT_EQ(buffer_.size(), 0u);  // the first, stopped, holds nothing back
  buffer_.Start(&first);
  EXPECT_TRUE(Take(&first, IecChangeBuffer::kSingles).empty());

  // A reset process of one master: nothing held goes anywhere any more.
  Single(6, false);
  buffer_.Discard(&third, &log_);
  EXPECT_TRUE(Take(&third, IecChangeBuffer::kSingles).empty());
  Reader fourth(&buffer_);
  buffer_.Start(&fourth);
  EXPECT_TRUE(Take(&fourth, IecChangeBuffer::kSingles).empty());
}

// Past the limit, measured values keep their latest value per address
// first; single points only when that is not enough; then a new value
// drops the one before it. Readers and marks stay right across the drops,
// and the overflow is logged when it begins and once all is acknowledged.
TEST_F(IecChangeBufferTest, PastTheLimitTheLatestValuePerAddressIsKept) {
  buffer_.set_limit(4);
  Reader reader(&buffer_);
  buffer_.Start(&reader);
  Single(1, true);
  Single(1, false);
  Measured(7, 1);
  uint64_t mark = 0;
  EXPECT_EQ(Take(&reader, IecChangeBuffer::kMeasured, 100, &mark), Texts{"7=1"});  // read, held
  Measured(7, 2);  // four held
  Measured(7, 3);  // full: 7=1 gives way, read as it was
  EXPECT_EQ(log_.Count("change queue full (4 changes)"), 1);
  Measured(8, 1);  // 7=2 gives way
  Single(1, true);  // the measured values are compact: 1=1 gives way
  Single(2, true);  // 1=0 gives way
  Single(2, false);  // all compact: 2=1 gives way
  EXPECT_EQ(buffer_.size(), 4u);
  EXPECT_EQ(Take(&reader, IecChangeBuffer::kSingles, 100, &mark), (Texts{"1=1", "2=0"}));
  buffer_.Acknowledge(IecChangeBuffer::kSingles, mark, &log_);
  EXPECT_EQ(Take(&reader, IecChangeBuffer::kMeasured, 100, &mark), (Texts{"7=3", "8=1"}));
  EXPECT_FALSE(log_.Has("change queue drained"));
  buffer_.Acknowledge(IecChangeBuffer::kMeasured, mark, &log_);
  EXPECT_EQ(log_.Count("change queue drained: 5 changes were merged while it was full"), 1);
  EXPECT_EQ(buffer_.size(), 0u);
}

// The same bound holds while no connection reads, whatever the number of
// changes: the first connection then reads every address's latest value
// last, in the order they came.
TEST_F(IecChangeBufferTest, WithoutAReaderTheBoundHoldsToo) {
  for (uint32_t value = 0; value < 10 * IecChangeBuffer::kLimit; ++value)
    Measured(100 + value % 3, value);
  EXPECT_LE(buffer_.size(), IecChangeBuffer::kLimit);
  Reader reader(&buffer_);
  buffer_.Start(&reader);
  const Texts taken = Take(&reader, IecChangeBuffer::kMeasured, 2 * IecChangeBuffer::kLimit);
  EXPECT_EQ(taken.size(), buffer_.size());
  ASSERT_GE(taken.size(), 3u);
  EXPECT_EQ(Texts(taken.end() - 3, taken.end()),
            (Texts{"101=40957", "102=40958", "100=40959"}));
}

}  // namespace
}  // namespace devices::iec
