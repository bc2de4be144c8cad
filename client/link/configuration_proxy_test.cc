/*
 * Drives the proxy through a fake connection, checking the bytes it sends and the effect of
 * messages delivered to it. The helpers at the top build wire data by hand, so the proxy's
 * encoding is compared with an independent one. The fixture creates the proxy while the connection
 * is down; a test calls Connect, delivers messages to the channel's local id and then reads the
 * tables, the log, the observers' counters and the recorded callback lines. Failures of refused
 * requests come from posted tasks, so those tests turn the loop with RunPosted before they look at
 * the results.
 */
#include "client/link/configuration_proxy.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/link/live_proxy_test_support.h"
#include "common/base/message_loop.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"

namespace client::test {
namespace {

using model::MakeRecord;
using Bytes = std::vector<uint8_t>;
using Results = std::vector<std::string>;

// The name under which the fake connection finds the handler of the service the proxy opens.
constexpr char kConfigurationService[] = "Configuration:";

// Field values as the wire carries them, behind what came before.
class WireValues {
 public:
  // Keeps the pointer, not the bytes, so the data must outlive the last use of this object.
  WireValues& Add(uint8_t index, const void* data, size_t length) {
    values_.push_back({index, static_cast<uint32_t>(length), static_cast<const uint8_t*>(data)});
    return *this;
  }
  template <class T>
  WireValues& Value(uint8_t index, const T& value) {
    // Points at the argument itself. A temporary lasts only to the end of the full expression, so
    // Encode() has to be chained in the same statement. The type sets the length: an int32_t makes
    // a value of 4 bytes, a uint8_t one of 1.
    return Add(index, &value, sizeof value);
  }
  // The encoded values: count, then index, length and bytes each.
  base::Pickle Encode() const {
    base::Pickle out;
    // Narrowed to a byte, so 256 values would be written as 0. Lists beyond the limit are handed
    // over through values() instead. One value of three bytes encodes to six: the count 1, the
    // index, the length 3 and the bytes.
    const uint8_t count = static_cast<uint8_t>(values_.size());
    EXPECT_TRUE(out.Append(&count, 1));
    for (const base::FieldValue& v : values_) {
      const uint8_t head[2] = {v.field_index, static_cast<uint8_t>(v.length)};
      EXPECT_TRUE(out.Append(head, 2));
      // An empty value is its index and a length of 0, with no bytes behind them.
      if (v.length) {
        EXPECT_TRUE(out.Append(v.data, v.length));
      }
    }
    return out;
  }
  std::span<const base::FieldValue> values() const { return values_; }

