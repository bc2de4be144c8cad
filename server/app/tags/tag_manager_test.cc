/*
 * Checks the tag manager through its whole life against fakes, and below it the event texts and
 * the link channel it relies on. Rows go into an in-memory configuration, Start turns the loop
 * until the completion has run and connects the tags, then device records and row edits go in
 * while tag state, events and archive writes are read back. Row edits reach the manager inside the
 * edit itself, but the history answer, the staleness sweep and the cycle search after a delete
 * need turns of the loop. A parameterized suite holds the incremental cycle search against a full
 * one, and the last fixture puts the real history service behind the manager. The manager borrows
 * its services, so both fixtures with a manager destroy it before them.
 */
#include "server/app/tags/tag_manager.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/packed_row.h"
#include "common/model/tag_links.h"
#include "gtest/gtest.h"
#include "server/app/tags/link_channel.h"
#include "server/app/tags/tag_events.h"
#include "server/history/history_replies.h"
#include "server/history/history_service_impl.h"
#include "testing/fake_file_time.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace tags {
namespace {

using model::TABLE_GROUP;
using model::TABLE_TIT;
using model::TABLE_TS;

// The limit state sits in the qualifier from bit 12 up, so LimitBits(2) is 0x2000. It can be
// combined with other quality bits by OR, as the cases below do with QUALITY_BACKUP and
// QUALITY_MANUAL.
constexpr uint32_t LimitBits(uint32_t state) { return state << 12; }

// A TIT row with all four limits, a format of one decimal and units.
model::TitRecord TitRow(int32_t id, uint8_t locked = 0) {
  model::TitRecord row = model::MakeRecord<model::TitRecord>(id);
  row.tag.name.Set("Напряжение");
  row.tag.severity = 3;
  row.tag.locked = locked;
  row.fmt.Set("0.#");
  row.units.Set("кВ");
  // The four limits are distinct and ascending, so the number in a message shows which one was
  // used. Values the tests send are picked against them: 40 is normal, 60 and 70 lie between
  // LIM_HI and LIM_HIHI.
  row.lim_lolo = 5;
  row.lim_lo = 10;
  row.lim_hi = 50.25;  // one decimal, half to even: "50.2"
  row.lim_hihi = 90;
  return row;
}

// The severity is 2 where a TIT row has 3, so an event shows which of the two record types its
// fields were read from.
model::TsRecord TsRow(int32_t id, uint8_t locked = 0) {
  model::TsRecord row = model::MakeRecord<model::TsRecord>(id);
  row.tag.name.Set("Выключатель");
  row.tag.severity = 2;
  row.tag.locked = locked;
  return row;
}

// ---------------------------------------------------------------------------
// Event texts.

struct EventCase {
  const char* name;
  uint8_t kind;
  // LOCKED of the row, not of the value: the lock texts depend on it, and 255 counts as not
  // locked.
  uint8_t locked;
  // The mask says what changed and the qualifier says which way: 0x100 with QUALITY_BACKUP is a
  // switch to the backup source, 0x100 without it a switch back to the main one.
  uint32_t mask;
  uint32_t qualifier;
  const char* message;
};

// Bits combine by OR, and the texts of those that say something are joined with a semicolon. 0x105
// is 0x100 (source), 0x4 (limit state) and 0x1 (value), and on a TIT gives two parts, as 0x1 adds
// none there. With 0x20 the lock state is named even without 0x40: 0x21 on a locked TIT ends in
// the lock text. The same 0x21 without QUALITY_MANUAL means that the manual value was replaced
// from the channel.
const EventCase kEventCases[] = {
    {"TIT crossing LIM_HI", TABLE_TIT, 0, 0x5, LimitBits(2), "Значение > 50.2 кВ"},
    {"TIT back to normal", TABLE_TIT, 0, 0x5, 0, "Значение в норме"},
    {"TIT above LIM_HIHI on the backup source", TABLE_TIT, 0, 0x105,
     LimitBits(4) | model::QUALITY_BACKUP,
     "Авария: Значение > 90 кВ; Переключен на резервный источник"},
    {"TS state change", TABLE_TS, 0, 0x1, 0, "Изменение состояния"},
    {"TS change with a manual value, unlocked", TABLE_TS, 0, 0x21, model::QUALITY_MANUAL,
     "Изменение состояния; Ручной ввод; Блокировка снята"},
    {"TS manual value, LOCKED 255 is not locked", TABLE_TS, 255, 0x21, model::QUALITY_MANUAL,
     "Изменение состояния; Ручной ввод; Блокировка снята"},
    {"manual value on a locked TIT", TABLE_TIT, 1, 0x21, model::QUALITY_MANUAL,
     "Ручной ввод; Блокировка"},
    {"manual value on a locked TIT below LIM_LO", TABLE_TIT, 1, 0x25,
     model::QUALITY_MANUAL | LimitBits(1), "Значение < 10 кВ; Ручной ввод; Блокировка"},
    {"manual value replaced from the channel", TABLE_TS, 1, 0x21, 0,
     "Изменение состояния; Ручной ввод заменен значением из канала"},
    {"switch to the backup source", TABLE_TS, 0, 0x100, model::QUALITY_BACKUP,
     "Переключен на резервный источник"},
    {"switch to the main source", TABLE_TIT, 0, 0x100, 0, "Переключен на основной источник"},
    {"lock", TABLE_TS, 1, 0x40, 0, "Блокировка"},
    {"unlock", TABLE_TS, 0, 0x40, 0, "Блокировка снята"},
    {"limit bits of a TS say nothing", TABLE_TS, 0, 0x4, LimitBits(2), ""},
    {"value change of a TIT says nothing", TABLE_TIT, 0, 0x1, 0, ""},
};

// Calls BuildTagEvent directly, with no manager or tag in between, so the table tests nothing but
// the step from mask, qualifier and row to the record.
TEST(TagEventsTest, BuildsTheMessageFromMaskQualifierAndRow) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.name);
    const model::TitRecord tit = TitRow(12, c.locked);
    const model::TsRecord ts = TsRow(12, c.locked);
    // The row is passed untyped and the kind tells the builder which record it is, so the two must
    // agree. The cast on one branch gives the conditional a common type, to which the other
    // pointer converts.
    const void* row = c.kind == TABLE_TIT ? static_cast<const void*>(&tit) : &ts;
    // The two times differ by one unit, so the check on event.time below would notice the
    // collection time being taken instead.
    const model::TVQ tvq{42.5, c.qualifier, 134116992000000000ULL, 134116992000000001ULL};

    const model::EventRecord event = BuildTagEvent(row, tvq, c.kind, c.mask);

    EXPECT_EQ(base::WideToNarrow(event.message), c.message);
    EXPECT_EQ(event.change_mask, static_cast<int32_t>(c.mask));
    EXPECT_EQ(event.time, tvq.time);
    EXPECT_EQ(event.severity, c.kind == TABLE_TIT ? 3 : 2);
    EXPECT_EQ(event.item, (model::RowRef{static_cast<model::TableKind>(c.kind), 12}));
    // The builder knows no user. RaiseEvent fills in the id afterwards, when the event belongs to
    // a manual value being processed.
    EXPECT_EQ(event.user_id, 0);
    EXPECT_EQ(event.value, 42.5);
    EXPECT_EQ(event.qualifier, c.qualifier);
    EXPECT_FALSE(event.acked);
  }
}

