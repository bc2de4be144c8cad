// The storage contract, run against both stores. Where the stores differ by
// design, the traits of each store say what to expect.
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/history/gigabase_history_storage.h"
#include "server/history/history_test_support.h"
#include "server/history/sqlite_history_storage.h"
#include "testing/fake_ticks.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace history {
namespace {

using model::EventRecord;
using model::TVQ;
using Times = std::vector<base::FileTime>;

// The answers the tests expect from this store. A typed test reads them through TypeParam and
// picks its expected result by them, so both trait structs need the same names, and a change of a
// store's behaviour belongs here rather than in a test body.
struct SqliteTraits {
  using Store = SqliteHistoryStorage;
  static constexpr const char* kFile = "history";
  // When true, ReadValues also gives the newest value before `from`, the one still standing when
  // the period begins: with values at 10, 20 and 30, the period 20..30 gives 10 too.
  static constexpr bool kValueInForce = false;
  // When true, reading the saved last values uses them up: a second read without a save between
  // gives none.
  static constexpr bool kLastValuesConsumed = false;
  // When false, a saved last value comes back with a collection_time of 0.
  static constexpr bool kKeepsLastCollectionTime = true;
  // When false, AcknowledgeEvent returns true even for an id that awaits nothing, so its result
  // can't be taken as proof that an event was found.
  static constexpr bool kAcknowledgeTellsFound = false;
  // Whether an event keeps its ack_id once acknowledged or reads back with 0.
  static constexpr bool kAckedKeepsAckId = false;
  // Whether an event whose time equals the cut goes too, or only the strictly older ones.
  static constexpr bool kCleanupTakesTheCut = true;
  // When true, DeleteItem also removes the item's events, pending ones included, and counts them
  // in its result.
  static constexpr bool kDeleteItemTakesEvents = true;
  // When false, Cleanup throws std::runtime_error and the test checks its text.
  static constexpr bool kCleanupSupported = true;
  // Whether values of a kind other than TABLE_TS and TABLE_TIT, here TABLE_GROUP, can be read
  // back. Writing one must not throw in either store.
  static constexpr bool kKeepsOtherKinds = true;
  static constexpr size_t kMessageBytes = 0;  // no limit
};

struct GigabaseTraits {
  using Store = GigabaseHistoryStorage;
  static constexpr const char* kFile = "history.gb";
  static constexpr bool kValueInForce = true;
  static constexpr bool kLastValuesConsumed = true;
  static constexpr bool kKeepsLastCollectionTime = false;
  static constexpr bool kAcknowledgeTellsFound = true;
  static constexpr bool kAckedKeepsAckId = true;
  static constexpr bool kCleanupTakesTheCut = false;
  static constexpr bool kDeleteItemTakesEvents = false;
  static constexpr bool kCleanupSupported = false;
  static constexpr bool kKeepsOtherKinds = false;
  // Counted in UTF-8 bytes, not characters: a message may be cut a byte short of it when the next
  // character would not fit.
  static constexpr size_t kMessageBytes = 100;
};

// Gives each test a fresh directory, a loop driven by hand and a store opened there. In the typed
// tests the base class depends on TypeParam, so its members are reached through `this->`.
template <class Traits>
class HistoryStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the test body be skipped, so no test runs on a store that was
    // never opened.
    ASSERT_FALSE(dir_.path().empty());
    Reopen();
  }

  // Closes the store (committing) and opens it again.
  void Reopen() {
    // Destroying the store commits it, so what a test reads after this comes from the file and not
    // from the old store's memory. On the first call, from SetUp, there is nothing to close.
    store_.reset();
    store_ = std::make_unique<typename Traits::Store>(&log_);
    store_->Open(dir_.path());
  }

  // Keeps the order the store gave, so comparing the result checks the sorting as well as the
  // selection.
  Times ValueTimes(uint8_t kind, uint32_t id, base::FileTime from, base::FileTime to) {
    std::vector<TVQ> values;
    store_->ReadValues(kind, id, from, to, &values);
    Times times;
    for (const TVQ& tvq : values) times.push_back(tvq.time);
    return times;
  }

  // Builds an event with values that a lossy field would change. An acknowledged one also gets an
  // acknowledgement time and user derived here: Event(100, 0, true) has ack_time 105 and
  // ack_user_id 6. A pending one keeps the record's defaults there.
  static EventRecord Event(base::FileTime time, int32_t ack_id, bool acked,
                           std::u16string message = u"Событие") {
    EventRecord event;
    event.time = time;
    event.change_mask = 0x12345;  // wider than a 16-bit field
    // Above 255, so a one-byte field would not return it.
    event.severity = 300;
    event.item = {model::TABLE_TIT, 42};
    event.user_id = 4;
    event.value = 1.5;
    event.qualifier = 0x401;
    event.message = std::move(message);
    event.acked = acked;
    event.ack_id = ack_id;
    if (acked) {
      event.ack_time = time + 5;
      event.ack_user_id = 6;
    }
    return event;
  }

  std::deque<EventRecord> Events(base::FileTime from, base::FileTime to, int32_t filter) {
    std::deque<EventRecord> events;
    store_->ReadEvents(from, to, filter, &events);
    return events;
  }
  Times EventTimes(base::FileTime from, base::FileTime to, int32_t filter) {
    Times times;
    // The events are in the store's order, and the tests that compare these lists write their
    // events in ascending time.
    for (const EventRecord& event : Events(from, to, filter)) times.push_back(event.time);
    return times;
  }

  // The order of these members matters: they are destroyed in reverse, so the store goes first,
  // while its log, its directory and the loop that runs its commit timer still exist.
  test_support::FakeTicks ticks_;
  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir dir_{"history"};
  test_support::LogRecorder log_;
  std::unique_ptr<HistoryStorage> store_;
};