 private:
  std::vector<base::FieldValue> values_;
};

// A message: the header, the parameters, then raw bytes.
template <class... Params>
Bytes MessageWith(int32_t routing_id, uint8_t type, const base::Pickle& tail,
                  const Params&... params) {
  // The tail is passed ahead of the parameters because the pack must come last in the signature,
  // but in the message it goes behind them.
  Bytes bytes = MessageBytes(routing_id, type, params...);
  bytes.insert(bytes.end(), tail.data(), tail.data() + tail.size());
  return bytes;
}

uint8_t IndexOf(model::TableKind kind, uint8_t field_id) {
  // The wire names a field by its position in the record type, not by its field id, so the tests
  // convert the one to the other here.
  return static_cast<uint8_t>(model::FindRecordType(kind)->FieldIndex(field_id));
}

// The snapshot blob of the records: n, then per row its length and PackRow.
template <class Record>
base::Pickle Blob(const std::vector<Record>& records) {
  base::Pickle blob;
  EXPECT_TRUE(base::WriteParam(&blob, static_cast<int32_t>(records.size())));
  // The fields come from the record type, not from the table the blob is sent for. An empty list
  // never uses them and is just a count of 0, which is why one record type can serve for the empty
  // snapshot of any table.
  const auto fields = model::FindRecordType(Record::kKind)->fields;
  for (const Record& record : records) {
    const std::vector<uint8_t> packed = model::PackRow(fields, &record);
    EXPECT_TRUE(base::WriteParam(&blob, static_cast<int32_t>(packed.size())));
    EXPECT_TRUE(blob.Append(packed.data(), static_cast<uint32_t>(packed.size())));
  }
  return blob;
}

model::GroupRecord Group(int32_t id, const char* name) {
  model::GroupRecord group = MakeRecord<model::GroupRecord>(id);
  group.name.Set(name);
  return group;
}

// Hears every change of one table, as lines "changed <id>", "inserted <id>",
// "deleted <id>".
class TableLog : public base::Observer {
 public:
  void OnRowChanged(const base::RowChange& change) override {
    // Inserts and updates arrive through the same call; the flag in the change tells them apart.
    lines.push_back((change.inserted ? "inserted " : "changed ") + std::to_string(change.row_id));
  }
  void OnRowDeleted(const base::ObserverSubject&, int32_t row_id) override {
    lines.push_back("deleted " + std::to_string(row_id));
  }
  std::vector<std::string> lines;
};

// Counts the two notifications apart, since the model loads once per proxy while the sync is
// reported for each complete set of snapshots.
class LoadedLog : public model::ModelLoadedObserver, public ConfigurationSyncObserver {
 public:
  void OnModelLoaded() override { ++count; }
  void OnConfigurationSynced() override { ++synced; }
  int count = 0;
  int synced = 0;
};

class ConfigurationProxyTest : public ::testing::Test {
 protected:
  // The proxy is built while the connection is down, so its subscriptions wait for Connect().
  ConfigurationProxyTest() {
    proxy_ = std::make_unique<ConfigurationProxy>(&connection_, &log_);
    proxy_->AddModelLoadedObserver(&loaded_);
    proxy_->AddSyncObserver(&loaded_);
  }
  // The proxy is destroyed here by hand because waiter_, results_ and loaded_ are declared after
  // it and would otherwise go first. Its destructor still tells the waiters of open requests that
  // they were removed.
  ~ConfigurationProxyTest() override {
    proxy_->RemoveSyncObserver(&loaded_);
    proxy_->RemoveModelLoadedObserver(&loaded_);
    proxy_.reset();
  }

  void Connect() {
    connection_.Connect();
    // Known only after the connection is up; the expected messages carry it as their routing id.
    handler_ = connection_.HandlerOf(kConfigurationService);
    ASSERT_TRUE(proxy_->IsConnected());
  }
  template <class... Params>
  void Deliver(uint8_t type, const Params&... params) {
    connection_.Deliver(local_id(), type, params...);
  }
  void DeliverBytes(const Bytes& bytes) { connection_.DeliverBytes(bytes); }
  int32_t local_id() { return proxy_->channel().local_id(); }
  // Every table's snapshot, empty but for the groups given.
  void SendSnapshots(const std::vector<model::GroupRecord>& groups) {
    // Every kind must get a snapshot, even an empty one, because a single bit left pending would
    // hold back both OnLoaded and the sync notification.
    for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
      if (kind == model::TABLE_GROUP)
        Deliver(model::kConfigSnapshot, uint8_t{model::TABLE_GROUP}, Blob(groups));
      else
        Deliver(model::kConfigSnapshot, static_cast<uint8_t>(kind),
                Blob(std::vector<model::GroupRecord>{}));
    }
  }
  model::ConfigTable& Groups() { return proxy_->schema().GetTable(model::TABLE_GROUP); }
  std::string GroupName(int32_t id) {
    const auto* group = Groups().Find<model::GroupRecord>(id);
    return group ? group->name.Get() : "(none)";
  }
  // Turns the loop until the posted tasks have run.
  void RunPosted() {
    // Several turns, so that work posted by a task in one turn gets its chance in the next.
    for (int i = 0; i < 3; ++i) loop_.DoWork();
  }

  model::ConfigStore::InsertCallback RecordInsert() {
    return [this](int32_t id, base::StatusCode result, int32_t new_id) {
      // The line holds the request id the callback was given, the result as text and the new row
      // id, which is 0 for a failed request.
      results_.push_back("insert " + std::to_string(id) + " " + base::StatusTextA(result) + " " +
                         std::to_string(new_id));
    };
  }
  model::ConfigStore::ResultCallback RecordResult(const char* what) {
    return [this, what](int32_t id, base::StatusCode result) {
      results_.push_back(std::string(what) + " " + std::to_string(id) + " " +
                         base::StatusTextA(result));
    };
  }
  model::ConfigStore::DeleteCallback RecordDelete() {
    return [this](int32_t id, base::StatusCode result, const std::set<model::RowRef>& rows) {
      std::string line = "delete " + std::to_string(id) + " " + base::StatusTextA(result);
      // The references come out of a set, so their order in the line follows RowRef's ordering and
      // not the order of the message.
      for (const model::RowRef& row : rows)
        line += " " + std::to_string(row.kind) + "." + std::to_string(row.id);
      results_.push_back(line);
    };
  }
  static std::string Ok() { return base::StatusTextA(0); }
  static std::string Text(base::StatusCode code) { return base::StatusTextA(code); }