// States 1 to 4 name a limit each; 0 and the values outside that range, 5 and 7 here, read as
// normal. The high limit 50.25 comes out as 50.2 through the row's format.
TEST(TagEventsTest, LimitStateTextsCarryTheLimitInTheRowsFormatAndUnits) {
  const struct {
    uint32_t state;
    const char* text;
  } kCases[] = {
      {0, "Значение в норме"},
      {1, "Значение < 10 кВ"},
      {2, "Значение > 50.2 кВ"},
      {3, "Авария: Значение < 5 кВ"},
      {4, "Авария: Значение > 90 кВ"},
      {5, "Значение в норме"},
      {7, "Значение в норме"},
  };
  // A locked row's values carry the lock mark; its limits do not.
  for (uint8_t locked : {0, 1}) {
    // The same table runs for both lock states, which shows that LOCKED leaves the limit texts
    // unchanged.
    const model::TitRecord row = TitRow(1, locked);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::to_string(c.state) + (locked ? " locked" : ""));
      EXPECT_EQ(LimitStateText(row, c.state), c.text);
    }
  }
}

// ---------------------------------------------------------------------------
// LinkChannel.

class RecordingValueListener : public model::ValueListener {
 public:
  void OnValue(model::ValueCell*, const model::TVQ& record) override { values.push_back(record); }
  void OnClosed(model::ValueCell*) override { ++closed; }

  // Copies in the order they were heard, including records that the channel itself did not take
  // over.
  std::vector<model::TVQ> values;
  int closed = 0;
};

// Follows one item through the life of a channel: a value from before the channel existed, a newer
// one, an older one, and the item's close.
TEST(LinkChannelTest, FollowsItsItemAndKeepsTheLastValueWhenItCloses) {
  auto* item = new model::TestItem("TIT.7");  // deletes itself on Close
  // Emitted before the channel exists, so the value 1 found below can only have been taken from
  // the item when the channel was made.
  item->Emit({1, 0, 200, 201});
  std::unique_ptr<LinkChannel> channel;
  {
    // The link lives in a scope of its own to show that the channel does not depend on the link it
    // was made from.
    model::ItemLink link(item);
    channel = std::make_unique<LinkChannel>(link);
  }  // the temporary link goes; the channel's own keeps the item
  EXPECT_EQ(item->link_count(), 1u);
  EXPECT_EQ(channel->record().value, 1);
  EXPECT_EQ(channel->record().time, 200u);

  // Set only now, after the first value was taken, so the listener's list starts with the record
  // of time 300.
  RecordingValueListener listener;
  channel->set_listener(&listener);
  item->Emit({2, 0, 300, 301});
  // Time 250 is before the 300 the channel holds. The listener still gets the record, as the count
  // of two shows, but the channel's own record stays at value 2.
  item->Emit({3, model::QUALITY_BAD, 250, 251});  // older than the channel's value
  ASSERT_EQ(listener.values.size(), 2u);
  // When the item took the value is no moment of the channel's.
  EXPECT_EQ(listener.values[0].collection_time, 0u);
  EXPECT_EQ(listener.values[1].value, 3);  // heard, but not taken
  EXPECT_EQ(channel->record().value, 2);
  EXPECT_EQ(channel->record().time, 300u);

  // A link only reads its item, so a write through the channel is refused with a StatusCode.
  EXPECT_THROW(channel->Write(nullptr, 0x306, nullptr, 0), base::StatusCode);

  // Closing the item drops the channel's source without telling the listener anything: no further
  // value, no OnClosed. The tag on such a channel therefore keeps what it had.
  item->Close();
  EXPECT_EQ(channel->link().source(), nullptr);
  EXPECT_EQ(listener.values.size(), 2u);
  EXPECT_EQ(listener.closed, 0);
  EXPECT_EQ(channel->record().value, 2);

  // Without a source it stays empty.
  LinkChannel empty{model::ItemLink()};
  EXPECT_TRUE(model::IsNoValue(empty.record().value));
  EXPECT_EQ(empty.record().time, 0u);
}

// ---------------------------------------------------------------------------
// The manager over a configuration in memory.

class FakeOpener;

// A device channel the test feeds through FakeOpener::Send.
class FakeChannel : public devices::ChannelSource {
 public:
  // The list belongs to the opener and is written to when the channel is destroyed, so the opener
  // must outlive each channel it made.
  FakeChannel(std::string path, std::vector<std::string>* closed)
      : path_(std::move(path)), closed_(closed) {}
  // Destruction is the only sign of a close, so a path in the closed list proves that the tag
  // really let go of its channel.
  ~FakeChannel() override { closed_->push_back(path_); }

 private:
  std::string path_;
  std::vector<std::string>* closed_;
};

// Stands in for the device side: it hands channels to the tags, remembers the last one per path so
// that a test can feed it, and records opens and closes.
class FakeOpener : public ChannelOpener {
 public:
  virtual ~FakeOpener() = default;

  std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view path) override {
    const std::string text(path);
    // Refused before anything is recorded, so the opened list holds only paths that gave a
    // channel.
    if (refused.count(text)) throw std::runtime_error("Bad device path");
    opened.push_back(text);
    auto channel = std::make_unique<FakeChannel>(text, &closed);
    // The offline record is put in before the channel is returned, so a tag finds it there from
    // the start and needs no later update.
    if (offline.count(text))
      channel->Update({model::kNoValue, model::QUALITY_OFFLINE, 0, 0});
    // A path opened again replaces the earlier entry. The pointer is not owned and the entry stays
    // when the channel closes, so Send is for paths whose last channel a tag still holds; a path
    // that was never opened makes at() throw.
    open[text] = channel.get();
    return channel;
  }

  // A record from the device on the channel last opened for the path.
  void Send(const std::string& path, const model::TVQ& record) { open.at(path)->Update(record); }

  std::set<std::string> refused;  // throw on open
  std::set<std::string> offline;  // open as OFFLINE
  std::vector<std::string> opened, closed;
  std::map<std::string, FakeChannel*> open;  // last opened per path
};

class RecordingSink : public model::EventSink {
 public:
  void OnEvent(const model::EventRecord& record) override { events.push_back(record); }
  std::vector<model::EventRecord> events;
};

// Answers the last-values read through a real reply, as the history
// service does (a task on the loop), or holds the reply until the test
// delivers it (a worker that is slow to read); keeps the value writes.
class ManagerFakeHistory : public history::HistoryService {
 public:
  struct Write {
    uint8_t kind;
    uint32_t id;
    model::TVQ value;
  };

