// The item of a real Tag: values committed by the tag, the history loaded
// through a history service held in memory (reads answered when the test
// says), the row's node and event state. The wall clock is a fake one.
#include "server/app/tags/tag_item.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/model/event_manager.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "server/app/tags/tag.h"
#include "server/history/history_replies.h"
#include "server/history/history_service.h"
#include "testing/fake_file_time.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace tags {
namespace {

using model::TVQ;
using Log = std::vector<std::string>;
using base::FileTime;

constexpr int32_t kId = 7;
constexpr int32_t kGroupId = 3;
constexpr FileTime kSecond = base::kFileTimePerSecond;
constexpr FileTime kHour = 3600 * kSecond;
// The tag's first value, and a time well before it.
constexpr FileTime T0 = 134'116'992'000'000'000;
constexpr FileTime T = T0 - 5 * kHour;

std::string Time(FileTime time) { return std::to_string(time); }

// The history service as the item sees it: value reads are held until the
// test answers them, through real subscriptions.
class FakeHistory : public history::HistoryService {
 public:
  struct Read {
    FileTime from, to;
    int32_t id;
    base::RefPtr<history::ValuesReply> reply;
  };

  // Answers read `index` with its from-time `from` and these records.
  void Answer(size_t index, FileTime from, std::vector<TVQ> records) {
    Read& read = reads.at(index);
    read.reply->result() = std::move(records);
    read.reply->Deliver(from, read.to);
  }

  int32_t ReadLastValues(model::SubscriptionTarget*, LastValuesCallback) override {
    throw std::logic_error("not used");
  }
  int32_t ReadValues(uint8_t kind, uint32_t id, FileTime from, FileTime to,
                     model::SubscriptionTarget* target, ValuesCallback callback) override {
    EXPECT_EQ(kind, model::TABLE_TS);
    EXPECT_EQ(id, static_cast<uint32_t>(kId));
    auto reply = base::MakeRefCounted<history::ValuesReply>(std::move(callback));
    const int32_t subscription = Subscribe(reply, target);
    reads.push_back({from, to, subscription, reply});
    return subscription;
  }
  void WriteValue(uint8_t, uint32_t, const TVQ&) override {}
  int32_t ReadEvents(FileTime, FileTime, int32_t, model::SubscriptionTarget*,
                     EventsCallback) override {
    throw std::logic_error("not used");
  }
  void WriteEvent(const model::EventRecord&) override {}
  int32_t AcknowledgeEvent(int32_t, FileTime, int32_t, model::SubscriptionTarget*,
                           CommittedCallback) override {
    throw std::logic_error("not used");
  }
  int32_t StoreManualValue(uint8_t, uint32_t, const model::TVQ&, model::SubscriptionTarget*,
                           CommittedCallback) override {
    throw std::logic_error("not used");
  }
  int32_t TakeBackManualValue(uint8_t, uint32_t, const model::TVQ&, model::SubscriptionTarget*,
                              CommittedCallback) override {
    throw std::logic_error("not used");
  }

  std::vector<Read> reads;
};

// The tag manager's part: no channels, committed values counted.
class FakeHost final : public TagHost {
 public:
  void RaiseEvent(Tag*, uint32_t, const TVQ&) override {}
  std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view) override {
    throw std::runtime_error("no channels here");
  }
  std::unique_ptr<devices::ChannelSource> CreateSimulatedChannel(int32_t) override {
    return nullptr;
  }
  void ArchiveValue(Tag*, const TVQ&) override { ++archived; }

  int archived = 0;
};

// Hears row changes too.
class Listener : public model::RecordingListener {
 public:
  void OnSourceRowChanged(model::ItemLink*, const base::RowChange& change) override {
    log().push_back("row " + std::to_string(change.row_id));
  }
};

// An event source that sends nothing.
class SilentFeed : public model::EventFeed {
 public:
  void Acknowledge(std::span<const int32_t>, int32_t) override {}

 protected:
  void DoStart() override {}
};

// An event manager over a feed that sends nothing.
struct TestEventManager {
  model::EventManager manager{std::make_unique<SilentFeed>(), nullptr};
};

model::EventRecord Event(int32_t ack_id, bool acked) {
  model::EventRecord event;
  event.time = T0;
  event.item = {model::TABLE_TS, kId};
  event.ack_id = ack_id;
  event.acked = acked;
  return event;
}