  // Declared first, so it is there before the connection and the proxy and is destroyed after
  // them.
  base::IoMessageLoop loop_;
  test_support::LogRecorder log_;
  FakeConnection connection_;
  std::unique_ptr<ConfigurationProxy> proxy_;
  LoadedLog loaded_;
  RecordingWaiter waiter_;
  Results results_;
  int32_t handler_ = -1;
};

TEST_F(ConfigurationProxyTest, SubscribesEveryTableOnceConnected) {
  EXPECT_TRUE(connection_.sent.empty());  // nothing before the connection is up
  Connect();
  std::vector<Bytes> expected;
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    expected.push_back(MessageBytes(handler_, model::kConfigSubscribe, static_cast<uint8_t>(kind)));
  // Compares whole messages in order, so a subscription sent twice, left out or out of sequence
  // fails here.
  EXPECT_EQ(connection_.SentTo(handler_), expected);
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    EXPECT_TRUE(proxy_->IsSnapshotPending(static_cast<uint8_t>(kind)));
  EXPECT_TRUE(log_.Has("[ConfigurationProxy] Subscribing on table STATISTICS_DEVICES"));
}

TEST_F(ConfigurationProxyTest, SnapshotsFillTheTablesAndLoadTheModelOnce) {
  Connect();
  // The groups are not the last table sent, or need not be: the load waits for the whole set,
  // whichever table completes it.
  SendSnapshots({Group(1, "Подстанция"), Group(2, "Ввод")});
  EXPECT_TRUE(proxy_->loaded_once());
  EXPECT_EQ(loaded_.count, 1);
  EXPECT_TRUE(proxy_->synced());
  EXPECT_EQ(loaded_.synced, 1);
  EXPECT_EQ(GroupName(1), "Подстанция");
  EXPECT_EQ(Groups().row_count(), 2u);
  // The trees were built with the rows.
  EXPECT_NE(proxy_->FindObjectNode(model::TABLE_GROUP, 2), nullptr);
  EXPECT_TRUE(log_.Has("Table GROUP: snapshot received. 2 records, "));

  // After a loss the snapshots come again: one notification per row that
  // changed, came or went, none for the rest, and no second load.
  TableLog table_log;
  // Observed only after the first load, so the two insertions of that load are not in the lines.
  table_log.Observe(&Groups());
  connection_.Down();
  EXPECT_FALSE(proxy_->synced());
  connection_.Connect();
  model::GroupRecord renamed = Group(2, "Ввод 2");
  SendSnapshots({renamed, Group(3, "Новая")});
  // The order follows from the way a snapshot is applied: its rows first, in their own order, then
  // the removal of what it did not name. Row 1 therefore comes last, though its id is the lowest.
  EXPECT_EQ(table_log.lines, (std::vector<std::string>{"changed 2", "inserted 3", "deleted 1"}));
  EXPECT_EQ(GroupName(2), "Ввод 2");
  EXPECT_EQ(loaded_.count, 1);
  // Whoever waits for a new login (the login dialog again) hears that the
  // tables are whole once more.
  EXPECT_TRUE(proxy_->synced());
  EXPECT_EQ(loaded_.synced, 2);
}

TEST_F(ConfigurationProxyTest, SnapshotsOutsideASubscriptionChangeNothing) {
  // Before any subscription, and for a subscription made before a loss.
  Deliver(model::kConfigSnapshot, uint8_t{model::TABLE_GROUP}, Blob(std::vector{Group(1, "A")}));
  Connect();
  connection_.Down();
  // The loss has cleared the pending bits, so this snapshot is dropped without a log line, just as
  // the one before the connection was.
  Deliver(model::kConfigSnapshot, uint8_t{model::TABLE_GROUP}, Blob(std::vector{Group(1, "A")}));
  EXPECT_EQ(Groups().row_count(), 0u);
  EXPECT_FALSE(proxy_->loaded_once());

  // A kind without a table is an error.
  connection_.Connect();
  // The table is looked up before the pending bit, which is why this one is logged and not passed
  // over like the two above.
  Deliver(model::kConfigSnapshot, uint8_t{40}, Blob(std::vector{Group(1, "A")}));
  EXPECT_TRUE(log_.Has("error on message processing - message 6"));
  EXPECT_EQ(Groups().row_count(), 0u);
}

TEST_F(ConfigurationProxyTest, ASnapshotCutShortKeepsWhatCameAndRemovesNothing) {
  Connect();
  SendSnapshots({Group(1, "A"), Group(2, "B")});
  connection_.Down();
  connection_.Connect();

  // Three rows announced: the first changes A, the second is cut short.
  base::Pickle whole = Blob(std::vector{Group(1, "A2"), Group(5, "E"), Group(6, "F")});
  base::Pickle cut;
  // Ten bytes off the end leave the rows at index 0 and 1 whole and break the one at index 2.
  // Group 1 is changed and group 5 inserted before the reading stops at group 6.
  ASSERT_TRUE(cut.Append(whole.data(), whole.size() - 10));
  Deliver(model::kConfigSnapshot, uint8_t{model::TABLE_GROUP}, cut);
  EXPECT_EQ(GroupName(1), "A2");
  EXPECT_EQ(GroupName(2), "B");  // not in what came, but not removed
  EXPECT_EQ(GroupName(5), "E");
  EXPECT_EQ(GroupName(6), "(none)");
  EXPECT_TRUE(log_.Has("snapshot row 2 runs past the snapshot"));
  // The bit is cleared before the rows are applied, so even a broken snapshot counts as received.
  EXPECT_FALSE(proxy_->IsSnapshotPending(model::TABLE_GROUP));
}

TEST_F(ConfigurationProxyTest, RowChangesAndDeletionsFollowTheServer) {
  Connect();
  TableLog table_log;
  table_log.Observe(&Groups());
  const uint8_t name = IndexOf(model::TABLE_GROUP, model::FIELD_NAME);
  const uint8_t parent = IndexOf(model::TABLE_GROUP, model::FIELD_PARENT);

  // A change before the table's snapshot makes the row; the snapshot keeps
  // it when the server still has it.
  const std::string cp1251 = "\xD9\xE8\xF2";  // "Щит"
  DeliverBytes(MessageWith(local_id(), model::kConfigRowChanged,
                           WireValues().Add(name, cp1251.data(), cp1251.size()).Encode(),
                           uint8_t{model::TABLE_GROUP}, int32_t{4}));
  EXPECT_EQ(GroupName(4), "Щит");
  // The snapshot's row equals the one already there, so no field differs and the table observer
  // hears nothing. That is why the lines checked below hold a single insertion and a single
  // change.
  Deliver(model::kConfigSnapshot, uint8_t{model::TABLE_GROUP}, Blob(std::vector{Group(4, "Щит")}));
  EXPECT_EQ(GroupName(4), "Щит");

  DeliverBytes(MessageWith(local_id(), model::kConfigRowChanged,
                           WireValues().Value(parent, int32_t{0}).Encode(),
                           uint8_t{model::TABLE_GROUP}, int32_t{4}));
  Deliver(model::kConfigRowDeleted, uint8_t{model::TABLE_GROUP}, int32_t{4});
  // The change is passed to the table without the field comparison that snapshots get.
  EXPECT_EQ(table_log.lines, (std::vector<std::string>{"inserted 4", "changed 4", "deleted 4"}));

  // Refused: unknown tables, missing rows, values that do not fit.
  table_log.lines.clear();
  DeliverBytes(MessageWith(local_id(), model::kConfigRowChanged,
                           WireValues().Value(parent, int32_t{0}).Encode(), uint8_t{40},
                           int32_t{4}));
  // Row 4 was deleted just above, so this is a deletion of a missing row.
  Deliver(model::kConfigRowDeleted, uint8_t{model::TABLE_GROUP}, int32_t{4});
  Deliver(model::kConfigRowDeleted, uint8_t{0}, int32_t{1});
  // One byte for a field of four. Row 7 does not exist, so the refusal happens while inserting,
  // and no half-made row may be left behind.
  DeliverBytes(MessageWith(local_id(), model::kConfigRowChanged,
                           WireValues().Value(parent, uint8_t{1}).Encode(),
                           uint8_t{model::TABLE_GROUP}, int32_t{7}));
  EXPECT_TRUE(table_log.lines.empty());
  EXPECT_EQ(Groups().row_count(), 0u);
  EXPECT_TRUE(log_.Has("message 1: " + Text(base::kResultInvalidArg)));
  EXPECT_TRUE(log_.Has("message 12: " + Text(base::kResultFail)));

  // A message cut short is dropped whole.
  Bytes bytes = MessageWith(local_id(), model::kConfigRowChanged,
                            WireValues().Add(name, cp1251.data(), cp1251.size()).Encode(),
                            uint8_t{model::TABLE_GROUP}, int32_t{8});
  // Tries each length from 5 up to one byte short of the whole message. Any cut that was accepted
  // would leave row 8 in the table.
  for (size_t size = 5; size < bytes.size(); ++size)
    DeliverBytes(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size)));
  EXPECT_EQ(Groups().row_count(), 0u);
}