  // The reply is subscribed to the caller's target before it is delivered, so a manager that drops
  // its request registry cancels the answer, just as with a real read.
  int32_t ReadLastValues(model::SubscriptionTarget* target,
                         LastValuesCallback callback) override {
    ++reads;
    auto reply = base::MakeRefCounted<history::LastValuesReply>(std::move(callback));
    const int32_t id = Subscribe(reply, target);
    // Copied at the time of the call: a test must fill last_values before RequestHistory, even
    // when the reply is held and delivered later.
    reply->result() = last_values;
    if (hold)
      held = reply;
    else
      reply->Deliver();
    return id;
  }
  int32_t ReadValues(uint8_t, uint32_t, base::FileTime, base::FileTime,
                     model::SubscriptionTarget*, ValuesCallback) override {
    // The manager has no use for this read, nor for the other calls that throw here, so a call
    // that appears unexpectedly shows up as an error instead of a silent success.
    throw std::logic_error("not used");
  }
  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) override {
    // Kept in call order, so the last write is at the back and the count tells how many values
    // were archived.
    writes.push_back({kind, id, value});
  }
  int32_t ReadEvents(base::FileTime, base::FileTime, int32_t, model::SubscriptionTarget*,
                     EventsCallback) override {
    throw std::logic_error("not used");
  }
  void WriteEvent(const model::EventRecord&) override {}
  int32_t AcknowledgeEvent(int32_t, base::FileTime, int32_t, model::SubscriptionTarget*,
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

  std::vector<history::LastValueRecord> last_values;
  std::vector<Write> writes;
  int reads = 0;
  bool hold = false;
  // This reference keeps the reply alive after ReadLastValues has returned, until the test calls
  // Deliver on it.
  base::RefPtr<history::LastValuesReply> held;
};

// Holds everything the manager borrows. Rows are added first, then Start brings the manager to
// connected tags; rows added after that travel the path of a running server.
class TagManagerTest : public ::testing::Test {
 protected:
  // Closing tags still reach the opener's lists and the manager still leaves the store's tree, so
  // it goes while both exist. Members of a derived fixture are already destroyed when this body
  // runs: a fixture whose manager uses them has to reset it in its own destructor.
  ~TagManagerTest() override { manager_.reset(); }

  template <class Record>
  void Insert(const Record& record) {
    // Writes to the table directly. Before the start this only fills the configuration; afterwards
    // the tree reports the new node within the call, and the tag exists when Insert returns.
    store_.schema().GetTable(Record::kKind).InsertRow(&record);
  }
  // Parent 0 puts a row below the root without a group; any other parent is the id of a group row.
  void AddGroup(int32_t id, int32_t parent) {
    model::GroupRecord group = model::MakeRecord<model::GroupRecord>(id);
    group.parent = parent;
    group.name.Set("Группа " + std::to_string(id));
    Insert(group);
  }
  void AddTs(int32_t id, int32_t parent, const char* c1, const char* c2 = "") {
    model::TsRecord row = TsRow(id);
    row.tag.parent = parent;
    row.tag.c1_item.Set(c1);
    row.tag.c2_item.Set(c2);
    Insert(row);
  }
  // A stale_period of 0 means that the value does not go stale, so such a tag stays out of the
  // sweep.
  void AddTit(int32_t id, int32_t parent, const char* c1, const char* c2 = "",
              int32_t stale_period = 0) {
    model::TitRecord row = TitRow(id);
    row.tag.parent = parent;
    row.tag.c1_item.Set(c1);
    row.tag.c2_item.Set(c2);
    row.tag.stale_period = stale_period;
    Insert(row);
  }
  template <class T>
  void SetField(model::TableKind kind, int32_t id, uint8_t field_id, const T& value) {
    // The update carries this one field. OnObjectChanged2 chooses by the fields that changed
    // whether to reconfigure the tag or only to re-evaluate it, so single-field edits test each
    // branch apart.
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetValue(field_id, value);
    store_.ApplyRowUpdate(kind, id, values.values());
  }
  void SetText(model::TableKind kind, int32_t id, uint8_t field_id, const char* text) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(field_id, text);
    store_.ApplyRowUpdate(kind, id, values.values());
  }

  void RequestHistory() {
    // The manager notes the current loop when it is constructed, so this must run on the thread of
    // loop_. The completion only counts its calls, which lets a test tell one call from two.
    manager_ = std::make_unique<TagManager>(&metrix_, &log_);
    manager_->RequestHistory(&opener_, &events_, &store_, &history_, [this] { ++completions_; });
  }
  // Up to connected tags, as the real-time server starts them.
  void Start() {
    RequestHistory();
    // A fatal assertion only leaves this helper, without connecting the tags, and the test would
    // run on. Tests that must stop there wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return completions_ > 0; }));
    manager_->ConnectTags();
  }
  Tag* GetTag(model::TableKind kind, int32_t id) { return manager_->FindTag({kind, id}); }
  bool Has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  }
  std::string LastMessage() {
    return events_.events.empty() ? "(none)" : base::WideToNarrow(events_.events.back().message);
  }

  // The order of the members matters: the faked clocks come before the loop and the manager that
  // use them, and the manager comes last because it borrows from what stands above it.
  test_support::FakeFileTime clock_;
  test_support::FakeTicks ticks_;
  base::MessagePumpLoop loop_;
  test_support::LogRecorder log_;
  model::TestConfigStore store_;
  // The items that link texts can open. A text naming another item, such as TS.404, fails to open.
  model::TestMetrixData metrix_{{"TIT.7", "TS.8"}};
  FakeOpener opener_;
  RecordingSink events_;
  ManagerFakeHistory history_;
  int completions_ = 0;
  std::unique_ptr<TagManager> manager_;
};

// Walks the start one loop pass at a time to pin down what has happened after each: nothing inside
// RequestHistory, then the tags, then the completion, and channels only with ConnectTags.
TEST_F(TagManagerTest, StartMakesTagsInATaskWhileTheAnswerComesThenRestoresAndConfigures) {
  AddGroup(1, 0);
  AddGroup(2, 1);
  AddTs(1, 1, "{IEC_DEV.1!ts1}");
  AddTit(2, 2, "{IEC_DEV.1!tit2}");
  AddTs(3, 0, "{IEC_DEV.1!ts3}");
  const base::FileTime now = clock_.Now();
  // The times are all different: value at now - 100, collected at now - 99, changed at now - 500.
  // A mix-up between them in the restore would show in the checks on current() and change_time().
  const model::TVQ stored{1, 0, now - 100, now - 99};
  history_.last_values = {
      {TABLE_TS, 1, stored, now - 500},
      {TABLE_TIT, 40, {7, 0, now - 100, now - 99}, now - 100},  // no such row
  };

  RequestHistory();
  EXPECT_EQ(history_.reads, 1);
  EXPECT_TRUE(log_.Has("Requesting historical information"));
  EXPECT_TRUE(manager_->tags().empty());  // not inside the call
  // The answer, and the task that makes the tags; the answer is taken over
  // in a task of its own, after which the completion runs.
  loop_.DoWork();
  // One pass runs both the delivery and InitializeTags. The delivery posts another task to take
  // the answer over, and that waits for the next pass, which is why the completion count is still
  // 0 here.
  EXPECT_TRUE(log_.Has("Historical information requested"));
  EXPECT_TRUE(log_.Has("Tags initialization"));
  EXPECT_EQ(manager_->tags().size(), 3u);
  EXPECT_EQ(completions_, 0);
  loop_.DoWork();
  EXPECT_EQ(completions_, 1);
  std::vector<model::RowRef> refs;
  for (const auto& [ref, tag] : manager_->tags()) refs.push_back(ref);
  // The map orders by kind first and id second: TS 1 and TS 3 come before TIT 2, although TIT 2
  // lies in a nested group.
  EXPECT_EQ(refs, (std::vector<model::RowRef>{{TABLE_TS, 1}, {TABLE_TS, 3}, {TABLE_TIT, 2}}));
  EXPECT_TRUE(opener_.opened.empty());  // not configured yet
  ASSERT_NE(manager_->simulator(), nullptr);

  manager_->ConnectTags();
  Tag* ts1 = GetTag(TABLE_TS, 1);
  EXPECT_EQ(ts1->current().value, 1);
  EXPECT_EQ(ts1->current().time, stored.time);
  EXPECT_EQ(ts1->current().qualifier, 0u);
  // The change time comes from the stored record's own field and not from the value's time, which
  // is 400 units later.
  EXPECT_EQ(ts1->change_time(), now - 500);
  EXPECT_TRUE(model::IsNoValue(GetTag(TABLE_TIT, 2)->current().value));
  EXPECT_EQ(opener_.opened.size(), 3u);
  for (const auto& [ref, tag] : manager_->tags()) {
    SCOPED_TRACE(ref.id);
    EXPECT_NE(tag.channel(0), nullptr);
    EXPECT_FALSE(tag.simulating());
  }
  // Restoring raises nothing and archives nothing.
  EXPECT_TRUE(events_.events.empty());
  EXPECT_TRUE(history_.writes.empty());

  // Extra turns would bring out a second call of the completion left in the queue.
  test_support::RunTurns(loop_, 3);
  EXPECT_EQ(completions_, 1);
}

