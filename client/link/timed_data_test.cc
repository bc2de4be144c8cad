#include "client/link/timed_data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/link/live_proxy_test_support.h"
#include "client/link/metrix_data_proxy.h"
#include "common/base/message_loop.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/packed_row.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"
#include "testing/item_test_support.h"

namespace client::test {
namespace {

using Lines = std::vector<std::string>;
using model::TVQ;

TVQ Record(base::FileTime time, double value, base::FileTime collected, uint32_t qualifier = 0) {
  return TVQ{value, qualifier, time, collected};
}

// The 46 message's block: one record.
base::Pickle Block(const TVQ& value) {
  base::Pickle block;
  EXPECT_TRUE(base::WriteParam(&block, value));
  return block;
}

class TimedDataTest : public ::testing::Test {
 protected:
  TimedDataTest() : proxy_(std::make_unique<MetrixDataProxy>(&connection_, nullptr)) {}
  ~TimedDataTest() override {
    link_.reset();
    proxy_.reset();
  }

  // Opens the path through the proxy's cache and links to it.
  TimedData* Open(const std::string& path) {
    auto* item = static_cast<TimedData*>(proxy_->OpenItem(path));
    link_ = std::make_unique<model::ItemLink>(item);
    link_->set_listener(&listener_);
    key_ = "TimedData:" + path;
    return item;
  }
  template <class... Params>
  void Deliver(uint8_t type, const Params&... params) {
    connection_.DeliverTo(key_, type, params...);
  }
  std::vector<std::vector<uint8_t>> Requests() {
    return connection_.SentTo(connection_.HandlerOf(key_), model::kTimedDataUpdate);
  }
  Lines TakeLog() { return std::exchange(listener_.log(), {}); }

  base::IoMessageLoop loop_;
  FakeConnection connection_;
  std::unique_ptr<MetrixDataProxy> proxy_;
  model::RecordingListener listener_;
  std::unique_ptr<model::ItemLink> link_;
  std::string key_;
};

TEST_F(TimedDataTest, FollowsTheCurrentValueAndTheConnection) {
  TimedData* item = Open("TIT.1+1");
  EXPECT_EQ(item->current().qualifier, model::QUALITY_OFFLINE);
  EXPECT_EQ(item->GetDisplayText(), "TIT.1+1");
  EXPECT_TRUE(item->GetRowRef().is_null());

  connection_.Up();
  EXPECT_EQ(item->GetDisplayText(), "#ОБНОВ!");
  connection_.AnswerConnects();
  EXPECT_EQ(connection_.Find(key_).local_id, item->channel().local_id());
  EXPECT_EQ(item->GetDisplayText(), "TIT.1+1");

  Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(1000, 2.5, 1001)));
  EXPECT_EQ(item->current().value, 2.5);
  EXPECT_EQ(item->current().time, 1000u);
  EXPECT_EQ(item->current().collection_time, 1001u);
  // A state without a value changes nothing but is passed on.
  Deliver(model::kTimedDataCurrent, uint8_t{1}, base::Pickle());
  EXPECT_EQ(TakeLog(), (Lines{"change 4", "change 1"}));

  // A block too short for a record is dropped.
  base::Pickle short_block;
  ASSERT_TRUE(short_block.Append("\1\2\3", 3));
  Deliver(model::kTimedDataCurrent, uint8_t{4}, short_block);
  EXPECT_EQ(item->current().value, 2.5);
  EXPECT_TRUE(TakeLog().empty());

  connection_.Down();
  EXPECT_EQ(item->current().qualifier, model::QUALITY_FAILED);
  EXPECT_EQ(item->GetDisplayText(), "#ИМЯ?");
  EXPECT_EQ(TakeLog(), (Lines{"change 4"}));
}