using Stores = ::testing::Types<SqliteTraits, GigabaseTraits>;
// Gives the test runs readable names in place of type indexes. A third store would need its own
// branch, as whatever is not SqliteTraits is named Gigabase.
class StoreNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SqliteTraits> ? "Sqlite" : "Gigabase";
  }
};
TYPED_TEST_SUITE(HistoryStorageTest, Stores, StoreNames);

TYPED_TEST(HistoryStorageTest, KeepsItsFileAcrossAReopen) {
  // Checked before anything is written: Open alone must create the file.
  EXPECT_TRUE(std::filesystem::exists(this->dir_.path() + "/" + TypeParam::kFile));
  this->store_->WriteValue(model::TABLE_TS, 5, Value(1, 10));
  this->store_->WriteEvent(this->Event(20, 1, false));
  // The clock has not moved, so the timer has committed nothing: the data survives only if
  // destroying the store commits it.
  this->Reopen();
  EXPECT_EQ(this->ValueTimes(model::TABLE_TS, 5, 0, 0), Times{10});
  EXPECT_EQ(this->EventTimes(0, 0, 3), Times{20});
}

TYPED_TEST(HistoryStorageTest, CommitsOnTheTimer) {
  // The transaction is not part of the HistoryStorage interface. The cast holds because Reopen
  // creates exactly this type; the reference must not be used after another Reopen.
  const auto& store = static_cast<const typename TypeParam::Store&>(*this->store_);
  this->store_->WriteValue(model::TABLE_TS, 5, Value(1, 10));
  this->store_->WriteValue(model::TABLE_TS, 5, Value(2, 20));
  EXPECT_EQ(store.transaction().uncommitted_writes(), 2u);
  // The timer has run since Open and the fake clock has stood still, so the period ends exactly at
  // kCommitPeriodMs. One millisecond earlier both writes must still be uncommitted.
  test_support::FakeTicks::Advance(kCommitPeriodMs - 1);
  this->loop_.DoWork();
  EXPECT_EQ(store.transaction().uncommitted_writes(), 2u);
  test_support::FakeTicks::Advance(1);
  this->loop_.DoWork();
  EXPECT_EQ(store.transaction().uncommitted_writes(), 0u);
  EXPECT_TRUE(this->log_.lines().empty());
}