// Destroys the manager at two moments of the start. Tasks it had already posted must then do
// nothing, since they would otherwise run on a destroyed object.
TEST_F(TagManagerTest, ManagerGoneBeforeItsTagsWereMadeRunsNothing) {
  AddTs(1, 0, "{IEC_DEV.1!ts1}");
  RequestHistory();
  // Nothing has run yet: dropping the request registry cancels the reply, and the weak pointer
  // stops the posted InitializeTags.
  manager_.reset();  // the read is cancelled
  test_support::RunTurns(loop_, 3);

  RequestHistory();
  loop_.DoWork();  // answered and the tags made; the answer's task waits
  // Here the answer has been delivered, so there is no read left to cancel; it is the weak pointer
  // alone that keeps the waiting task from running.
  manager_.reset();
  test_support::RunTurns(loop_, 3);
  EXPECT_EQ(completions_, 0);
}

// The tags are made while the history worker reads; the completion waits
// for the answer, and the last values it brings are restored.
TEST_F(TagManagerTest, TagsMadeBeforeASlowAnswerWaitForIt) {
  AddTit(2, 0, "{IEC_DEV.1!tit2}");
  const base::FileTime now = clock_.Now();
  history_.last_values = {{TABLE_TIT, 2, {7, 0, now - 100, now - 99}, now - 100}};
  history_.hold = true;
  RequestHistory();
  // Three turns are enough for the tags to be made, but answered_ is still false, so
  // CompleteWhenReady returns without calling the completion.
  test_support::RunTurns(loop_, 3);
  ASSERT_NE(GetTag(TABLE_TIT, 2), nullptr);
  EXPECT_EQ(completions_, 0);

  // Now the other half arrives. The order is the reverse of a quick answer, and the completion
  // must still run exactly once.
  history_.held->Deliver();
  ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return completions_ > 0; }));
  manager_->ConnectTags();
  EXPECT_EQ(GetTag(TABLE_TIT, 2)->current().value, 7);
  EXPECT_EQ(GetTag(TABLE_TIT, 2)->change_time(), now - 100);
  test_support::RunTurns(loop_, 3);
  EXPECT_EQ(completions_, 1);
}

// A controlled station binds its rows to the tags' items when the devices
// connect, before the tags take their last values: the items must see them.
TEST_F(TagManagerTest, AnItemOpenedBeforeTheRestoreSeesTheLastValue) {
  AddTit(2, 0, "");
  const base::FileTime now = clock_.Now();
  // The stored quality is already what a tag without a channel text gets, so configuring it brings
  // no change. The value seen by the observer must then come from the restore, and the empty event
  // and write lists stay meaningful.
  const model::TVQ stored{7, model::QUALITY_MISCONFIGURED, now - 100, now - 99};
  history_.last_values = {{TABLE_TIT, 2, stored, now - 100}};
  RequestHistory();
  ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return completions_ > 0; }));
  struct Recorder : TagObserver {
    std::vector<model::TVQ> values;
    void OnValue(Tag*, const model::TVQ& tvq) override { values.push_back(tvq); }
    void OnClosed(Tag*) override {}
  } item;
  Tag* tag = GetTag(TABLE_TIT, 2);
  ASSERT_NE(tag, nullptr);
  // Set after the tags were made and before ConnectTags, which is the moment at which devices open
  // items on a starting server.
  tag->set_observer(&item);

  manager_->ConnectTags();
  ASSERT_FALSE(item.values.empty());
  // The first value counts: the observer must see the restored 7 before anything that configuring
  // the tag may show.
  EXPECT_EQ(item.values.front().value, 7);
  EXPECT_EQ(item.values.front().time, stored.time);
  EXPECT_TRUE(item.values.front().qualifier & model::QUALITY_MISCONFIGURED);
  EXPECT_EQ(tag->current().value, 7);
  // Still a restore: nothing raised, nothing archived.
  EXPECT_TRUE(events_.events.empty());
  EXPECT_TRUE(history_.writes.empty());
  // The observer is local to this test while the tag lives until the fixture goes, and a closing
  // tag calls its observer.
  tag->set_observer(nullptr);
}

TEST_F(TagManagerTest, ValueChangesBecomeEventsAndArchiveWrites) {
  AddTit(2, 0, "{IEC_DEV.1!tit2}");
  Start();
  const base::FileTime now = clock_.Now();
  Tag* tit = GetTag(TABLE_TIT, 2);

  // 40 lies between LIM_LO 10 and LIM_HI 50.25, so no limit state is entered and no event is
  // raised. It is archived all the same, which makes the later write count two.
  opener_.Send("{IEC_DEV.1!tit2}", {40, 0, now, 0});
  EXPECT_TRUE(events_.events.empty());
  opener_.Send("{IEC_DEV.1!tit2}", {60, 0, now + 1, 0});  // crosses LIM_HI: 0 -> 2
  ASSERT_EQ(events_.events.size(), 1u);
  const model::EventRecord& event = events_.events[0];
  EXPECT_EQ(base::WideToNarrow(event.message), "Значение > 50.2 кВ");
  // 0x5 is 0x1 for the changed value and 0x4 for the limit state going from 0 to 2.
  EXPECT_EQ(event.change_mask, 0x5);
  EXPECT_EQ(event.item, (model::RowRef{TABLE_TIT, 2}));
  EXPECT_EQ(event.severity, 3);
  EXPECT_EQ(event.value, 60);
  EXPECT_EQ(event.time, now + 1);
  EXPECT_EQ(event.qualifier & model::QUALITY_LIMIT_MASK, LimitBits(2));
  ASSERT_EQ(history_.writes.size(), 2u);
  EXPECT_EQ(history_.writes[1].kind, TABLE_TIT);
  EXPECT_EQ(history_.writes[1].id, 2u);
  EXPECT_EQ(history_.writes[1].value.value, 60);

  // A manual value on the locked row, still above LIM_HI.
  SetField(TABLE_TIT, 2, model::FIELD_LOCKED, uint8_t{1});
  // 70 is still above 50.25 and below 90, so the limit state stays 2 and the mask has no 0x4.
  // Locking the row raised no event of its own, as the total of two shows. The value goes straight
  // to the tag, not through ProcessManualValue, so the event carries no user.
  tit->ProcessValue({70, model::QUALITY_MANUAL | model::QUALITY_SPORADIC, now + 2, 0}, -1);
  ASSERT_EQ(events_.events.size(), 2u);
  EXPECT_EQ(LastMessage(), "Ручной ввод; Блокировка");
  EXPECT_EQ(events_.events.back().change_mask, 0x21);
}