// While the session is broken the value shown is marked stale, as a stale
// value from the server is; the restore takes the mark off, and a value
// from the server replaces it.
TEST_F(TimedDataTest, ABrokenSessionMarksTheValueStaleUntilTheRestoreOrAFreshValue) {
  TimedData* item = Open("TIT.1+1");
  connection_.Connect();
  link_->SetFromTime(500);
  const uint32_t manual = model::QUALITY_MANUAL;
  Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(1000, 2.5, 1001, manual)));
  TakeLog();

  connection_.BreakSession();
  EXPECT_EQ(item->current().qualifier, manual | model::QUALITY_STALE);
  EXPECT_EQ(item->current().value, 2.5);
  EXPECT_EQ(TakeLog(), (Lines{"change 4"}));
  // The history keeps what the server sent.
  ASSERT_TRUE(item->history().contains(1000));
  EXPECT_EQ(item->history().at(1000).qualifier, manual);
  connection_.BreakSession();
  EXPECT_TRUE(TakeLog().empty());
  connection_.RestoreSession();
  EXPECT_EQ(item->current().qualifier, manual);
  EXPECT_EQ(TakeLog(), (Lines{"change 4"}));

  connection_.BreakSession();
  Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(2000, 3.5, 2001)));
  EXPECT_EQ(item->current().qualifier, 0u);
  EXPECT_EQ(item->history().at(1000).qualifier, manual);
  connection_.RestoreSession();
  EXPECT_EQ(item->current().value, 3.5);
  EXPECT_EQ(item->current().qualifier, 0u);

  // Broken and then lost: failed, and stale as it was last shown, until the
  // server sends a value again.
  connection_.BreakSession();
  connection_.Down();
  EXPECT_EQ(item->current().qualifier, model::QUALITY_STALE | model::QUALITY_FAILED);
  connection_.Connect();
  Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(3000, 4.5, 3001)));
  EXPECT_EQ(item->current().qualifier, 0u);
}