TYPED_TEST(HistoryStorageTest, ReadsTheValuesOfAPeriodInTimeOrder) {
  // Written out of order, with neighbours of another id and another kind.
  for (base::FileTime time : {30, 10, 40, 20})
    this->store_->WriteValue(model::TABLE_TS, 5, Value(static_cast<double>(time), time));
  // Times 25 and 26 lie inside 20..30, so a read that ignored the id or the kind would show them.
  this->store_->WriteValue(model::TABLE_TS, 6, Value(1, 25));
  this->store_->WriteValue(model::TABLE_TIT, 5, Value(1, 26));

  struct Case {
    base::FileTime from, to;
    Times exact;          // from <= time <= to
    Times with_in_force;  // and the newest value before `from`
  };
  // Both bounds are inclusive. For 25..27 nothing lies inside, yet 20 is in force; for 1..5
  // nothing lies before either, so both lists are empty. The last case makes sure that the largest
  // file time works as an upper bound.
  const Case kCases[] = {
      {20, 30, {20, 30}, {10, 20, 30}},
      {20, 0, {20, 30, 40}, {10, 20, 30, 40}},
      {25, 27, {}, {20}},
      {0, 0, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {5, 15, {10}, {10}},
      {50, 60, {}, {40}},
      {1, 5, {}, {}},
      {0, std::numeric_limits<base::FileTime>::max(), {10, 20, 30, 40}, {10, 20, 30, 40}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
    EXPECT_EQ(this->ValueTimes(model::TABLE_TS, 5, c.from, c.to),
              TypeParam::kValueInForce ? c.with_in_force : c.exact);
  }
}

TYPED_TEST(HistoryStorageTest, KeepsEveryMemberOfAValue) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Ascending in time, because the values are read back in that order and compared by index. They
  // cover NaN, infinity, a qualifier with all 32 bits set and a collection time earlier than the
  // value's own.
  const TVQ kValues[] = {
      {-2.5, 0x1401, 100, 107},
      {kNaN, 0x20, 200, 201},
      {model::kNoValue, 0, 300, 300},
      {std::numeric_limits<double>::infinity(), 0xFFFFFFFF, 400, 0},
  };
  for (const TVQ& tvq : kValues) this->store_->WriteValue(model::TABLE_TIT, 9, tvq);
  this->Reopen();
  std::vector<TVQ> read;
  this->store_->ReadValues(model::TABLE_TIT, 9, 0, 0, &read);
  ASSERT_EQ(read.size(), std::size(kValues));
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    // NaN is unequal even to itself, so being NaN is compared first and the number only when there
    // is one.
    EXPECT_EQ(std::isnan(read[i].value), std::isnan(kValues[i].value));
    if (!std::isnan(kValues[i].value)) {
      EXPECT_EQ(read[i].value, kValues[i].value);
    }
    EXPECT_EQ(read[i].qualifier, kValues[i].qualifier);
    EXPECT_EQ(read[i].time, kValues[i].time);
    EXPECT_EQ(read[i].collection_time, kValues[i].collection_time);
  }
}

TYPED_TEST(HistoryStorageTest, KeepsKindsApart) {
  this->store_->WriteValue(model::TABLE_TS, 5, Value(1, 10));
  this->store_->WriteValue(model::TABLE_TIT, 5, Value(2, 20));
  this->store_->WriteValue(model::TABLE_GROUP, 5, Value(3, 30));
  EXPECT_EQ(this->ValueTimes(model::TABLE_TS, 5, 0, 0), Times{10});
  EXPECT_EQ(this->ValueTimes(model::TABLE_TIT, 5, 0, 0), Times{20});
  EXPECT_EQ(this->ValueTimes(model::TABLE_GROUP, 5, 0, 0),
            TypeParam::kKeepsOtherKinds ? Times{30} : Times{});
}

TYPED_TEST(HistoryStorageTest, SavesAndReadsLastValues) {
  std::vector<LastValueRecord> read;
  this->store_->ReadLastValues(&read);
  EXPECT_TRUE(read.empty());  // never saved

  // The largest id shows that ids are kept unsigned, and the first record's change time of 90
  // differs from its value time of 100, so mixing up the two would be noticed.
  const std::vector<LastValueRecord> kSaved = {
      {model::TABLE_TS, 1, {1, 0x8, 100, 101}, 90},
      {model::TABLE_TIT, 0xFFFFFFFF, {std::nan(""), 0, 200, 202}, 200},
  };
  this->store_->SaveLastValues(kSaved);
  this->Reopen();
  this->store_->ReadLastValues(&read);
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].kind, kSaved[i].kind);
    EXPECT_EQ(read[i].id, kSaved[i].id);
    // Bits are compared for ordinary values; for NaN it is enough that both are NaN, as its exact
    // bits need not survive.
    EXPECT_TRUE(SameBits(read[i].value.value, kSaved[i].value.value) ||
                (std::isnan(read[i].value.value) && std::isnan(kSaved[i].value.value)));
    EXPECT_EQ(read[i].value.qualifier, kSaved[i].value.qualifier);
    EXPECT_EQ(read[i].value.time, kSaved[i].value.time);
    EXPECT_EQ(read[i].value.collection_time,
              TypeParam::kKeepsLastCollectionTime ? kSaved[i].value.collection_time : 0u);
    EXPECT_EQ(read[i].change_time, kSaved[i].change_time);
  }

  // ReadLastValues appends, so without this the earlier two records would be counted again.
  read.clear();
  this->store_->ReadLastValues(&read);
  EXPECT_EQ(read.size(), TypeParam::kLastValuesConsumed ? 0u : 2u);

  // A save replaces what was saved before.
  this->store_->SaveLastValues({kSaved[1]});
  read.clear();
  this->store_->ReadLastValues(&read);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, 0xFFFFFFFFu);
}