TEST_F(ConfigurationProxyTest, EditsGoOutAndTheirAnswersComplete) {
  Connect();
  // Takes a number from the shared counter first, so the proxy's five requests must carry other +
  // 1 to other + 5. A counter of the proxy's own would show up in the comparisons below.
  const int32_t other = connection_.NextRequestId();  // another endpoint's request
  const uint8_t name = IndexOf(model::TABLE_GROUP, model::FIELD_NAME);
  const std::string cp1251 = "\xD9\xE8\xF2";
  WireValues values;
  values.Add(name, cp1251.data(), cp1251.size());

  const int32_t insert =
      proxy_->InsertRows(&waiter_, model::TABLE_GROUP, values.values(), RecordInsert());
  const int32_t update =
      proxy_->UpdateRow(&waiter_, model::TABLE_GROUP, 3, values.values(), RecordResult("update"));
  // The flag is expected on the wire as a single byte, 1 for true.
  const int32_t remove = proxy_->DeleteRows(&waiter_, model::TABLE_GROUP, 3, true, RecordDelete());
  const int32_t password =
      proxy_->SetPassword(&waiter_, 5, "старый", "новый", RecordResult("password"));
  const int32_t password2 = proxy_->SetPassword(&waiter_, 5, "", "x", RecordResult("password"));

  // Expected messages use the wire numbers, while the results further down use the ids the calls
  // returned.
  EXPECT_EQ(connection_.SentTo(handler_, model::kConfigInsert),
            (std::vector<Bytes>{MessageWith(handler_, model::kConfigInsert, values.Encode(),
                                            other + 1, uint8_t{model::TABLE_GROUP})}));
  EXPECT_EQ(connection_.SentTo(handler_, model::kConfigUpdate),
            (std::vector<Bytes>{MessageWith(handler_, model::kConfigUpdate, values.Encode(),
                                            other + 2, uint8_t{model::TABLE_GROUP}, int32_t{3})}));
  EXPECT_EQ(
      connection_.SentTo(handler_, model::kConfigDelete),
      (std::vector<Bytes>{MessageBytes(handler_, model::kConfigDelete, other + 3,
                                       uint8_t{model::TABLE_GROUP}, int32_t{3}, uint8_t{1})}));
  EXPECT_EQ(
      connection_.SentTo(handler_, model::kConfigSetPassword),
      (std::vector<Bytes>{MessageBytes(handler_, model::kConfigSetPassword, other + 4, int32_t{5},
                                       std::string("старый"), std::string("новый")),
                          MessageBytes(handler_, model::kConfigSetPassword, other + 5, int32_t{5},
                                       std::string(""), std::string("x"))}));
  EXPECT_EQ(proxy_->pending_request_count(), 5u);
  EXPECT_TRUE(results_.empty());

  // Answers in any order; a password is answered by 4 when it ran, by 13
  // when it failed before.
  Deliver(model::kConfigPasswordSet, other + 4, base::STATUS_BAD_USER_OR_PASSWORD);
  // No update has the number other + 5, so the proxy goes on to the password list and completes
  // the second password there.
  Deliver(model::kConfigUpdateDone, other + 5, base::kResultAccessDenied);
  base::Pickle rows;
  // Two references behind the count. The line expected for them is " 1.7 4.9", and they reach the
  // callback although the result is not a success.
  ASSERT_TRUE(base::WriteParams(&rows, int32_t{2}, uint8_t{model::TABLE_TS}, int32_t{7},
                                uint8_t{model::TABLE_GROUP}, int32_t{9}));
  DeliverBytes(MessageWith(local_id(), model::kConfigDeleteDone, rows, other + 3,
                           base::STATUS_HAS_DEPENDENTS));
  Deliver(model::kConfigUpdateDone, other + 2, base::StatusCode{0});
  Deliver(model::kConfigInsertDone, other + 1, base::StatusCode{0}, int32_t{12});
  // The lines stand in the order of the answers, not of the requests, since each answer finds its
  // request by number.
  EXPECT_EQ(results_,
            (Results{"password " + std::to_string(password) + " " +
                         Text(base::STATUS_BAD_USER_OR_PASSWORD),
                     "password " + std::to_string(password2) + " " +
                         Text(base::kResultAccessDenied),
                     "delete " + std::to_string(remove) + " " + Text(base::STATUS_HAS_DEPENDENTS) +
                         " 1.7 4.9",
                     "update " + std::to_string(update) + " " + Ok(),
                     "insert " + std::to_string(insert) + " " + Ok() + " 12"}));
  EXPECT_EQ(proxy_->pending_request_count(), 0u);

  // Answers for no request: logged, except a password answer.
  log_.Clear();
  // These requests were completed above and have left their lists, so a second answer finds
  // nothing and runs no callback.
  Deliver(model::kConfigInsertDone, other + 1, base::StatusCode{0}, int32_t{12});
  Deliver(model::kConfigUpdateDone, other + 2, base::StatusCode{0});
  Deliver(model::kConfigPasswordSet, other + 4, base::StatusCode{0});
  EXPECT_EQ(results_.size(), 5u);
  EXPECT_TRUE(log_.Has("Insert answer for request " + std::to_string(other + 1)));
  EXPECT_TRUE(log_.Has("Update answer for request " + std::to_string(other + 2)));
  EXPECT_FALSE(log_.Has("request " + std::to_string(other + 4)));
}

