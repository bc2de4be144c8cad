/*
 * Checks that an event record survives the wire unchanged, takes the expected number of bytes, and
 * is refused whole when it is cut short or its message is too long. FeedEvent supplies the sample
 * and Fields ties the members for one comparison, so a new member has to be added to both to be
 * tested.
 */
#include "common/model/event_feed.h"

#include <string>
#include <tuple>

#include "gtest/gtest.h"

namespace model {
namespace {

EventRecord FeedEvent(const std::u16string& message) {
  EventRecord event;
  event.time = 133000000000000000ull;
  event.change_mask = 3;
  event.severity = 100;
  event.item = {TABLE_TIT, -3};
  event.user_id = 11;
  event.value = 1.5;
  // The top bit is set so that the trip through a signed field is tested too.
  event.qualifier = 0x80000001u;
  event.message = message;
  event.acked = true;
  event.ack_id = 9;
  event.ack_time = 133000000000000123ull;
  event.ack_user_id = 12;
  return event;
}

auto Fields(const EventRecord& e) {
  return std::tie(e.time, e.change_mask, e.severity, e.item, e.user_id, e.value, e.qualifier,
                  e.message, e.acked, e.ack_id, e.ack_time, e.ack_user_id);
}

TEST(EventRecordWireTest, TakesFiftySixBytesAndTwoPerCharacterAndReadsBack) {
  const std::u16string kMessages[] = {u"", u"Авария", std::u16string(300, u'ж')};
  for (const std::u16string& text : kMessages) {
    SCOPED_TRACE(text.size());
    EventRecord event = FeedEvent(text);
    base::Pickle pickle;
    ASSERT_TRUE(pickle.WriteHeader(0, 0));
    ASSERT_TRUE(base::WriteParam(&pickle, event));
    // The six letters of the second message give 56 + 12 = 68 bytes.
    EXPECT_EQ(pickle.size() - base::Pickle::kHeaderSize, 56 + 2 * text.size());
    base::PickleReader reader(pickle);
    EventRecord read;
    ASSERT_TRUE(base::ReadParam(&reader, &read));
    EXPECT_TRUE(Fields(read) == Fields(event));
    EXPECT_EQ(reader.remaining(), 0u);

    // One byte short: nothing read, the reader where it was.
    base::Pickle cut(pickle.data(), pickle.size() - 1);
    base::PickleReader short_reader(cut);
    EXPECT_FALSE(base::ReadParam(&short_reader, &read));
    EXPECT_EQ(short_reader.offset(), base::Pickle::kHeaderSize);
  }
  // Too long a message: nothing written.
  base::Pickle pickle;
  // One unit over the limit. The fields ahead of the message are written first, so a size of 0
  // shows that they were taken back.
  EXPECT_FALSE(base::WriteParam(&pickle, FeedEvent(std::u16string(65536, u'a'))));
  EXPECT_EQ(pickle.size(), 0u);
}

}  // namespace
}  // namespace model