class TagItemTest : public ::testing::Test {
 protected:
  TagItemTest() {
    auto group = model::MakeRecord<model::GroupRecord>(kGroupId);
    group.name.Set("Котельная");
    config_.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
    auto row = model::MakeRecord<model::TsRecord>(kId);
    row.tag.parent = kGroupId;
    row.tag.name.Set("Насос");
    row.tag.alias.Set("pump");
    row.tag.stale_period = 0;
    config_.schema().GetTable(model::TABLE_TS).InsertRow(&row);
    NewTag();
  }
  ~TagItemTest() override { tag_.reset(); }

  model::ObjectTreeNode* Node() const {
    return config_.FindTree(model::TABLE_TS)->FindNode({model::TABLE_TS, kId});
  }
  // A fresh tag of the row, in place of the one there (which closes its
  // item).
  void NewTag() { tag_ = std::make_unique<Tag>(&host_, Node()); }
  // A manual value committed by the tag.
  void Put(double value, FileTime time) { tag_->ProcessValue(TVQ{value, 0, time, 0}, -1); }
  // A value as the tag hands it to its observer.
  void Commit(const TVQ& tvq) { tag_->observer()->OnValue(tag_.get(), tvq); }

  // The tag's item, followed by `link`; it follows the events of `events`
  // (null: none).
  TagItem* Open(model::ItemLink* link, model::ItemLinkListener* listener,
                model::EventManager* events = nullptr) {
    auto* item = new TagItem(tag_.get(), &config_, &history_, events, &log_);
    link->set_listener(listener);
    link->SetSource(item);
    return item;
  }

  // A fresh case: no reads yet, the tag at 1 since T0, its item followed by
  // `link`.
  TagItem* OpenFresh(model::ItemLink* link, model::ItemLinkListener* listener) {
    history_.reads.clear();
    Put(1, T0);
    return Open(link, listener);
  }

  test_support::FakeFileTime clock_{T0 + kSecond};
  base::MessagePumpLoop loop_;
  test_support::LogRecorder log_;
  model::TestConfigStore config_;
  FakeHost host_;
  FakeHistory history_;
  std::unique_ptr<Tag> tag_;
};

TEST_F(TagItemTest, TakesTheTagsStateAndFollowsItsCommits) {
  Put(1, T0 - kHour);
  Put(1, T0);  // the same value later: the change time stays
  model::ItemLink link;
  Listener listener;
  TagItem* item = Open(&link, &listener);
  EXPECT_EQ(item->current().time, T0);
  EXPECT_EQ(item->current().collection_time, tag_->current().collection_time);
  EXPECT_EQ(item->change_time(), T0 - kHour);
  EXPECT_EQ(item->GetRowRef(), (model::RowRef{model::TABLE_TS, kId}));

  Put(2, T0 + kSecond);
  EXPECT_EQ(listener.log(), (Log{"change 4"}));
  EXPECT_EQ(item->current().value, 2);
  EXPECT_EQ(item->change_time(), T0 + kSecond);

  // A late value from the tag: into the kept history, not current.
  listener.log().clear();
  link.SetFromTime(T);
  history_.Answer(0, T, {});
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !item->loading(); }));
  listener.log().clear();
  Put(3, T0 - 5 * kSecond);
  EXPECT_EQ(listener.log(), (Log{"values " + Time(T0 - 5 * kSecond)}));
  EXPECT_EQ(item->current().value, 2);
  EXPECT_EQ(item->history().at(T0 - 5 * kSecond).value, 3);
}