TEST_F(TagManagerTest, TagsFollowTheirRows) {
  AddGroup(1, 0);
  AddTit(2, 1, "{IEC_DEV.1!tit2}");
  Start();
  const base::FileTime now = clock_.Now();

  // A new row gets a configured tag.
  AddTs(5, 1, "{IEC_DEV.1!ts5}");
  // Checked without a loop turn: OnObjectAdded creates and configures the tag within the insert.
  ASSERT_NE(GetTag(TABLE_TS, 5), nullptr);
  EXPECT_TRUE(Has(opener_.opened, "{IEC_DEV.1!ts5}"));
  EXPECT_NE(GetTag(TABLE_TS, 5)->channel(0), nullptr);

  // Changing only LIM_HI takes effect on the value the tag has; the
  // channels stay.
  opener_.Send("{IEC_DEV.1!tit2}", {40, 0, now, 0});
  // The pointer stays good over the edit below, because a re-evaluation keeps the Tag object; only
  // a removed or newly made row replaces it.
  Tag* tit = GetTag(TABLE_TIT, 2);
  devices::ChannelSource* channel = tit->channel(0);
  const size_t opens = opener_.opened.size();
  SetField(TABLE_TIT, 2, model::FIELD_LIM_HI, 30.0);
  EXPECT_EQ(tit->channel(0), channel);
  EXPECT_EQ(opener_.opened.size(), opens);
  // The value 40 was normal under the old limit of 50.25 and is above the new 30, so re-evaluation
  // alone moves the state to 2 and raises the event, with no new record from the device.
  EXPECT_EQ(tit->current().qualifier & model::QUALITY_LIMIT_MASK, LimitBits(2));
  EXPECT_EQ(LastMessage(), "Значение > 30 кВ");

  // A new C1_ITEM reopens.
  SetText(TABLE_TIT, 2, model::FIELD_C1_ITEM, "{IEC_DEV.1!other}");
  EXPECT_TRUE(Has(opener_.opened, "{IEC_DEV.1!other}"));
  // The channel of the old text must be destroyed, not merely left unused beside the new one.
  EXPECT_TRUE(Has(opener_.closed, "{IEC_DEV.1!tit2}"));

  // A deleted row takes its tag and the tag's channels with it.
  store_.ApplyRowDelete(TABLE_TS, 5);
  // Removal takes the tag out of the map and destroys it in the same call, so its channel is
  // already in the closed list here.
  EXPECT_EQ(GetTag(TABLE_TS, 5), nullptr);
  EXPECT_TRUE(Has(opener_.closed, "{IEC_DEV.1!ts5}"));
  EXPECT_EQ(manager_->tags().size(), 1u);
}

// Group 3 lies inside group 1, so TIT 2 is two levels below the group that changes, while TS 4
// lies outside and must not be touched.
TEST_F(TagManagerTest, SimulateOfAGroupReconfiguresEveryTagBelowIt) {
  AddGroup(1, 0);
  AddGroup(3, 1);
  AddTs(1, 1, "{IEC_DEV.1!ts1}");
  AddTit(2, 3, "{IEC_DEV.1!tit2}");
  AddTs(4, 0, "{IEC_DEV.1!ts4}");
  Start();

  SetField(TABLE_GROUP, 1, model::FIELD_SIMULATE, uint8_t{1});
  for (int32_t id : {1, 2}) {
    Tag* tag = GetTag(id == 2 ? TABLE_TIT : TABLE_TS, id);
    SCOPED_TRACE(id);
    EXPECT_TRUE(tag->simulating());
    // A simulated tag has a channel too: the simulator's, in place of the device channel that the
    // closed list shows as gone.
    EXPECT_NE(tag->channel(0), nullptr);
  }
  EXPECT_TRUE(Has(opener_.closed, "{IEC_DEV.1!ts1}"));
  EXPECT_TRUE(Has(opener_.closed, "{IEC_DEV.1!tit2}"));
  EXPECT_FALSE(GetTag(TABLE_TS, 4)->simulating());

  // Moved into the simulated group, a tag simulates too.
  SetField(TABLE_TS, 4, model::FIELD_PARENT, int32_t{3});
  // Group 3 has no SIMULATE of its own. The tag simulates because group 1 above it does, which it
  // must pick up from the move alone.
  EXPECT_TRUE(GetTag(TABLE_TS, 4)->simulating());

  // And back to the channels.
  SetField(TABLE_GROUP, 1, model::FIELD_SIMULATE, uint8_t{0});
  for (const auto& [ref, tag] : manager_->tags()) {
    SCOPED_TRACE(ref.id);
    EXPECT_FALSE(tag.simulating());
  }
  // The map holds the channel opened last for the path, so equality means that the tag opened its
  // device channel again and uses that one.
  EXPECT_EQ(opener_.open.at("{IEC_DEV.1!ts1}"), GetTag(TABLE_TS, 1)->channel(0));
}

// Two clocks take part: clock_ gives the age of the value and ticks_ fires the sweep timer. Moving
// them separately shows that an old value is marked by the sweep and not before it.
TEST_F(TagManagerTest, SweepMarksStaleValuesOnceASecond) {
  AddTit(2, 0, "{IEC_DEV.1!tit2}", "", /*stale_period=*/10);
  Start();
  opener_.Send("{IEC_DEV.1!tit2}", {40, 0, clock_.Now(), 0});
  Tag* tit = GetTag(TABLE_TIT, 2);
  EXPECT_EQ(tit->current().qualifier & model::QUALITY_STALE, 0u);

  clock_.AdvanceMilliseconds(10000);  // exactly STALE_PERIOD old: stale
  // One millisecond short of the sweep period of 1000, so the value is old enough but nobody has
  // looked at it yet.
  ticks_.Advance(999);
  test_support::RunTurns(loop_, 3);
  EXPECT_EQ(tit->current().qualifier & model::QUALITY_STALE, 0u);
  ticks_.Advance(1);
  test_support::RunTurns(loop_, 3);
  EXPECT_NE(tit->current().qualifier & model::QUALITY_STALE, 0u);
  ASSERT_FALSE(history_.writes.empty());
  // Going stale is a committed change of the value's quality, so it reaches the archive as well.
  EXPECT_NE(history_.writes.back().value.qualifier & model::QUALITY_STALE, 0u);
}