TYPED_TEST(HistoryStorageTest, AcknowledgementCycleOverTheFilters) {
  this->store_->WriteEvent(this->Event(100, 0, true, u"first"));
  this->store_->WriteEvent(this->Event(200, 7, false, u"second"));
  this->store_->WriteEvent(this->Event(300, 8, false, u"third"));

  struct Case {
    base::FileTime from, to;
    int32_t filter;
    Times before, after;  // before and after 7 is acknowledged
  };
  // Filter 0 selects nothing, and neither does the unknown bit 4. Acknowledging 7 moves the event
  // at 200 from filter 2 to filter 1, but never to another period: the acknowledgement time of 999
  // plays no part in the selection.
  const Case kCases[] = {
      {0, 0, 0, {}, {}},
      {0, 0, 1, {100}, {100, 200}},
      {0, 0, 2, {200, 300}, {300}},
      {0, 0, 3, {100, 200, 300}, {100, 200, 300}},
      {200, 0, 3, {200, 300}, {200, 300}},
      {0, 200, 3, {100, 200}, {100, 200}},
      {150, 250, 2, {200}, {}},
      {0, 0, 4, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "before " << c.from << ".." << c.to << " " << c.filter);
    EXPECT_EQ(this->EventTimes(c.from, c.to, c.filter), c.before);
  }

  EXPECT_TRUE(this->store_->AcknowledgeEvent(7, 999, 3));
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "after " << c.from << ".." << c.to << " " << c.filter);
    EXPECT_EQ(this->EventTimes(c.from, c.to, c.filter), c.after);
  }

  const std::deque<EventRecord> events = this->Events(0, 0, 3);
  ASSERT_EQ(events.size(), 3u);
  // Still second after the acknowledgement, which changes the event in place.
  const EventRecord& acked = events[1];
  EXPECT_TRUE(acked.acked);
  EXPECT_EQ(acked.ack_time, 999u);
  EXPECT_EQ(acked.ack_user_id, 3);
  EXPECT_EQ(acked.ack_id, TypeParam::kAckedKeepsAckId ? 7 : 0);
  EXPECT_EQ(acked.message, u"second");
  const EventRecord& pending = events[2];
  EXPECT_FALSE(pending.acked);
  EXPECT_EQ(pending.ack_id, 8);
  EXPECT_EQ(pending.ack_time, 0u);
  EXPECT_EQ(pending.ack_user_id, 0);
  const EventRecord& written = events[0];
  EXPECT_TRUE(written.acked);
  EXPECT_EQ(written.ack_time, 105u);
  EXPECT_EQ(written.ack_user_id, 6);
  EXPECT_EQ(written.change_mask, 0x12345);
  EXPECT_EQ(written.severity, 300);
  EXPECT_EQ(written.item, (model::RowRef{model::TABLE_TIT, 42}));
  EXPECT_EQ(written.user_id, 4);
  EXPECT_EQ(written.value, 1.5);
  EXPECT_EQ(written.qualifier, 0x401u);

  // An id that awaits nothing: the SQLite store does not tell.
  EXPECT_EQ(this->store_->AcknowledgeEvent(7, 1000, 4), !TypeParam::kAcknowledgeTellsFound);
  EXPECT_EQ(this->store_->AcknowledgeEvent(99, 1000, 4), !TypeParam::kAcknowledgeTellsFound);
  // The repeated acknowledgement at 1000 must not overwrite the first, whatever the store returned
  // for it.
  EXPECT_EQ(this->Events(0, 0, 3)[1].ack_time, 999u);  // unchanged
}