TEST_F(TagItemTest, NewerValuesBecomeCurrentAndLateOnesGoToHistory) {
  struct Case {
    const char* name;
    TVQ tvq;
    FileTime link_from;  // kNever: no history asked
    Log heard;
    double current_value;
    FileTime current_time;
    bool in_history;
  };
  const FileTime late = T0 - 5 * kSecond;
  const Case kCases[] = {
      {"equal", {1, 0, T0, T0 + 9}, model::kNever, {}, 1, T0, false},
      {"equal, history kept", {1, 0, T0, T0 + 9}, T, {}, 1, T0, true},  // since the request
      {"newer time", {1, 0, T0 + kSecond, T0 + 9}, model::kNever, {"change 4"}, 1, T0 + kSecond,
       false},
      {"new value", {2, 0, T0, T0 + 9}, model::kNever, {"change 4"}, 2, T0, false},
      {"new qualifier", {1, model::QUALITY_BAD, T0, T0 + 9}, model::kNever, {"change 4"}, 1, T0,
       false},
      {"5 s older, link from earlier", {3, 0, late, T0 + 9}, T, {"values " + Time(late)}, 1, T0,
       true},
      {"5 s older, link from later", {3, 0, late, T0 + 9}, late + 1, {}, 1, T0, false},
      {"5 s older, no history asked", {3, 0, late, T0 + 9}, model::kNever, {}, 1, T0, false},
      {"no time", {3, 0, 0, T0 + 9}, T, {}, 1, T0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    model::ItemLink link;
    Listener listener;
    TagItem* item = OpenFresh(&link, &listener);
    if (c.link_from != model::kNever) {
      link.SetFromTime(c.link_from);
      history_.Answer(0, c.link_from, {});
      ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !item->loading(); }));
    }
    const TVQ before = item->current();
    const size_t history_size = item->history().size();
    listener.log().clear();

    Commit(c.tvq);
    EXPECT_EQ(listener.log(), c.heard);
    EXPECT_EQ(item->current().value, c.current_value);
    EXPECT_EQ(item->current().time, c.current_time);
    if (c.heard.empty()) {
      EXPECT_EQ(item->current().collection_time, before.collection_time);
      EXPECT_EQ(item->history().size(), history_size);
    }
    EXPECT_EQ(item->history().count(c.tvq.time) == 1, c.in_history);
    link.SetSource(nullptr);
    NewTag();  // for the next row
  }
}

TEST_F(TagItemTest, LoadsHistoryBackToWhatTheLinksAskFor) {
  struct Answer {
    FileTime from;
    std::vector<FileTime> records;
  };
  struct Query {
    FileTime from, to;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<Query> queries;  // to 0: up to the present
    FileTime complete_from, history_from;
  };
  const Case kCases[] = {
      {"answered from the time asked", {{T, {T + kSecond}}}, {{T, 0}}, T, T},
      {"answered in two parts",
       {{T + kHour, {T + kHour, T + 2 * kHour}}, {T, {T + kSecond}}},
       {{T, 0}, {T, T + kHour}},
       T,
       T},
      // The one older than asked is the value in force then; the links'
      // time stays.
      {"records older than asked", {{T, {T - kHour, T}}}, {{T, 0}}, T - kHour, T},
      {"an answer that gives nothing new ends it",
       {{T + kHour, {}}, {T + kHour, {}}},
       {{T, 0}, {T, T + kHour}},
       T + kHour,
       T},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    model::ItemLink link;
    Listener listener;
    TagItem* item = OpenFresh(&link, &listener);
    link.SetFromTime(T);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_EQ(history_.reads.size(), i + 1);
      ASSERT_TRUE(item->loading());
      std::vector<TVQ> records;
      for (FileTime time : c.answers[i].records) records.push_back(TVQ{5, 0, time, time + 1});
      listener.log().clear();
      history_.Answer(i, c.answers[i].from, records);
      ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !listener.log().empty(); }));
      EXPECT_EQ(listener.log(), (Log{"reset"}));
      for (FileTime time : c.answers[i].records) EXPECT_EQ(item->history().count(time), 1u);
    }
    test_support::RunTurns(loop_, 3);
    ASSERT_EQ(history_.reads.size(), c.queries.size());
    for (size_t i = 0; i < c.queries.size(); ++i) {
      EXPECT_EQ(history_.reads[i].from, c.queries[i].from) << i;
      EXPECT_EQ(history_.reads[i].to, c.queries[i].to) << i;
      const std::string to =
          c.queries[i].to == 0 ? "Current" : base::FormatFileTime(c.queries[i].to);
      EXPECT_TRUE(log_.Has("[TS.7] Querying history from {" +
                           base::FormatFileTime(c.queries[i].from) + "} to {" + to + "}"))
          << i;
    }
    EXPECT_FALSE(item->loading());
    EXPECT_EQ(item->history_complete_from(), c.complete_from);
    EXPECT_EQ(item->history_from(), c.history_from);
    EXPECT_EQ(item->history().count(T0), 1u);  // the current value, from the first request
    link.SetSource(nullptr);
    NewTag();  // for the next row
  }
}