// The sweep visits only the tags whose rows give a staleness period, and
// follows the rows as they change.
TEST_F(TagManagerTest, SweepVisitsOnlyTagsThatCanGoStale) {
  AddTit(1, 0, "{IEC_DEV.1!tit1}", "", /*stale_period=*/10);
  AddTit(2, 0, "{IEC_DEV.1!tit2}");
  AddTit(3, 0, "{IEC_DEV.1!tit3}", "", /*stale_period=*/-1);  // never stale
  Start();
  // Reads the ids in map order. The rows are all TIT here, so that is ascending by id.
  auto watched = [this] {
    std::vector<int32_t> ids;
    for (const auto& [ref, tag] : manager_->stale_watch()) ids.push_back(ref.id);
    return ids;
  };
  EXPECT_EQ(watched(), std::vector<int32_t>{1});

  // STALE_PERIOD is neither a link nor a simulation field, so these edits take the re-evaluation
  // branch, which has to update the watch list itself.
  SetField(TABLE_TIT, 2, model::FIELD_STALE_PERIOD, int32_t{5});
  SetField(TABLE_TIT, 1, model::FIELD_STALE_PERIOD, int32_t{0});
  EXPECT_EQ(watched(), std::vector<int32_t>{2});
  AddTit(4, 0, "{IEC_DEV.1!tit4}", "", /*stale_period=*/3);
  EXPECT_EQ(watched(), (std::vector<int32_t>{2, 4}));
  store_.ApplyRowDelete(TABLE_TIT, 2);
  // The list holds plain pointers to tags, so the entry has to go together with the row; the next
  // sweep would otherwise follow a pointer to a destroyed tag.
  EXPECT_EQ(watched(), std::vector<int32_t>{4});

  // The one left still goes stale on time.
  opener_.Send("{IEC_DEV.1!tit4}", {40, 0, clock_.Now(), 0});
  // 3000 ms is exactly the period of 3 seconds given to TIT 4, and one sweep period of ticks then
  // lets the timer fire once.
  clock_.AdvanceMilliseconds(3000);
  ticks_.Advance(1000);
  test_support::RunTurns(loop_, 3);
  EXPECT_NE(GetTag(TABLE_TIT, 4)->current().qualifier & model::QUALITY_STALE, 0u);
}

// Covers both forms of a link, a plain item path and a formula over it: the value 5 arrives as 5
// in one tag and as 10 in the other.
TEST_F(TagManagerTest, TagFollowingAnItemKeepsItsLastValueWhenTheItemCloses) {
  AddTit(1, 0, "TIT.7");
  AddTit(3, 0, "TIT.7 * 2");
  Start();
  model::TestItem* source = metrix_.Get("TIT.7");
  ASSERT_NE(source, nullptr);
  const base::FileTime now = clock_.Now();

  source->Emit({5, 0, now, now});
  EXPECT_EQ(GetTag(TABLE_TIT, 1)->current().value, 5);
  EXPECT_EQ(GetTag(TABLE_TIT, 3)->current().value, 10);

  source->Close();
  Tag* tag = GetTag(TABLE_TIT, 1);
  ASSERT_NE(tag->channel(0), nullptr);
  EXPECT_EQ(tag->channel(0)->record().value, 5);
  EXPECT_EQ(tag->current().value, 5);
  // The close must leave the quality alone too: a value kept from a closed item is still usable,
  // only its time stops moving.
  EXPECT_EQ(tag->current().qualifier & model::QUALITY_UNUSABLE_MASK, 0u);
}