TEST_F(ConfigurationProxyTest, AnUnreadableDeleteAnswerLeavesTheRequestWaiting) {
  Connect();
  const int32_t remove = proxy_->DeleteRows(&waiter_, model::TABLE_GROUP, 3, true, RecordDelete());
  // Asking for the next number uses one up; the one before it is what the deletion took. If the
  // deletion got 1, this call yields 2 and the result is 1.
  const int32_t request = connection_.NextRequestId() - 1;
  // The same reference twice, and a count past the message.
  base::Pickle twice, too_many;
  ASSERT_TRUE(base::WriteParams(&twice, int32_t{2}, uint8_t{1}, int32_t{7}, uint8_t{1},
                                int32_t{7}));
  // Announces 1000 references but carries the five bytes of one, so the count is refused before
  // the first is read.
  ASSERT_TRUE(base::WriteParams(&too_many, int32_t{1000}, uint8_t{1}, int32_t{7}));
  DeliverBytes(
      MessageWith(local_id(), model::kConfigDeleteDone, twice, request, base::StatusCode{0}));
  DeliverBytes(
      MessageWith(local_id(), model::kConfigDeleteDone, too_many, request, base::StatusCode{0}));
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(proxy_->pending_request_count(), 1u);
  // A count of 0 is a valid list. Its success shows that the two refused answers left the request
  // in place.
  Deliver(model::kConfigDeleteDone, request, base::StatusCode{0}, int32_t{0});
  EXPECT_EQ(results_, (Results{"delete " + std::to_string(remove) + " " + Ok()}));
}