// An answer brings in only what the links ask for when it arrives: a link
// that moved on meanwhile gets what lies from the value in force at its new
// time on. A read that no link asks for any more is given up (its answer
// reaches nothing), and a new request reads again, up to its own present.
TEST_F(TagItemTest, AnAnswerBringsInOnlyWhatTheLinksAskForWhenItArrives) {
  struct Case {
    const char* name;
    std::vector<FileTime> moves;  // the link's from-times while the read is open
    size_t reads;
    std::vector<FileTime> kept;
    FileTime complete_from;
  };
  const FileTime kAnswered[] = {T + kSecond, T + kHour, T + 2 * kHour};
  const Case kCases[] = {
      {"still asked", {}, 1, {T + kSecond, T + kHour, T + 2 * kHour, T0}, T},
      {"moved on", {T + 90 * 60 * kSecond}, 1, {T + kHour, T + 2 * kHour, T0}, T + kHour},
      {"asked for none", {model::kNever}, 1, {}, model::kNever},
      {"asked for none, then again",
       {model::kNever, T},
       2,
       {T + kSecond, T + kHour, T + 2 * kHour, T0},
       T},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    model::ItemLink link;
    Listener listener;
    TagItem* item = OpenFresh(&link, &listener);
    link.SetFromTime(T);
    for (FileTime from : c.moves) link.SetFromTime(from);
    ASSERT_EQ(history_.reads.size(), c.reads);
    if (c.reads > 1) {
      EXPECT_FALSE(history_.Contains(history_.reads[0].id));
      EXPECT_EQ(history_.reads.back().from, T);
      EXPECT_EQ(history_.reads.back().to, 0u);  // up to the present
    }
    std::vector<TVQ> records;
    for (FileTime time : kAnswered) records.push_back(TVQ{5, 0, time, time + 1});
    history_.Answer(c.reads - 1, T, records);
    test_support::RunTurns(loop_, 3);
    EXPECT_FALSE(item->loading());
    std::vector<FileTime> kept;
    for (const auto& [time, tvq] : item->history()) kept.push_back(time);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(item->history_complete_from(), c.complete_from);
    link.SetSource(nullptr);
    NewTag();  // for the next row
  }
}

TEST_F(TagItemTest, KeepsOneReadInFlight) {
  Put(1, T0);
  model::ItemLink first, second;
  Listener listener;
  TagItem* item = Open(&first, &listener);
  second.SetSource(item);
  first.SetFromTime(T);
  second.SetFromTime(T - kHour);  // while the first read is open
  ASSERT_EQ(history_.reads.size(), 1u);

  history_.Answer(0, T, {});
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return history_.reads.size() == 2; }));
  EXPECT_EQ(history_.reads[1].from, T - kHour);
  EXPECT_EQ(history_.reads[1].to, T);
  history_.Answer(1, T - kHour, {});
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !item->loading(); }));
  EXPECT_EQ(item->history_complete_from(), T - kHour);
}

TEST_F(TagItemTest, MergesRecordsByCollectionTime) {
  struct Case {
    const char* name;
    FileTime entry_collection;  // 0: no entry before
    FileTime record_collection;
    double expected;  // the entry's value 1, the record's 2
  };
  const Case kCases[] = {
      {"a new time", 0, 50, 2},
      {"a later record", 100, 200, 2},
      {"an equally late record", 100, 100, 2},
      {"an earlier record", 200, 100, 1},
  };
  Put(1, T0);
  model::ItemLink link;
  Listener listener;
  TagItem* item = Open(&link, &listener);
  link.SetFromTime(T);
  std::vector<TVQ> first, second;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const FileTime time = T + (i + 1) * kSecond;
    if (kCases[i].entry_collection) first.push_back(TVQ{1, 0, time, kCases[i].entry_collection});
    second.push_back(TVQ{2, 0, time, kCases[i].record_collection});
  }
  // The live value in the history, as an older archived copy of it.
  second.push_back(TVQ{9, 0, T0, T0});
  history_.Answer(0, T, first);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !item->loading(); }));
  link.SetFromTime(T - kHour);
  ASSERT_EQ(history_.reads.size(), 2u);
  history_.Answer(1, T - kHour, second);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !item->loading(); }));

  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const TVQ& entry = item->history().at(T + (i + 1) * kSecond);
    EXPECT_EQ(entry.value, kCases[i].expected);
    EXPECT_EQ(entry.time, T + (i + 1) * kSecond);
  }
  EXPECT_EQ(item->history().at(T0).value, 1);
}

TEST_F(TagItemTest, DeletedTagClosesTheItem) {
  Put(1, T0);
  model::ItemLink link, quiet;
  Listener listener;
  TagItem* item = Open(&link, &listener);
  quiet.SetSource(item);
  tag_.reset();
  EXPECT_EQ(listener.log(), (Log{"closed"}));
  EXPECT_EQ(link.source(), nullptr);
  EXPECT_EQ(quiet.source(), nullptr);
}