TYPED_TEST(HistoryStorageTest, CleanupKeepsEventsAwaitingAcknowledgement) {
  this->store_->WriteEvent(this->Event(100, 0, true));
  this->store_->WriteEvent(this->Event(150, 5, false));
  this->store_->WriteEvent(this->Event(200, 0, true));
  this->store_->WriteEvent(this->Event(300, 0, true));
  // With the cut at 200, the event at 100 goes from both stores and the one at 200 only where the
  // cut is included. The one at 150 is older but pending, so it stays and is not counted.
  EXPECT_EQ(this->store_->CleanupEvents(200), TypeParam::kCleanupTakesTheCut ? 2 : 1);
  EXPECT_EQ(this->EventTimes(0, 0, 3),
            TypeParam::kCleanupTakesTheCut ? Times({150, 300}) : Times({150, 200, 300}));
  // Once acknowledged it may go.
  this->store_->AcknowledgeEvent(5, 400, 1);
  // No event has the time 250, so both stores end alike: 150, now acknowledged, and 200, if still
  // there, go.
  this->store_->CleanupEvents(250);
  EXPECT_EQ(this->EventTimes(0, 0, 3), Times{300});
}

TYPED_TEST(HistoryStorageTest, DeletesOneItem) {
  for (base::FileTime time : {10, 20, 30}) this->store_->WriteValue(model::TABLE_TS, 5, Value(1, time));
  this->store_->WriteValue(model::TABLE_TS, 6, Value(1, 15));
  EventRecord event = this->Event(40, 0, true);
  event.item = {model::TABLE_TS, 5};
  this->store_->WriteEvent(event);
  event.time = 50;
  event.acked = false;
  event.ack_id = 9;
  this->store_->WriteEvent(event);

  // Three values, and with the events two more. The value of item 6 at time 15 lies among the
  // deleted times and must stay.
  EXPECT_EQ(this->store_->DeleteItem(model::TABLE_TS, 5),
            TypeParam::kDeleteItemTakesEvents ? 5 : 3);
  EXPECT_EQ(this->ValueTimes(model::TABLE_TS, 5, 0, 0), Times{});
  EXPECT_EQ(this->ValueTimes(model::TABLE_TS, 6, 0, 0), Times{15});
  if (TypeParam::kDeleteItemTakesEvents) {
    // The pending event goes as well: the rule that keeps such events binds the cleanups, not the
    // deletion of an item.
    EXPECT_EQ(this->EventTimes(0, 0, 3), Times{});
  } else {
    // The events stay, and the pending one can still be acknowledged.
    EXPECT_EQ(this->EventTimes(0, 0, 2), Times{50});
    EXPECT_TRUE(this->store_->AcknowledgeEvent(9, 60, 1));
    EXPECT_EQ(this->EventTimes(0, 0, 1), Times({40, 50}));
  }
  // An item without records is not an error.
  EXPECT_EQ(this->store_->DeleteItem(model::TABLE_TIT, 77), 0);
}

TYPED_TEST(HistoryStorageTest, CleanupRemovesOldValuesWhereSupported) {
  for (base::FileTime time : {10, 20, 30}) this->store_->WriteValue(model::TABLE_TS, 5, Value(1, time));
  this->store_->WriteEvent(this->Event(15, 0, true));
  this->store_->WriteEvent(this->Event(16, 3, false));
  if (!TypeParam::kCleanupSupported) {
    // Written out because the message is checked too. An exception of another type is not caught
    // here and fails the test.
    try {
      this->store_->Cleanup(20);
      FAIL() << "Cleanup ran";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Not implemented");
    }
    return;
  }
  // The values at 10 and 20 and the acknowledged event at 15 make three; the pending event at 16
  // is left.
  EXPECT_EQ(this->store_->Cleanup(20), 3);
  EXPECT_EQ(this->ValueTimes(model::TABLE_TS, 5, 0, 0), Times{30});
  EXPECT_EQ(this->EventTimes(0, 0, 3), Times{16});
}

TYPED_TEST(HistoryStorageTest, KeepsMessagesWithinItsLimit) {
  // The one-byte letter in front puts the 100-byte limit in the middle of a two-byte character.
  // One byte and 49 such characters make 99 bytes, and the next would make 101, so 50 characters
  // remain. Without that letter the limit would fall between characters and the test would prove
  // nothing.
  std::u16string message = u"a";
  for (int i = 0; i < 60; ++i) message += u"Ж";  // 121 bytes of UTF-8
  this->store_->WriteEvent(this->Event(10, 0, true, message));
  const std::deque<EventRecord> events = this->Events(0, 0, 3);
  ASSERT_EQ(events.size(), 1u);
  // Cut at a character, never inside one.
  EXPECT_EQ(events[0].message,
            TypeParam::kMessageBytes ? message.substr(0, 50) : message);
}

}  // namespace
}  // namespace history