TEST_F(ConfigurationProxyTest, EditsThatDoNotFitTheWireAreRefusedWhole) {
  Connect();
  const size_t sent_before = connection_.sent.size();
  const std::vector<uint8_t> long_value(256, 'a');
  const uint8_t byte = 1;
  WireValues too_long, too_many, just_fits;
  // Length 256 is one more than the length byte can hold.
  too_long.Add(2, long_value.data(), long_value.size());
  for (int i = 0; i < 256; ++i) too_many.Add(1, &byte, 1);
  // 254 values here and one more below make 255, the most the count byte can hold, and the last of
  // them has the greatest length, 255.
  for (int i = 0; i < 254; ++i) just_fits.Add(1, &byte, 1);
  just_fits.Add(2, long_value.data(), 255);

  const int32_t a =
      proxy_->InsertRows(&waiter_, model::TABLE_GROUP, too_long.values(), RecordInsert());
  const int32_t b = proxy_->UpdateRow(&waiter_, model::TABLE_GROUP, 1, too_many.values(),
                                      RecordResult("update"));
  // These characters have no Windows-1251 form, so the string cannot be written.
  const int32_t c = proxy_->SetPassword(&waiter_, 1, "", "日本", RecordResult("password"));
  // Never inside the call that made the request.
  EXPECT_TRUE(results_.empty());
  // Nothing was sent, not even a part: the message is built completely before it goes to the
  // channel.
  EXPECT_EQ(connection_.sent.size(), sent_before);
  RunPosted();
  const std::string invalid = Text(base::kResultInvalidArg);
  // A failed insertion still calls back with all its values, the new row id being 0.
  EXPECT_EQ(results_, (Results{"insert " + std::to_string(a) + " " + invalid + " 0",
                               "update " + std::to_string(b) + " " + invalid,
                               "password " + std::to_string(c) + " " + invalid}));
  EXPECT_EQ(proxy_->pending_request_count(), 0u);

  // The count of 1 covers the refused update as well, which must not have gone out. This request
  // gets no answer and is cancelled when the fixture destroys the proxy.
  proxy_->UpdateRow(&waiter_, model::TABLE_GROUP, 1, just_fits.values(), RecordResult("update"));
  EXPECT_EQ(connection_.SentTo(handler_, model::kConfigUpdate).size(), 1u);
}