TEST_F(TagItemTest, ItemGoneWithAReadInFlightIgnoresTheAnswer) {
  const char* const kEndings[] = {"last link goes", "tag goes"};
  for (const char* ending : kEndings) {
    SCOPED_TRACE(ending);
    history_.reads.clear();
    if (!tag_) NewTag();
    Put(1, T0);
    model::ItemLink link;
    Listener listener;
    Open(&link, &listener);
    link.SetFromTime(T);
    ASSERT_EQ(history_.reads.size(), 1u);
    if (std::string(ending) == "tag goes")
      tag_.reset();
    else
      link.SetSource(nullptr);
    EXPECT_FALSE(history_.Contains(history_.reads[0].id));
    // Answered all the same: the answer must reach nothing (ASan).
    history_.Answer(0, T, {TVQ{5, 0, T + kSecond, T + kSecond}});
    test_support::RunTurns(loop_, 3);
  }
}

TEST_F(TagItemTest, ItemDroppedByALinkDuringAnAnswerGoesWithItsNextRead) {
  Put(1, T0);
  model::ItemLink link;
  Listener listener;
  Open(&link, &listener);
  link.SetFromTime(T);
  listener.hook = [](model::ItemLink* heard) { heard->SetSource(nullptr); };
  // Part of the history: the next read starts before the links hear of it.
  history_.Answer(0, T + kHour, {});
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return link.source() == nullptr; }));
  ASSERT_EQ(history_.reads.size(), 2u);
  EXPECT_FALSE(history_.Contains(history_.reads[1].id));
  history_.Answer(1, T, {});
  test_support::RunTurns(loop_, 3);
}

TEST_F(TagItemTest, FollowsTheRowsEventState) {
  TestEventManager events;
  events.manager.AddEvent(Event(1, false));
  Put(1, T0);
  model::ItemLink link;
  Listener listener;
  TagItem* item = Open(&link, &listener, &events.manager);
  EXPECT_TRUE(item->event_flag());
  EXPECT_EQ(item->GetEventState(&events.manager),
            events.manager.GetEventState({model::TABLE_TS, kId}));

  events.manager.OnAcknowledged(Event(1, true));
  EXPECT_FALSE(item->event_flag());
  EXPECT_EQ(listener.log(), (Log{"state"}));
  events.manager.AddEvent(Event(2, false));
  EXPECT_TRUE(item->event_flag());
  EXPECT_EQ(listener.log(), (Log{"state", "state"}));

  // Another row's events are not the item's.
  model::EventRecord other = Event(3, false);
  other.item.id = kId + 1;
  events.manager.AddEvent(other);
  EXPECT_EQ(listener.log(), (Log{"state", "state"}));
}

TEST_F(TagItemTest, TextsAndRowChangesComeFromTheConfiguration) {
  Put(1, T0);
  model::ItemLink link;
  Listener listener;
  TagItem* item = Open(&link, &listener);
  EXPECT_EQ(item->GetText(false), "TS.7");
  EXPECT_EQ(item->GetText(true), "pump");
  EXPECT_EQ(item->GetDisplayText(), "Котельная : Насос");

  model::FieldValueList rename(*model::FindRecordType(model::TABLE_TS));
  rename.SetText(model::FIELD_NAME, "Задвижка");
  config_.ApplyRowUpdate(model::TABLE_TS, kId, rename.values());
  EXPECT_EQ(listener.log(), (Log{"change 1", "row 7"}));
  EXPECT_EQ(item->GetDisplayText(), "Котельная : Задвижка");

  listener.log().clear();
  model::FieldValueList lock(*model::FindRecordType(model::TABLE_TS));
  lock.SetValue<uint8_t>(model::FIELD_LOCKED, 1);
  config_.ApplyRowUpdate(model::TABLE_TS, kId, lock.values());
  EXPECT_EQ(listener.log(), (Log{"row 7"}));

  // The group goes and takes the row's node with it (the row stays): the
  // item lets go of the node, and nothing touches it when the tag goes
  // after it (ASan).
  listener.log().clear();
  config_.ApplyRowDelete(model::TABLE_GROUP, kGroupId);
  ASSERT_EQ(Node(), nullptr);
  tag_.reset();
  EXPECT_EQ(listener.log(), (Log{"closed"}));
}

}  // namespace
}  // namespace tags