// A lost link begins an outage at the loss; the first current value after
// the link is back ends it, and a value stamped before then is in force
// again from there. A second loss begins another.
TEST_F(TimedDataTest, ALostLinkIsAnOutageUntilTheFirstCurrentValue) {
  test_support::FakeFileTime clock(100'000);
  struct Case {
    const char* name;
    uint8_t state;     // of the first 46 after the link is back
    base::FileTime time;  // of its value
    bool resumed;
  } const kCases[] = {
      {"the value kept", 4, 1000, true},
      {"a restart without a value", 1, 0, false},
      {"a value stamped after the return", 4, 300'000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TimedData* item = Open("TIT." + std::to_string(&c - kCases + 1));
    connection_.Connect();
    EXPECT_FALSE(item->in_outage());
    connection_.Down();  // no value yet: nothing held to end
    EXPECT_TRUE(item->outages().empty());
    connection_.Connect();
    Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(1000, 42, 1000)));
    test_support::FakeFileTime::Set(200'000);
    TakeLog();
    connection_.Down();
    EXPECT_TRUE(item->in_outage());
    EXPECT_EQ(TakeLog(), (Lines{"change 4"}));
    connection_.Connect();
    EXPECT_TRUE(item->in_outage());  // until the server tells the value
    test_support::FakeFileTime::Set(250'000);
    Deliver(model::kTimedDataCurrent, c.state,
            c.state == 4 ? Block(Record(c.time, 42, c.time)) : base::Pickle());
    EXPECT_FALSE(item->in_outage());
    ASSERT_EQ(item->outages().size(), 1u);
    const model::Item::Outage& outage = item->outages()[0];
    EXPECT_EQ(outage.down, 200'000u);
    EXPECT_EQ(outage.up, 250'000u);
    EXPECT_EQ(outage.resumed.time, c.resumed ? 1000u : 0u);
    test_support::FakeFileTime::Set(400'000);
    connection_.Down();
    ASSERT_EQ(item->outages().size(), 2u);
    EXPECT_EQ(item->outages()[1].down, 400'000u);
    link_.reset();
  }
}

// The server hears every from-time of the item once per connection: asked
// further back, moved on or none (so that it keeps only what the item's
// links ask for).
TEST_F(TimedDataTest, TellsTheServerEachFromTimeOncePerConnection) {
  TimedData* item = Open("TIT.1");
  model::ItemLink other(item);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<base::FileTime> sent;  // 43s sent by the step
  };
  const Step kSteps[] = {
      {"asked while not connected", [&] { link_->SetFromTime(5000); }, {}},
      {"connected", [&] { connection_.Connect(); }, {5000}},
      {"the same again", [&] { link_->SetFromTime(5000); }, {}},
      {"moved on", [&] { link_->SetFromTime(6000); }, {6000}},
      {"further back", [&] { link_->SetFromTime(4000); }, {4000}},
      {"another link asks later", [&] { other.SetFromTime(4500); }, {}},
      {"the earlier link goes", [&] { link_.reset(); }, {4500}},
      {"none asks", [&] { other.SetFromTime(model::kNever); }, {model::kNever}},
      {"a new connection, none asking", [&] {
         connection_.Down();
         connection_.Connect();
       },
       {}},
      {"asked again", [&] { other.SetFromTime(3000); }, {3000}},
      {"another new connection", [&] {
         connection_.Down();
         connection_.Connect();
       },
       {3000}},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    const int32_t before = connection_.HandlerOf(key_);
    const size_t sent_before = Requests().size();
    step.act();
    const int32_t handler = connection_.HandlerOf(key_);
    std::vector<std::vector<uint8_t>> sent = Requests();
    if (handler == before) sent.erase(sent.begin(), sent.begin() + sent_before);
    std::vector<std::vector<uint8_t>> expected;
    for (base::FileTime from : step.sent) expected.push_back(MessageBytes(handler, 43, from));
    EXPECT_EQ(sent, expected);
  }
  EXPECT_EQ(item->history_complete_from(), model::kNever);
}

// Only what the links ask for is kept: an answer for a from-time the links
// have moved on from meanwhile is taken from the value in force at the new
// one; with no link asking, nothing is kept or recorded, late values
// included.
TEST_F(TimedDataTest, KeepsOnlyTheHistoryItsLinksAskFor) {
  TimedData* item = Open("TIT.1");
  connection_.Connect();
  link_->SetFromTime(100);
  link_->SetFromTime(250);  // before the answer for 100 came
  Deliver(model::kTimedDataHistory, uint64_t{100},
          std::vector<TVQ>{Record(100, 1, 10), Record(200, 2, 20), Record(300, 3, 30)});
  std::vector<base::FileTime> kept;
  for (const auto& [time, tvq] : item->history()) kept.push_back(time);
  EXPECT_EQ(kept, (std::vector<base::FileTime>{200, 300}));
  EXPECT_EQ(item->history_complete_from(), 200u);
  EXPECT_EQ(item->GetValueAt(260).value, 2);

  link_->SetFromTime(model::kNever);
  EXPECT_TRUE(item->history().empty());
  TakeLog();
  Deliver(model::kTimedDataLate, std::vector<TVQ>{Record(280, 8, 40)});
  Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(400, 4, 400)));
  Deliver(model::kTimedDataHistory, uint64_t{100}, std::vector<TVQ>{Record(100, 1, 10)});
  EXPECT_TRUE(item->history().empty());
  EXPECT_EQ(item->history_complete_from(), model::kNever);
  EXPECT_EQ(TakeLog(), (Lines{"change 4"}));  // no late values, no reset for none
}

TEST_F(TimedDataTest, TheLaterCollectedRecordWinsInTheHistory) {
  TimedData* item = Open("TIT.1");
  connection_.Connect();
  link_->SetFromTime(100);
  Deliver(model::kTimedDataHistory, uint64_t{100},
          std::vector<TVQ>{Record(100, 1, 10), Record(200, 2, 20), Record(300, 3, 30)});
  EXPECT_EQ(item->history_complete_from(), 100u);
  EXPECT_EQ(TakeLog(), (Lines{"reset"}));

  // Overlapping answer: equal or later collection replaces, earlier does not.
  Deliver(model::kTimedDataHistory, uint64_t{50},
          std::vector<TVQ>{Record(50, 0.5, 5), Record(100, 9, 9), Record(200, 7, 20)});
  // 50 is the value in force at the time the link asks from.
  EXPECT_EQ(item->history_complete_from(), 50u);
  EXPECT_EQ(item->history_from(), 100u);
  EXPECT_EQ(item->history().at(100).value, 1);
  EXPECT_EQ(item->history().at(200).value, 7);
  EXPECT_EQ(item->history().at(50).value, 0.5);
  EXPECT_EQ(TakeLog(), (Lines{"reset"}));

  // Late values: only those stored are passed on, in time order.
  Deliver(model::kTimedDataLate,
          std::vector<TVQ>{Record(300, 8, 29), Record(250, 6, 40), Record(150, 4, 40)});
  EXPECT_EQ(item->history().at(300).value, 3);
  EXPECT_EQ(TakeLog(), (Lines{"values 150 250"}));
  Deliver(model::kTimedDataLate, std::vector<TVQ>{Record(300, 8, 1)});
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(TimedDataTest, GetValueAtGivesTheLastEntryAtOrBeforeTheTime) {
  TimedData* item = Open("TIT.1");
  connection_.Connect();
  // Without history: the current value once it is in force.
  Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(500, 5, 500)));
  EXPECT_EQ(item->GetValueAt(499).time, 0u);
  EXPECT_EQ(item->GetValueAt(500).value, 5);

  link_->SetFromTime(100);
  Deliver(model::kTimedDataHistory, uint64_t{100},
          std::vector<TVQ>{Record(100, 1, 100), Record(200, 2, 200), Record(300, 3, 300)});
  struct Case {
    base::FileTime t;
    base::FileTime expected_time;  // 0: the empty record
  } cases[] = {{99, 0}, {100, 100}, {150, 100}, {200, 200}, {299, 200}, {300, 300},
               {499, 300}, {500, 500}, {1'000'000, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const TVQ value = item->GetValueAt(c.t);
    EXPECT_EQ(value.time, c.expected_time);
    if (c.expected_time == 0) {
      EXPECT_TRUE(model::IsNoValue(value.value));
    }
  }
}

// A refused item ends with a change carrying the refused state (its views
// may open the path again), a deleted one with its source closed; both after
// the link was detached.
TEST_F(TimedDataTest, ARefusedOrDeletedItemEndsAfterTheMessage) {
  connection_.Connect();
  struct Case {
    uint8_t type;
    const char* heard;
  };
  for (const Case& c : {Case{56, "change 7"}, Case{7, "closed"}}) {
    const uint8_t type = c.type;
    SCOPED_TRACE(type);
    TimedData* item = Open("TIT.1");
    bool detached_when_heard = false;
    listener_.hook = [&](model::ItemLink* link) { detached_when_heard = !link->source(); };
    connection_.AnswerConnects();
    const int32_t handler = connection_.HandlerOf(key_);
    if (type == 56) {
      Deliver(type, static_cast<int32_t>(base::kResultAccessDenied));
    } else {
      Deliver(type);
    }
    EXPECT_EQ(proxy_->cache()->Find("TIT.1"), item);
    // Ignored once ending.
    Deliver(model::kTimedDataCurrent, uint8_t{4}, Block(Record(1, 1, 1)));
    EXPECT_TRUE(listener_.log().empty());

    loop_.DoWork();
    EXPECT_EQ(TakeLog(), (Lines{c.heard}));
    EXPECT_TRUE(detached_when_heard);
    EXPECT_EQ(link_->source(), nullptr);
    EXPECT_EQ(proxy_->cache()->Find("TIT.1"), nullptr);
    EXPECT_EQ(connection_.SentTo(handler, 2).size(), 1u);  // released
    listener_.hook = nullptr;
    link_.reset();
  }
}

class BoundTimedDataTest : public TimedDataTest {
 protected:
  BoundTimedDataTest() {
    proxy_->set_config_store(&store_);
    model::GroupRecord group = model::MakeRecord<model::GroupRecord>(5);
    group.name.Set("Цех");
    store_.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
    model::TitRecord tit = model::MakeRecord<model::TitRecord>(1);
    tit.tag.parent = 5;
    tit.tag.name.Set("Давление");
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    store_.OnLoaded();
    auto feed = std::make_unique<NullFeed>();
    events_ = std::make_unique<model::EventManager>(std::move(feed), nullptr);
    proxy_->set_event_manager(events_.get());
  }
  ~BoundTimedDataTest() override {
    link_.reset();
    proxy_.reset();
  }

  class NullFeed : public model::EventFeed {
   public:
    void Acknowledge(std::span<const int32_t>, int32_t) override {}

   protected:
    void DoStart() override {}
  };

  model::TestConfigStore store_;
  std::unique_ptr<model::EventManager> events_;
};

TEST_F(BoundTimedDataTest, FollowsItsRowAndItsEvents) {
  model::EventRecord event;
  event.ack_id = 4;
  event.item = {model::TABLE_TIT, 1};
  events_->OnEvent(event);

  TimedData* item = Open("TIT.1");
  EXPECT_EQ(item->GetRowRef(), (model::RowRef{model::TABLE_TIT, 1}));
  EXPECT_EQ(item->GetDisplayText(), "Цех : Давление");
  EXPECT_TRUE(item->event_flag());

  model::FieldValueList values(*model::FindRecordType(model::TABLE_TIT));
  values.SetValue<uint8_t>(model::FIELD_LOCKED, 1);
  store_.ApplyRowUpdate(model::TABLE_TIT, 1, values.values());
  EXPECT_EQ(TakeLog(), (Lines{"change 4"}));

  event.acked = true;
  events_->OnEvent(event);
  EXPECT_FALSE(item->event_flag());
  EXPECT_EQ(TakeLog(), (Lines{"state"}));

  // The row goes: the item ends after the notification; the item of the
  // group above it stays.
  model::ItemLink group_link(proxy_->OpenItem("GROUP.5"));
  auto* group = static_cast<TimedData*>(group_link.source());
  EXPECT_EQ(group->GetRowRef(), (model::RowRef{model::TABLE_GROUP, 5}));
  store_.ApplyRowDelete(model::TABLE_TIT, 1);
  EXPECT_EQ(item->bound_node(), nullptr);
  loop_.DoWork();
  EXPECT_EQ(TakeLog(), (Lines{"closed"}));
  EXPECT_EQ(proxy_->cache()->Find("TIT.1"), nullptr);
  EXPECT_EQ(group_link.source(), group);
  EXPECT_NE(group->bound_node(), nullptr);
}

}  // namespace
}  // namespace client::test