TEST_F(ConfigurationProxyTest, NoRequestWaitsForAnAnswerThatCannotCome) {
  // Not connected: it fails at once, from a posted task, and nothing goes out.
  const int32_t early = proxy_->DeleteRows(&waiter_, model::TABLE_TS, 1, false, RecordDelete());
  EXPECT_TRUE(results_.empty());
  RunPosted();
  EXPECT_EQ(results_, (Results{"delete " + std::to_string(early) + " " +
                               Text(base::kResultAbort)}));
  EXPECT_TRUE(connection_.sent.empty());

  // Waiting when the connection is lost for good: each ends with an abort.
  Connect();
  results_.clear();
  // An empty list of values can be encoded, so this request goes out and waits like any other.
  const int32_t insert =
      proxy_->InsertRows(&waiter_, model::TABLE_GROUP, {}, RecordInsert());
  const int32_t password = proxy_->SetPassword(&waiter_, 1, "", "", RecordResult("password"));
  connection_.Down();
  // Checked without turning the loop: the loss ends waiting requests directly, unlike a request
  // refused at the start. Insertions are aborted before passwords, which gives the order of the
  // lines.
  EXPECT_EQ(results_, (Results{"insert " + std::to_string(insert) + " " +
                                   Text(base::kResultAbort) + " 0",
                               "password " + std::to_string(password) + " " +
                                   Text(base::kResultAbort)}));
  EXPECT_EQ(proxy_->pending_request_count(), 0u);
}

TEST_F(ConfigurationProxyTest, ACancelledRequestRunsNothingWhenItsAnswerComes) {
  Connect();
  const int32_t update = proxy_->UpdateRow(&waiter_, model::TABLE_GROUP, 1, {},
                                           RecordResult("update"));
  // The answer must carry the wire number, while Cancel takes the id that UpdateRow returned.
  const int32_t request = connection_.NextRequestId() - 1;
  proxy_->Cancel(update);
  Deliver(model::kConfigUpdateDone, request, base::StatusCode{0});
  EXPECT_TRUE(results_.empty());
  // The waiter learns of the cancellation through its own notification; the late answer adds
  // nothing to it.
  EXPECT_EQ(waiter_.lines, (std::vector<std::string>{"subscribed " + std::to_string(update),
                                                     "removed " + std::to_string(update)}));
}

}  // namespace
}  // namespace client::test