TEST_F(TagManagerTest, ChannelTextsThatFailLeaveTheTagWithoutThatChannel) {
  // Set before the start, because ConnectTags is what opens the channels.
  opener_.refused = {"{IEC_DEV.9!gone}"};
  opener_.offline = {"{IEC_DEV.1!off}"};
  AddTit(1, 0, "TIT.7 +");                     // no formula
  AddTit(2, 0, "(TIT.7", "{IEC_DEV.1!off}");   // no formula; an offline backup
  AddTs(3, 0, "{IEC_DEV.9!gone}");             // no such device
  AddTs(4, 0, "TS.404");                       // no such item
  // None of the four failing rows may stop the start, nor keep the other tags from being
  // configured.
  ASSERT_NO_FATAL_FAILURE(Start());

  const struct {
    model::TableKind kind;
    int32_t id;
    uint32_t quality;
  } kCases[] = {
      {TABLE_TIT, 1, model::QUALITY_MISCONFIGURED},
      {TABLE_TIT, 2, model::QUALITY_OFFLINE},
      {TABLE_TS, 3, model::QUALITY_MISCONFIGURED},
      {TABLE_TS, 4, model::QUALITY_MISCONFIGURED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    Tag* tag = GetTag(c.kind, c.id);
    ASSERT_NE(tag, nullptr);
    // The main channel is missing in all four cases, TIT 2 included. Its backup did open, so that
    // tag shows the backup's OFFLINE and not MISCONFIGURED.
    EXPECT_EQ(tag->channel(0), nullptr);
    EXPECT_NE(tag->current().qualifier & c.quality, 0u);
  }

  // What the host throws: a text that is no formula is named as such; an
  // item that cannot be opened passes on its own error.
  TagHost& host = *manager_;
  // Caught by hand because the text is what matters: the formula is compiled first, so a syntax
  // error gets the expression message with the text in it.
  try {
    host.OpenChannel("TIT.7 +");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Expression parsing error - TIT.7 +");
  }
  try {
    host.OpenChannel("TS.404");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // TS.404 compiles as a formula, so it passes the first step, and the error is the one from
    // opening the item.
    EXPECT_STREQ(e.what(), "Bad path");
  }
}

// TIT.1 follows TIT.2 and TIT.2 follows TIT.1. The formula around the first link makes no
// difference, since any mention of a tag counts as a link.
TEST_F(TagManagerTest, TagsOnACycleOfLinksGetNoChannelsUntilItIsBroken) {
  AddTit(1, 0, "TIT.2+1");
  AddTit(2, 0, "TIT.1");
  AddTit(3, 0, "TIT.7");
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string line =
      "Channel texts of tags TIT.1, TIT.2 lead back to them: these tags are MISCONFIGURED";
  // One line for the cycle, naming both tags, and not one line for each tag on it.
  EXPECT_EQ(log_.Count(line), 1);
  EXPECT_EQ(manager_->cyclic_tags(),
            (std::set<model::RowRef>{{TABLE_TIT, 1}, {TABLE_TIT, 2}}));
  for (int32_t id : {1, 2}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(GetTag(TABLE_TIT, id)->channel(0), nullptr);
    EXPECT_NE(GetTag(TABLE_TIT, id)->current().qualifier & model::QUALITY_MISCONFIGURED, 0u);
  }
  EXPECT_NE(GetTag(TABLE_TIT, 3)->channel(0), nullptr);

  // Broken: TIT.1 follows TIT.7 again.
  SetText(TABLE_TIT, 1, model::FIELD_C1_ITEM, "TIT.7");
  // Editing a link searches the cycles again inside the change, so the set is already empty
  // without a loop turn. Both tags leave it, though only TIT.1 was edited.
  EXPECT_TRUE(manager_->cyclic_tags().empty());
  ASSERT_NE(GetTag(TABLE_TIT, 1)->channel(0), nullptr);
  metrix_.Get("TIT.7")->Emit({5, 0, clock_.Now(), 0});
  EXPECT_EQ(GetTag(TABLE_TIT, 1)->current().value, 5);

  // Closed again by an edit that went round the configuration service.
  SetText(TABLE_TIT, 1, model::FIELD_C1_ITEM, "TIT.2");
  // The set was emptied when the cycle was broken, so the same two tags count as newly joined and
  // the line is logged a second time.
  EXPECT_EQ(log_.Count(line), 2);
  EXPECT_EQ(GetTag(TABLE_TIT, 1)->channel(0), nullptr);
}

// A row added or deleted after the start: the cycles of links are then
// those a search over every tag finds, though for a row added only the tags
// it reaches are searched, and for one deleted none when it was on none
// (unless its alias is held by another row too).
struct AddedRowCase {
  struct Row {
    model::TableKind kind;
    int32_t id;  // 0: none
    const char* c1;
    const char* alias = "";
  };
  const char* what;
  std::vector<Row> before;
  Row added;
  // The cycles expected at the end, after the row was added or deleted.
  std::set<model::RowRef> cyclic;
  model::RowRef deleted = {};  // instead of an added row
};

// Makes failures show the sentence of the case; without it GoogleTest would print the bytes of the
// struct.
void PrintTo(const AddedRowCase& c, std::ostream* os) { *os << c.what; }

class TagManagerAddedRowTest : public TagManagerTest,
                               public ::testing::WithParamInterface<AddedRowCase> {
 protected:
  // Goes beyond AddTs and AddTit in setting an alias, by which other rows' texts can name the tag.
  // The row is put in no group.
  void Add(const AddedRowCase::Row& row) {
    if (row.kind == TABLE_TS) {
      model::TsRecord record = TsRow(row.id);
      record.tag.c1_item.Set(row.c1);
      record.tag.alias.Set(row.alias);
      Insert(record);
    } else {
      model::TitRecord record = TitRow(row.id);
      record.tag.c1_item.Set(row.c1);
      record.tag.alias.Set(row.alias);
      Insert(record);
    }
  }
};

// Compares the manager's set twice: with the one written in the case, and with a complete search
// over the store, so neither a wrong table entry nor a shortcut that misses a tag can pass.
TEST_P(TagManagerAddedRowTest, CyclesAreThoseOfAWholeSearch) {
  const AddedRowCase& c = GetParam();
  SCOPED_TRACE(c.what);
  for (const AddedRowCase::Row& row : c.before) Add(row);
  ASSERT_NO_FATAL_FAILURE(Start());
  if (c.deleted.is_null()) {
    // No waiting here: OnObjectAdded updates the cycles before the insert returns.
    Add(c.added);
  } else {
    // During the removal the row is still in its table, so the manager puts the search off to a
    // task of its own. For a row on no cycle with an alias of its own nothing is posted, and the
    // condition below holds at once.
    store_.ApplyRowDelete(c.deleted.kind, c.deleted.id);
    // Found once the row has left its table.
    EXPECT_TRUE(
        test_support::RunUntil(loop_, [&] { return manager_->cyclic_tags() == c.cyclic; }));
  }
  EXPECT_EQ(manager_->cyclic_tags(), c.cyclic);
  std::set<model::RowRef> whole;
  for (const std::vector<model::RowRef>& cycle : model::FindTagCycles(store_))
    whole.insert(cycle.begin(), cycle.end());
  EXPECT_EQ(manager_->cyclic_tags(), whole);
}

// Aliases match without regard to case, and of two rows with the same alias the TS row is the one
// named. So in the seventh case TIT.1 and TIT.2 form a cycle through the alias until TS.1 is added
// with it: TIT.2 then follows TS.1, which follows nothing, and no cycle is left. The last case is
// the reverse: once TS.1 is deleted, the alias names TIT.1, which closes the cycle TIT.1, TIT.2.
// Deleting cases leave the added row empty and give the row to delete at the end.
const AddedRowCase kAddedRowCases[] = {
    {"closes a cycle by its path", {{TABLE_TIT, 1, "TIT.2"}}, {TABLE_TIT, 2, "TIT.1+1"},
     {{TABLE_TIT, 1}, {TABLE_TIT, 2}}},
    {"closes a cycle by its alias in another case",
     {{TABLE_TIT, 1, "Второй*2"}},
     {TABLE_TIT, 2, "TIT.1", "ВТОРОЙ"},
     {{TABLE_TIT, 1}, {TABLE_TIT, 2}}},
    {"of another kind", {{TABLE_TIT, 1, "TS.4"}}, {TABLE_TS, 4, "TIT.1"},
     {{TABLE_TS, 4}, {TABLE_TIT, 1}}},
    {"names a cycle without closing one",
     {{TABLE_TIT, 1, "TIT.2"}, {TABLE_TIT, 2, "TIT.1"}},
     {TABLE_TIT, 3, "TIT.1"},
     {{TABLE_TIT, 1}, {TABLE_TIT, 2}}},
    {"joins a cycle there was",
     {{TABLE_TIT, 1, "TIT.2+TIT.3"}, {TABLE_TIT, 2, "TIT.1"}},
     {TABLE_TIT, 3, "TIT.1"},
     {{TABLE_TIT, 1}, {TABLE_TIT, 2}, {TABLE_TIT, 3}}},
    {"names a chain that ends", {{TABLE_TIT, 1, "TIT.9"}}, {TABLE_TIT, 2, "TIT.1"}, {}},
    {"takes over the alias of a row on a cycle, which is broken",
     {{TABLE_TIT, 1, "TIT.2", "Общий"}, {TABLE_TIT, 2, "общий"}},
     {TABLE_TS, 1, "", "ОБЩИЙ"},
     {}},
    {"takes over an alias and closes a cycle through it",
     {{TABLE_TIT, 1, "", "Общий"}, {TABLE_TIT, 2, "общий"}},
     {TABLE_TS, 1, "TIT.2", "общий"},
     {{TABLE_TS, 1}, {TABLE_TIT, 2}}},
    {"an alias a row of an earlier kind keeps",
     {{TABLE_TS, 1, "TIT.5", "Общий"}},
     {TABLE_TIT, 5, "общий", "Общий"},
     {{TABLE_TS, 1}, {TABLE_TIT, 5}}},
    {"deleted: a row on a cycle",
     {{TABLE_TIT, 1, "TIT.2"}, {TABLE_TIT, 2, "TIT.1"}, {TABLE_TIT, 3, "TIT.4"},
      {TABLE_TIT, 4, "TIT.3"}},
     {},
     {{TABLE_TIT, 3}, {TABLE_TIT, 4}},
     {TABLE_TIT, 2}},
    {"deleted: a row on no cycle",
     {{TABLE_TIT, 1, "TIT.2"}, {TABLE_TIT, 2, "TIT.1"}, {TABLE_TIT, 3, "TIT.1"}},
     {},
     {{TABLE_TIT, 1}, {TABLE_TIT, 2}},
     {TABLE_TIT, 3}},
    {"deleted: a row whose alias another row has, which closes a cycle",
     {{TABLE_TS, 1, "", "Общий"}, {TABLE_TIT, 1, "TIT.2", "общий"}, {TABLE_TIT, 2, "ОБЩИЙ"}},
     {},
     {{TABLE_TIT, 1}, {TABLE_TIT, 2}},
     {TABLE_TS, 1}},
};
INSTANTIATE_TEST_SUITE_P(Cases, TagManagerAddedRowTest, ::testing::ValuesIn(kAddedRowCases),
                         [](const ::testing::TestParamInfo<AddedRowCase>& param) {
                           // Test names may hold only letters, digits and underscores, which the
                           // descriptions do not keep to, so the index serves as the name.
                           return "Case" + std::to_string(param.index);
                         });

// ---------------------------------------------------------------------------
// The manager over the real history service, its stores in a temporary data
// folder, fed as a MODBUS point feeds its tag: every reply to a poll brings
// the register's value, good, with the time of the reply.

class TagArchiveTest : public TagManagerTest {
 protected:
  // The worker opens real files: generous on a loaded machine.
  static constexpr int kWorkerWaitMs = 20000;

  ~TagArchiveTest() override {
    manager_.reset();  // before the service it writes to
    service_.reset();
  }

  void AddArchivedTit(int32_t id, const char* c1) {
    // The row's historical_db names this database, which makes the service archive the tag. Its id
    // is fixed at 1, so the helper is meant for one call per test.
    model::HistoricalDbRecord database = model::MakeRecord<model::HistoricalDbRecord>(1);
    database.name.Set("База");
    Insert(database);
    model::TitRecord row = TitRow(id);
    row.tag.c1_item.Set(c1);
    row.tag.historical_db = 1;
    Insert(row);
  }
  void StartArchived() {
    // Started before the manager is made, since RequestHistory reads from it at once, and after
    // the rows were added, which the test has to see to.
    service_ = std::make_unique<history::HistoryServiceImpl>();
    service_->Start(&store_, &log_);
    manager_ = std::make_unique<TagManager>(&metrix_, &log_);
    manager_->RequestHistory(&opener_, &events_, &store_, service_.get(),
                             [this] { ++completions_; });
    ASSERT_TRUE(
        test_support::RunUntil(loop_, [this] { return completions_ > 0; }, kWorkerWaitMs));
    manager_->ConnectTags();
  }
  // What the archive holds of the TIT, read as a client's period read is.
  std::vector<model::TVQ> Archived(int32_t id) {
    // The optional tells an answer with no values from no answer yet. If the wait runs out, the
    // failure is recorded and an empty list is returned, so the caller's own checks still run.
    std::optional<std::vector<model::TVQ>> result;
    service_->ReadValues(TABLE_TIT, static_cast<uint32_t>(id), 0, 0, &target_,
                         [&](int32_t, base::FileTime, base::FileTime,
                             const std::vector<model::TVQ>& values) { result = values; });
    EXPECT_TRUE(
        test_support::RunUntil(loop_, [&] { return result.has_value(); }, kWorkerWaitMs));
    return result.value_or(std::vector<model::TVQ>{});
  }
  history::LastValueRecord LastValue(int32_t id) {
    std::optional<history::LastValueRecord> result;
    service_->ReadLastValues(&target_, [&](int32_t,
                                           const std::vector<history::LastValueRecord>& values) {
      // Set before the search, so that a reply without this TIT ends the wait with an empty record
      // instead of letting it run out.
      result = history::LastValueRecord{};
      for (const history::LastValueRecord& value : values)
        if (value.kind == TABLE_TIT && value.id == static_cast<uint32_t>(id)) result = value;
    });
    EXPECT_TRUE(
        test_support::RunUntil(loop_, [&] { return result.has_value(); }, kWorkerWaitMs));
    return result.value_or(history::LastValueRecord{});
  }

  // A read needs a subscriber. This one ignores the notices, because the tests wait for the result
  // itself.
  struct Target : model::SubscriptionTarget {
    void OnSubscribed(model::SubscriptionRegistry*, int32_t) override {}
    void OnRemoved(model::SubscriptionRegistry*, int32_t) override {}
    void OnStarting(model::SubscriptionRegistry*, int32_t) override {}
    void OnCompleted(model::SubscriptionRegistry*, int32_t) override {}
  } target_;
  // The folder is made first, as the variable below takes its path, and by the reverse order of
  // destruction it goes last.
  test_support::ScopedTempDir dir_{"tag_archive"};
  test_support::ScopedEnv data_dir_{"SCADA_DATA_DIR", dir_.path().c_str()};
  std::unique_ptr<history::HistoryServiceImpl> service_;
};

// A register read again unchanged moves the tag's time, and the time of the
// last value the history keeps, but writes nothing to the archive; a changed
// one is archived.
TEST_F(TagArchiveTest, ARegisterReadAgainUnchangedMovesItsTimeAndOnlyAChangeIsArchived) {
  const char* kPoint = "{MODBUS_DEVICES.1!40001}";
  AddArchivedTit(2, kPoint);
  StartArchived();
  Tag* tit = GetTag(TABLE_TIT, 2);
  ASSERT_NE(tit, nullptr);
  const base::FileTime first = clock_.Now();
  constexpr base::FileTime kPoll = 10'000;  // 1 ms between replies
  constexpr int kReads = 50;

  // Fifty equal readings, the last at first + 49 * 10,000, that is first + 490,000. Only the time
  // differs between them.
  for (int i = 0; i < kReads; ++i) opener_.Send(kPoint, {20, 0, first + i * kPoll, 0});
  const base::FileTime last_read = first + (kReads - 1) * kPoll;
  EXPECT_EQ(tit->current().value, 20);
  EXPECT_EQ(tit->current().time, last_read);
  // The change time stays at the first reading while the tag's time moves on: together they tell
  // since when the value has held and when it was last confirmed.
  EXPECT_EQ(tit->change_time(), first);
  std::vector<model::TVQ> archived = Archived(2);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].time, first);
  history::LastValueRecord last = LastValue(2);
  EXPECT_EQ(last.value.value, 20);
  // The archive has one record, yet the last value carries the time of the last reading, so after
  // a restart the tag is not restored with the old time.
  EXPECT_EQ(last.value.time, last_read);
  EXPECT_EQ(last.change_time, first);

  const base::FileTime changed = last_read + kPoll;
  opener_.Send(kPoint, {21, 0, changed, 0});
  // The repeat of 21 again moves only the time. The archive therefore ends with two records, 20 at
  // the first reading and 21 at the change.
  opener_.Send(kPoint, {21, 0, changed + kPoll, 0});
  EXPECT_EQ(tit->current().time, changed + kPoll);
  archived = Archived(2);
  ASSERT_EQ(archived.size(), 2u);
  EXPECT_EQ(archived[1].value, 21);
  EXPECT_EQ(archived[1].time, changed);
  last = LastValue(2);
  EXPECT_EQ(last.value.time, changed + kPoll);
  EXPECT_EQ(last.change_time, changed);
}

}  // namespace
}  // namespace tags
