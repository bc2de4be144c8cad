/*
 * Tests the configuration service in two ways: through logged-in clients, and through
 * DirectSession, which calls handlers directly and records what they send. The client tests
 * subscribe, edit and then read the messages one by one, so that order is checked along with
 * content. The direct tests arrange what is hard to get with a client: a connection that refuses
 * to send, a release in the same pass as an insert, a database that throws. The cases count on the
 * fixture's rows, among them 11 users, 2 groups and 10 telesignals; other rows there would change
 * the ids and counts expected here.
 */
#include "server/app/config/config_session_handler.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/status.h"
#include "common/model/packed_row.h"
#include "common/model/text.h"
#include "gtest/gtest.h"
#include "server/app/config/config_snapshots.h"
#include "server/app/core/session_test_fixture.h"
#include "testing/fake_ticks.h"
#include "testing/sqlite_tool.h"
#include "testing/test_client.h"

namespace server::test {
namespace {

using base::StatusCode;
using model::FieldValueList;
using model::RowRef;

// The two codes tell refusals apart: kDenied for a missing right, kFail for a request that cannot
// be carried out, such as one for an unknown table or for the session's own user.
constexpr StatusCode kDenied = base::kResultAccessDenied;
constexpr StatusCode kFail = base::kResultFail;

// Every row of a table, packed.
std::vector<std::vector<uint8_t>> Packed(const model::ConfigTable& table) {
  // Copies, not views, so a result taken before an edit can be compared with one taken after it.
  // The order of the rows counts in such a comparison.
  std::vector<std::vector<uint8_t>> rows;
  table.ForEachRow([&](int32_t, const void* row) {
    rows.push_back(model::PackRow(table.fields(), row));
  });
  return rows;
}

// A change of one text field.
FieldValueList TextValue(uint8_t kind, uint8_t field_id, const std::string& utf8) {
  // `kind` has to be one with a record type: the pointer is used unchecked, here and in IndexOf.
  FieldValueList values(*model::FindRecordType(kind));
  values.SetText(field_id, utf8);
  return values;
}

// The index of a field in its record type, as changes name it.
uint8_t IndexOf(uint8_t kind, uint8_t field_id) {
  // Field ids and indexes are two numberings. The tests build their values from ids, while a
  // change that arrives carries the position in the record type's list.
  return static_cast<uint8_t>(model::FindRecordType(kind)->FieldIndex(field_id));
}

// The Windows-1251 bytes of a UTF-8 text, as records and changes hold it.
std::string Cp1251(const std::string& utf8) {
  // The detour through model::Text does the conversion. "Выключатель Q1" has 25 bytes in UTF-8,
  // two for each of its 11 Cyrillic letters, and 14 in Windows-1251, so comparing with the UTF-8
  // literal would fail.
  model::Text<101> text;
  text.Set(utf8);
  return std::string(text.raw());
}

// A request a client sends, and the type of the reply it is to get.
struct SentRequest {
  const char* what;
  // Called by ExpectReplies and not when the array is built, so a request leaves after the reply
  // to the one before it.
  std::function<int32_t()> send;
  uint8_t reply_type;
};

// Sends each request and checks its reply: the type, the result, no new row
// and no dependents.
void ExpectReplies(ConfigurationClient& config, std::span<const SentRequest> requests,
                   StatusCode result) {
  for (const SentRequest& r : requests) {
    SCOPED_TRACE(r.what);
    std::optional<ConfigReply> reply = config.WaitReply(r.send());
    // A failed ASSERT leaves this function only: the remaining requests are not sent, but the
    // calling test runs on, marked as failed.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, r.reply_type);
    EXPECT_EQ(reply->result, result);
    // Checked for the three reply types alike. An update's reply carries neither a row id nor
    // dependents, so there the parsed reply has to leave both empty.
    EXPECT_EQ(reply->new_id, 0);
    EXPECT_TRUE(reply->dependents.empty());
  }
}

// A request message with its parameters.
template <class... Args>
base::Pickle Request(int32_t routing_id, uint8_t type, const Args&... args) {
  base::Pickle message;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(message.WriteHeader(routing_id, type) && base::WriteParams(&message, args...));
  return message;
}

class ConfigServiceTest : public SessionTest {};

// The records are packed again as the client received them and compared with the server's rows
// packed the same way, so a field lost or altered on the way shows up, and so does a row out of
// order.
TEST_F(ConfigServiceTest, ASnapshotCarriesEveryRowOfTheTable) {
  auto client = LogIn("root");
  ConfigurationClient config(client.get());
  ASSERT_TRUE(config.connected());
  for (uint8_t kind = 1; kind <= model::kTableKindCount; ++kind) {
    SCOPED_TRACE(model::KindName(kind));
    std::optional<ConfigurationClient::Rows> rows = config.Subscribe(kind);
    ASSERT_TRUE(rows);
    std::vector<std::vector<uint8_t>> received;
    for (const auto& [id, record] : *rows)
      received.push_back(model::PackRow(table(kind).fields(), record.data()));
    EXPECT_EQ(received, Packed(table(kind)));
    // Exactly one line, since this loop subscribes a kind once; the repeated subscribe to USER
    // comes after the loop.
    EXPECT_EQ(log_.Count(std::string("[root] [StubHost] Sending ") + model::KindName(kind) +
                         " table snapshot"),
              1);
  }
  // Again: a new snapshot.
  EXPECT_EQ(config.Subscribe(model::TABLE_USER)->size(), 11u);

  // Kinds without a table: logged, nothing sent, the connection stays.
  for (uint8_t kind : {0, 18, 31, 32, 255}) {
    // 31 and 32 lie on the two sides of the handler's set of 32 subscribed kinds, and 255 is the
    // largest value a byte holds. Subscribe throws for all five before that set is touched.
    SCOPED_TRACE(static_cast<int>(kind));
    ASSERT_TRUE(config.SendSubscribe(kind));
  }
  // Works as a fence: the handler takes the messages in the order sent, so once this snapshot is
  // here, the five refused subscribes have been dealt with. The two checks below can then count
  // without waiting.
  EXPECT_EQ(config.Subscribe(model::TABLE_GROUP)->size(), 2u);
  EXPECT_EQ(log_.Count("[root] [StubHost] error on message processing - "), 5);
  EXPECT_EQ(client->Waiting(config.endpoint().local_id), 0u);
}

// A snapshot is packed once for every connection that asks while its table
// stays as it is, and anew after each change; each answer holds the table as
// it then is, byte for byte what a fresh packing gives, and the one packed
// before stays as it was for whoever still sends it.
TEST_F(ConfigServiceTest, ASnapshotIsSharedUntilItsTableChanges) {
  // Subscribing needs no configure right, so the second connection can belong to a user who has
  // none.
  model::ConfigTable& ts = table(model::TABLE_TS);
  auto root = LogIn("root");
  auto other = LogIn("Клиент 1");
  ConfigurationClient first(root.get());
  ConfigurationClient second(other.get());
  // Rows enough for a snapshot of many fragments.
  std::vector<int32_t> requests;
  for (int32_t n = 0; n < 40; ++n)
    requests.push_back(first.Insert(
        model::TABLE_TS,
        TextValue(model::TABLE_TS, model::FIELD_NAME, "Выключатель " + std::to_string(n)).values()));
  // The new ids in the order of the names: made[20] is the row of n = 20, renamed below, and
  // made[1] the one deleted. Waiting for all replies also makes sure that the 40 rows are in the
  // table before the first snapshot is taken.
  std::vector<int32_t> made;
  for (int32_t request : requests) {
    std::optional<ConfigReply> reply = first.WaitReply(request);
    ASSERT_TRUE(reply && reply->result == 0);
    made.push_back(reply->new_id);
  }
  auto bytes = [](const base::Pickle& message) {
    return std::vector<uint8_t>(message.data(), message.data() + message.size());
  };
  // Two comparisons after one subscribe: the rows the client got against the table, and the shared
  // snapshot against one built from scratch, header included.
  auto expect_current = [&](ConfigurationClient& config) {
    std::optional<ConfigurationClient::Rows> rows = config.Subscribe(model::TABLE_TS);
    ASSERT_TRUE(rows);
    std::vector<std::vector<uint8_t>> received;
    for (const auto& [id, record] : *rows) received.push_back(model::PackRow(ts.fields(), record.data()));
    EXPECT_EQ(received, Packed(ts));
    base::Pickle fresh;
    ASSERT_TRUE(ConfigSnapshots::Build(ts, 0, &fresh));
    EXPECT_EQ(bytes(*database_->snapshots().Get(ts)), bytes(fresh));
  };
  expect_current(first);
  // Holding the pointer keeps the old snapshot alive, so its address cannot be used again.
  // Comparing pointers therefore tells a reused snapshot from a new one.
  std::shared_ptr<const base::Pickle> kept = database_->snapshots().Get(ts);
  expect_current(second);
  EXPECT_EQ(database_->snapshots().Get(ts), kept);

  const FieldValueList name = TextValue(model::TABLE_TS, model::FIELD_NAME, "Выключатель Q7");
  // The delete and the insert go to the table directly, past the database's requests. The snapshot
  // has to go stale with the table itself, not merely with requests that change it.
  const struct {
    const char* what;
    std::function<void()> change;
  } kChanges[] = {
      {"update by a client",
       [&] {
         std::optional<ConfigReply> reply =
             first.WaitReply(first.Update(model::TABLE_TS, made[20], name.values()));
         ASSERT_TRUE(reply);
         EXPECT_EQ(reply->result, 0);
       }},
      {"delete", [&] { ts.DeleteRow(made[1]); }},
      {"insert", [&] { ts.InsertFromValues(1100, name.values()); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.what);
    // `before` holds the bytes and `kept` the object. After the change the object must have the
    // same bytes still, which rules out a snapshot rewritten in place.
    const std::vector<uint8_t> before = bytes(*kept);
    c.change();
    expect_current(second);
    EXPECT_NE(database_->snapshots().Get(ts), kept);
    EXPECT_NE(bytes(*database_->snapshots().Get(ts)), before);
    EXPECT_EQ(bytes(*kept), before);
    // Moves on to the newest snapshot, so the next change is compared with the one directly before
    // it and not with the first.
    kept = database_->snapshots().Get(ts);
  }
}

TEST_F(ConfigServiceTest, AChangeReachesTheSubscribedConnectionsOfEverySession) {
  // Two sessions with two connections each, so two broadcasters observe the same tables. In each
  // session one connection has subscribed TS and the other has not, which shows that the kinds are
  // kept by connection and not by session.
  auto root = LogIn("root");
  ConfigurationClient subscribed(root.get());
  ConfigurationClient editor(root.get());
  auto operator_client = LogIn("Клиент 1");
  ConfigurationClient other_session(operator_client.get());
  ConfigurationClient tit_only(operator_client.get());
  ASSERT_TRUE(subscribed.Subscribe(model::TABLE_TS));
  ASSERT_TRUE(other_session.Subscribe(model::TABLE_TS));
  ASSERT_TRUE(tit_only.Subscribe(model::TABLE_TIT));

  const FieldValueList name = TextValue(model::TABLE_TS, model::FIELD_NAME, "Выключатель Q1");
  const int32_t request = editor.Update(model::TABLE_TS, 3, name.values());
  std::optional<ConfigReply> reply = editor.WaitReply(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, model::kConfigUpdateDone);
  EXPECT_EQ(reply->result, 0);

  for (ConfigurationClient* receiver : {&subscribed, &other_session}) {
    std::optional<RowChangeMessage> change = receiver->NextChange();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->type, model::kConfigRowChanged);
    EXPECT_EQ(change->kind, model::TABLE_TS);
    EXPECT_EQ(change->row_id, 3);
    // Exactly the field named, with the row's text as it now is.
    using Fields = std::vector<std::pair<uint8_t, std::string>>;
    EXPECT_EQ(change->fields,
              (Fields{{IndexOf(model::TABLE_TS, model::FIELD_NAME), Cp1251("Выключатель Q1")}}));
  }
  // The editor did not subscribe TS, the other connection subscribed TIT
  // only: the first thing either hears of is a TIT change.
  const int32_t second = editor.Update(model::TABLE_TIT, 1, TextValue(model::TABLE_TIT, model::FIELD_NAME, "ЦП").values());
  ASSERT_TRUE(editor.WaitReply(second));
  std::optional<RowChangeMessage> change = tit_only.NextChange();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->kind, model::TABLE_TIT);
  // Both of the editor's replies have been taken by now and it subscribed nothing, so no message
  // may be left for it.
  EXPECT_EQ(root->Waiting(editor.endpoint().local_id), 0u);
}

TEST_F(ConfigServiceTest, AnInsertIsAnnouncedWithEveryFieldBeforeItsReply) {
  auto client = LogIn("root");
  ConfigurationClient config(client.get());
  ASSERT_TRUE(config.Subscribe(model::TABLE_GROUP));
  FieldValueList values = TextValue(model::TABLE_GROUP, model::FIELD_NAME, "Щит 2");
  values.SetValue(model::FIELD_ID, int32_t{77});  // the next free id wins
  const int32_t request = config.Insert(model::TABLE_GROUP, values.values());

  // Next takes the messages as they come, so the order of change and reply is part of the test.
  // WaitReply asks for the reply to one request and would not show what came before it.
  std::optional<ClientMessage> first = config.Next();
  ASSERT_TRUE(first);
  std::optional<RowChangeMessage> change = ConfigurationClient::ParseChange(*first);
  ASSERT_TRUE(change);
  // The id after the two groups that exist. The 77 sent for the key field did not count.
  EXPECT_EQ(change->row_id, 3);
  const auto& fields = model::FindRecordType(model::TABLE_GROUP)->fields;
  ASSERT_EQ(change->fields.size(), fields.size());
  // Field i has to stand at place i: together with the size checked above, this means that no
  // field is missing, doubled or out of order, including those the request did not name.
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(change->fields[i].first, i);
  EXPECT_EQ(change->fields[IndexOf(model::TABLE_GROUP, model::FIELD_NAME)].second, Cp1251("Щит 2"));

  std::optional<ClientMessage> second = config.Next();
  ASSERT_TRUE(second);
  std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*second);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, model::kConfigInsertDone);
  EXPECT_EQ(reply->request_id, request);
  EXPECT_EQ(reply->result, 0);
  EXPECT_EQ(reply->new_id, 3);
  EXPECT_NE(table(model::TABLE_GROUP).FindRow(3), nullptr);
}

TEST_F(ConfigServiceTest, DeletesAreAnnouncedOrRefused) {
  auto client = LogIn("root");
  ConfigurationClient config(client.get());
  ASSERT_TRUE(config.Subscribe(model::TABLE_TS));
  ASSERT_TRUE(config.Subscribe(model::TABLE_USER));
  ASSERT_TRUE(config.Subscribe(model::TABLE_GROUP));

  // What keeps group 2 from being deleted: TS 1 to 9 and TIT 3 to 12, so 9 + 10 = 19 rows.
  std::set<RowRef> group_rows;
  // TS 10 is deleted first.
  for (int32_t id = 1; id <= 9; ++id) group_rows.insert({model::TABLE_TS, id});
  for (int32_t id = 3; id <= 12; ++id) group_rows.insert({model::TABLE_TIT, id});
  // `deleted` decides how many messages a case expects: the announcement and then the reply, or
  // the reply alone.
  struct Case {
    const char* what;
    uint8_t kind;
    int32_t id;
    bool list;
    StatusCode result;
    std::set<RowRef> dependents;
    bool deleted;
  };
  // The cases share one database and run in this order. `list` changes only what the reply names:
  // group 2 is refused with the same code both times, once with its 19 dependents and once with
  // none.
  const Case kCases[] = {
      {"a telesignal", model::TABLE_TS, 10, true, 0, {}, true},
      {"a group with rows, listed", model::TABLE_GROUP, 2, true, base::STATUS_HAS_DEPENDENTS,
       group_rows, false},
      {"a group with rows", model::TABLE_GROUP, 2, false, base::STATUS_HAS_DEPENDENTS, {}, false},
      {"the session's own user", model::TABLE_USER, kRootId, true, kFail, {}, false},
      {"a row that is not there", model::TABLE_TS, 99, true, kFail, {}, false},
      {"another user", model::TABLE_USER, 4, true, 0, {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const int32_t request = config.Delete(c.kind, c.id, c.list);
    if (c.deleted) {
      std::optional<ClientMessage> announced = config.Next();
      ASSERT_TRUE(announced);
      std::optional<RowChangeMessage> change = ConfigurationClient::ParseChange(*announced);
      ASSERT_TRUE(change);
      EXPECT_EQ(change->type, model::kConfigRowDeleted);
      EXPECT_EQ(change->kind, c.kind);
      EXPECT_EQ(change->row_id, c.id);
    }
    // After a refused delete this is the first message to come. The connection has subscribed all
    // three kinds used here, so an announcement sent by mistake would turn up in place of the
    // reply.
    std::optional<ClientMessage> answer = config.Next();
    ASSERT_TRUE(answer);
    std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*answer);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, model::kConfigDeleteDone);
    EXPECT_EQ(reply->request_id, request);
    EXPECT_EQ(reply->result, c.result);
    EXPECT_EQ(reply->dependents, c.dependents);
    // Row 99 was missing from the start, so it is not found although its delete failed.
    EXPECT_EQ(table(c.kind).FindRow(c.id) == nullptr, c.deleted || c.id == 99);
  }
}

TEST_F(ConfigServiceTest, EditsNeedTheRightToConfigure) {
  auto root = LogIn("root");
  ConfigurationClient watcher(root.get());
  ConfigurationClient root_editor(root.get());
  auto client = LogIn("Клиент 1");
  ConfigurationClient config(client.get());
  for (uint8_t kind : {model::TABLE_TS, model::TABLE_USER}) ASSERT_TRUE(watcher.Subscribe(kind));
  // Both tables are kept whole, so that a refused edit which changed some other row or field would
  // be noticed too.
  const auto ts_before = Packed(table(model::TABLE_TS));
  const auto users_before = Packed(table(model::TABLE_USER));

  FieldValueList rights(*model::FindRecordType(model::TABLE_USER));
  // The 3 has bit 0 set, the one CanConfigure asks for.
  rights.SetValue(uint8_t{55}, int32_t{3});
  const FieldValueList ts_name = TextValue(model::TABLE_TS, model::FIELD_NAME, "Взлом");
  const FieldValueList user_name = TextValue(model::TABLE_USER, model::FIELD_NAME, "Гость");
  // Insert, update and delete on TS and again on USER, six requests by a user without the right.
  // The update of USER row 1 is on the session's own row: if it passed, a user could give itself
  // the right and then do the rest.
  const SentRequest kRequests[] = {
      {"insert a telesignal", [&] { return config.Insert(model::TABLE_TS, ts_name.values()); },
       model::kConfigInsertDone},
      {"rename a telesignal", [&] { return config.Update(model::TABLE_TS, 1, ts_name.values()); },
       model::kConfigUpdateDone},
      {"delete a telesignal", [&] { return config.Delete(model::TABLE_TS, 2, true); },
       model::kConfigDeleteDone},
      {"insert a user", [&] { return config.Insert(model::TABLE_USER, user_name.values()); },
       model::kConfigInsertDone},
      {"give itself rights", [&] { return config.Update(model::TABLE_USER, 1, rights.values()); },
       model::kConfigUpdateDone},
      {"delete another user", [&] { return config.Delete(model::TABLE_USER, 3, true); },
       model::kConfigDeleteDone},
  };
  ExpectReplies(config, kRequests, kDenied);
  EXPECT_EQ(Packed(table(model::TABLE_TS)), ts_before);
  EXPECT_EQ(Packed(table(model::TABLE_USER)), users_before);

  // The right counts as the USER table holds it at the request: once root
  // has given it, the same rename goes through. The watcher's first change
  // is root's.
  const int32_t grant = root_editor.Update(model::TABLE_USER, 1, rights.values());
  // The grant and the rename travel over different connections, so the order of sending alone does
  // not fix the order of arrival. Root's reply tells that the grant is in place before the other
  // client asks.
  ASSERT_EQ(root_editor.WaitReply(grant)->result, 0);
  const int32_t rename = config.Update(model::TABLE_TS, 1, ts_name.values());
  EXPECT_EQ(config.WaitReply(rename)->result, 0);
  // The watcher has subscribed both kinds. Had one of the six refused edits been broadcast, it
  // would be waiting here in front of the grant.
  std::optional<RowChangeMessage> first = watcher.NextChange();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, model::TABLE_USER);
  EXPECT_EQ(first->row_id, 1);
  std::optional<RowChangeMessage> second = watcher.NextChange();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, model::TABLE_TS);
}

TEST_F(ConfigServiceTest, RequestsOnTablesThatDoNotExistAreAnswered) {
  auto client = LogIn("root");
  ConfigurationClient config(client.get());
  const FieldValueList name = TextValue(model::TABLE_TS, model::FIELD_NAME, "x");
  // Root has the configure right, so these get past CanConfigure and fail in the database's call.
  // Unlike a subscribe to an unknown kind they carry a request id, and the failure comes back in
  // the reply type that belongs to the request.
  const SentRequest kRequests[] = {
      {"insert", [&] { return config.Insert(40, name.values()); }, model::kConfigInsertDone},
      {"update", [&] { return config.Update(0, 1, name.values()); }, model::kConfigUpdateDone},
      {"delete", [&] { return config.Delete(200, 1, true); }, model::kConfigDeleteDone},
  };
  ExpectReplies(config, kRequests, kFail);
}

// Password changes share the logins' throttle, by the peer's address: the
// wrong old passwords of every user from one address count together, a
// right one starts the address over, and a reply held back by the throttle
// keeps its place among the connection's replies.
TEST_F(ConfigServiceTest, PasswordChangesAreThrottledByAddressAndRepliedInOrder) {
  auto root_client = LogIn("root");
  auto operator_client = LogIn("Клиент 1");
  ConfigurationClient root(root_client.get());
  ConfigurationClient user(operator_client.get());
  ASSERT_TRUE(root.connected() && user.connected());
  // On the fake clock, which moves only here.
  test_support::FakeTicks ticks;
  const FieldValueList name = TextValue(model::TABLE_USER, model::FIELD_NAME, "Никто");
  struct Step {
    const char* what;
    ConfigurationClient* client;
    int32_t user_id;
    const char* old_password;
    StatusCode result;
    // Null for a step whose password is right: the loop below then neither waits for a line nor
    // moves the clock.
    const char* line;  // the throttle's line of a failure
    int64_t delay_ms;
  };
  // The delay grows with the failures in a row: 250 ms after one, 500 ms after two, though the two
  // came from different users. The right password in the third step clears the count, so the
  // fourth step reads 1 failure and 250 ms again, not 3.
  const Step kSteps[] = {
      {"root, wrong", &root, kRootId, "wrong", base::STATUS_BAD_USER_OR_PASSWORD,
       "1 failed password checks in a row from 127.0.0.1: answering in 250 ms", 250},
      {"another user from the address, wrong", &user, 1, "wrong",
       base::STATUS_BAD_USER_OR_PASSWORD,
       "2 failed password checks in a row from 127.0.0.1: answering in 500 ms", 500},
      {"root, right: the address starts over", &root, kRootId, "", 0, nullptr, 0},
      {"the other user, wrong again", &user, 1, "wrong", base::STATUS_BAD_USER_OR_PASSWORD,
       "1 failed password checks in a row from 127.0.0.1: answering in 250 ms", 250},
  };
  int failures = 0;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    ConfigurationClient& config = *step.client;
    // The new password is as empty as root's old one, so the step that succeeds leaves the
    // password as it was.
    const int32_t password = config.SetPassword(step.user_id, step.old_password, "");
    // Refused at once (no such row; no right to configure), and still
    // answered after the password.
    const StatusCode refusal = step.client == &root ? kFail : kDenied;
    // Takes the slot right behind the password's. Its answer is ready first and has to wait in the
    // queue for as long as the throttle holds the other.
    const int32_t update = config.Update(model::TABLE_USER, 999, name.values());
    if (step.line) {
      // Counter and log are both set back after a failing step, so the wait is for exactly one new
      // line. Without that, the fourth step's line would be counted together with the identical
      // one of the first.
      ++failures;
      ASSERT_TRUE(test_support::RunUntil(
          loop_, [&] { return log_.Count("failed password checks in a row") == failures; }));
      EXPECT_EQ(log_.Count(step.line), 1) << log_.Count("failed password checks");
      log_.Clear();
      failures = 0;
      // Stops one millisecond short, lets the loop run, then adds the last one. For 250 ms the
      // clock goes to 249 and then to 250, so the delay runs out on the second call.
      test_support::FakeTicks::Advance(step.delay_ms - 1);
      RunTurns(5);
      test_support::FakeTicks::Advance(1);
    }
    // Listed in the order sent and read with Next, so an update's reply that overtook the
    // password's would fail on the request id.
    for (const auto& [request, type, result] :
         {std::tuple{password, model::kConfigPasswordSet, step.result},
          std::tuple{update, model::kConfigUpdateDone, refusal}}) {
      std::optional<ClientMessage> message = config.Next();
      ASSERT_TRUE(message);
      std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*message);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->request_id, request);
      EXPECT_EQ(reply->type, type);
      EXPECT_EQ(reply->result, result);
    }
  }
}

// Two changes of one user's password in one write, the first with a wrong
// old password: the throttle holds its reply back while the second is
// checked and stored, and still the replies leave in the order asked.
TEST_F(ConfigServiceTest, TwoPasswordChangesInOneWriteAreRepliedInTheirOrder) {
  auto client = LogIn("Клиент 1");
  ConfigurationClient config(client.get());
  ASSERT_TRUE(config.connected());
  test_support::FakeTicks ticks;
  // Sent without a turn of the loop between: one write.
  const int32_t wrong = config.SetPassword(1, "wrong", "первый");
  // The requests take slots 0 and 1. The second is answered first and fills slot 1, but SendDue
  // stops at the empty front. When the 250 ms are over slot 0 is filled, and one pass sends both.
  const int32_t right = config.SetPassword(1, "", "второй");
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    return log_.Count("1 failed password checks in a row from 127.0.0.1: answering in 250 ms") == 1 &&
           database_->passwords().CheckPassword(1, "второй");
  }));
  // The second one is stored; its reply waits behind the first one's.
  RunTurns();
  EXPECT_EQ(client->Waiting(config.endpoint().local_id), 0u);
  test_support::FakeTicks::Advance(250);
  for (const auto& [request, result] : {std::pair{wrong, base::STATUS_BAD_USER_OR_PASSWORD},
                                        std::pair{right, StatusCode{0}}}) {
    std::optional<ClientMessage> message = config.Next();
    ASSERT_TRUE(message);
    std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*message);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->request_id, request);
    EXPECT_EQ(reply->type, model::kConfigPasswordSet);
    EXPECT_EQ(reply->result, result);
  }
}

TEST_F(ConfigServiceTest, UnreadableRequestsAreLoggedAndDropped) {
  auto client = LogIn("root");
  ConfigurationClient config(client.get());
  // The handler's id on the server's side. The client class normally addresses its requests
  // itself; here the messages are put together by hand.
  const int32_t handler = config.endpoint().remote_id;
  struct Case {
    base::Pickle message;  // the parameters that could be read
    std::vector<uint8_t> cut;  // the rest, cut short
    const char* line;
  };
  // In the update, {2, 2, 1, 'a', 3, 5, 'b'} announces two values: field 2 with one byte, which is
  // whole, and field 3 with five bytes, of which one follows. The line shows no values at all, not
  // even the whole one. In the delete only the kind byte is there, and pair(0, 0) shows that half
  // a pair is not kept either.
  const Case kCases[] = {
      // Update: the second field value is cut short.
      {Request(handler, model::kConfigUpdate, uint32_t{7}, uint8_t{1}, uint32_t{3}),
       {2, 2, 1, 'a', 3, 5, 'b'},
       "type=10 [Tuple3(7, pair(1, 3), vector<FieldValue>(0))]"},
      // Set password: the new password is cut short.
      {Request(handler, model::kConfigSetPassword, uint32_t{8}, uint32_t{1},
               std::string("тайна-старая")),
       {9, 0, 's', 'e'},
       "type=28 [Tuple4(8, 1, , )]"},
      {Request(handler, model::kConfigDelete, uint32_t{9}),
       {1},
       "type=11 [Tuple3(9, pair(0, 0), false)]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // The cut part goes in as raw bytes behind a message that is sound as far as it reaches,
    // because the usual writers put out whole parameters.
    std::vector<uint8_t> bytes(c.message.data(), c.message.data() + c.message.size());
    bytes.insert(bytes.end(), c.cut.begin(), c.cut.end());
    ASSERT_TRUE(client->SendBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
  // Served in order: once the snapshot is here, so are the lines.
  ASSERT_TRUE(config.Subscribe(model::TABLE_GROUP));
  for (const Case& c : kCases)
    EXPECT_EQ(main_log_.Count("routing_id=" + std::to_string(handler) + ", " + c.line), 1);
  // The old password of the second case arrived whole, yet it may not appear in the log: its place
  // in the Tuple4 line is blank.
  EXPECT_EQ(main_log_.Count("тайна"), 0);
  // No reply goes out for a request that cannot be read, and the snapshot was taken by Subscribe
  // above, so nothing may be waiting.
  EXPECT_EQ(client->Waiting(config.endpoint().local_id), 0u);
}

// Handlers driven directly, over connections that keep what is sent.
class CapturingConnection : public base::IpcConnection {
 public:
  // `fail` can be switched while handlers are connected. It turns both answers at once: no longer
  // connected, and a throw from Send.
  bool IsConnected() const override { return !fail; }
  int Send(const base::Pickle& message) override {
    if (fail) throw base::kResultFail;
    // The message is a reference that belongs to the sender, so id, type and bytes are copied to
    // be looked at after the call.
    ClientMessage sent_message;
    sent_message.routing_id = message.routing_id();
    sent_message.type = message.type();
    sent_message.bytes.assign(message.data(), message.data() + message.size());
    sent.push_back(std::move(sent_message));
    return 0;
  }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> types;
    for (const ClientMessage& m : sent) types.push_back(m.type);
    return types;
  }

  bool fail = false;
  std::vector<ClientMessage> sent;
};

// One user session's broadcaster and handlers, without a session.
struct DirectSession {
  DirectSession(ConfigurationDatabase* database, int32_t user, base::LogTarget* log)
      : user_id(user), broadcaster(database), host("StubHost", &connection, &routes, log) {}

  // Connects a handler by hand. The id from routes.Add is the one a test writes into its requests,
  // 0 for the first handler and 1 for the second, while client_id is the one the handler's own
  // messages carry. `host` owns the handler, so the returned pointer is good until a release or
  // the end of the session.
  ConfigSessionHandler* Connect(int32_t client_id) {
    auto handler = std::make_unique<ConfigSessionHandler>(&broadcaster, user_id);
    ConfigSessionHandler* raw = handler.get();
    raw->set_connection(&connection);
    raw->set_route_map(&routes);
    raw->set_local_id(routes.Add(raw));
    raw->set_remote_id(client_id);
    host.Add(std::move(handler));
    return raw;
  }

  // The order of the members matters. `host` gets pointers to `connection` and `routes`, and
  // members are destroyed in reverse: `host` goes first with its handlers, whose destructors still
  // call the broadcaster.
  int32_t user_id;
  CapturingConnection connection;
  base::RouteMap routes;
  ConfigChangeBroadcaster broadcaster;
  base::StubHost host;
};

TEST_F(ConfigServiceTest, AConnectionReleasedWhileItsInsertIsPendingGetsNoReply) {
  DirectSession session(database_.get(), kRootId, &log_);
  ConfigSessionHandler* leaving = session.Connect(100);
  ConfigSessionHandler* staying = session.Connect(200);
  staying->OnMessageReceived(Request(1, model::kConfigSubscribe, uint8_t{model::TABLE_TS}));
  leaving->OnMessageReceived(Request(0, model::kConfigSubscribe, uint8_t{model::TABLE_TS}));
  // Drops the two snapshots, so that the messages checked below start at index 0. Both handlers
  // send through this one connection, and only the routing id, 100 or 200, tells them apart.
  session.connection.sent.clear();

  const FieldValueList name = TextValue(model::TABLE_TS, model::FIELD_NAME, "Новый");
  leaving->OnMessageReceived(
      Request(0, model::kConfigInsert, int32_t{5}, uint8_t{model::TABLE_TS},
              model::WireFieldValues{{name.values().begin(), name.values().end()}}));
  // No turn of the loop has run since the insert, so the handler is deleted while the database
  // still has its request. Its destructor has to cancel the callback, which holds a pointer to it.
  leaving->OnMessageReceived(Request(0, base::kReleaseMessageType));
  RunTurns();

  // Cancelling takes away the reply, not the insert: the row is stored as the eleventh after the
  // ten that were there.
  EXPECT_NE(table(model::TABLE_TS).FindRow(11), nullptr);
  // The release went out at once; the row, once stored, only to the
  // connection that stayed, and no reply.
  ASSERT_EQ(session.connection.Types(),
            (std::vector<uint8_t>{base::kReleaseMessageType, model::kConfigRowChanged}));
  EXPECT_EQ(session.connection.sent[0].routing_id, 100);
  EXPECT_EQ(session.connection.sent[1].routing_id, 200);
  EXPECT_EQ(session.host.size(), 1u);
}

TEST_F(ConfigServiceTest, ASessionThatCannotBeToldDoesNotKeepTheOthersFromHearing) {
  // Each of the two sessions fails in one round, so the failing one is connected first in one
  // round and second in the other. A broadcast that stopped at the first failure could pass one
  // round but not both.
  for (int failing = 0; failing < 2; ++failing) {
    SCOPED_TRACE(failing);
    test_support::LogRecorder log;
    DirectSession sessions[2] = {{database_.get(), kRootId, &log}, {database_.get(), 1, &log}};
    for (DirectSession& session : sessions)
      session.Connect(7)->OnMessageReceived(
          Request(0, model::kConfigSubscribe, uint8_t{model::TABLE_TS}));
    sessions[failing].connection.fail = true;
    // The snapshot from the subscribe is already there, so the test looks for one message more
    // than before.
    const size_t sent_before = sessions[1 - failing].connection.sent.size();

    // The change comes from neither session. `waiter` and `result` live outside the call because
    // the completion comes in a later turn of the loop.
    model::PendingRequestRegistry waiter;
    std::optional<StatusCode> result;
    const FieldValueList name = TextValue(model::TABLE_TS, model::FIELD_NAME, "Имя " + std::to_string(failing));
    database_->UpdateRow(&waiter, model::TABLE_TS, 4, name.values(),
                         [&](int32_t, StatusCode r) { result = r; });
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return result.has_value(); }));
    EXPECT_EQ(*result, 0);
    ASSERT_EQ(sessions[1 - failing].connection.sent.size(), sent_before + 1);
    EXPECT_EQ(sessions[1 - failing].connection.sent.back().type, model::kConfigRowChanged);
    EXPECT_EQ(log.Count("[StubHost] Cannot send message 1 - "), 1);
  }
}

TEST_F(ConfigServiceTest, ValuesNoRowMayHoldAreRefusedAndAudited) {
  auto owned = std::make_unique<test_support::LogRecorder>();
  // The database takes over the recorder below; this pointer stays to read it.
  test_support::LogRecorder* audit = owned.get();
  database_->audit().SetTarget(std::move(owned));
  DirectSession session(database_.get(), kRootId, &log_);
  ConfigSessionHandler* handler = session.Connect(7);
  ASSERT_TRUE(
      handler->OnMessageReceived(Request(0, model::kConfigSubscribe, uint8_t{model::TABLE_TS})));

  FieldValueList zero_in_text(*model::FindRecordType(model::TABLE_TS));
  // The length is given because the text has a zero byte inside: 'I', 'n', zero, space and '1'
  // make 5 bytes, while a plain C string would end after 2.
  zero_in_text.Set(model::FIELD_NAME, "In\0 1", 5);
  FieldValueList key(*model::FindRecordType(model::TABLE_TS));
  key.SetValue(model::FIELD_ID, int32_t{50});
  FieldValueList no_group(*model::FindRecordType(model::TABLE_TS));
  // The fixture has two groups, so 99 names none.
  no_group.SetValue(model::FIELD_PARENT, int32_t{99});
  struct Case {
    const char* what;
    uint8_t type;  // insert or update of TS row 1
    const FieldValueList* values;
    const char* audited;
  };
  // An insert is audited as row 0, because no id had been given out when it was refused; an update
  // names the row it was meant for.
  const Case kCases[] = {
      {"insert of a text with a zero byte", model::kConfigInsert, &zero_in_text,
       "insert of TS row 0"},
      {"update of a text with a zero byte", model::kConfigUpdate, &zero_in_text,
       "update of TS row 1"},
      {"update of the key field", model::kConfigUpdate, &key, "update of TS row 1"},
      {"insert below no group", model::kConfigInsert, &no_group, "insert of TS row 0"},
      {"update below no group", model::kConfigUpdate, &no_group, "update of TS row 1"},
  };
  int32_t request = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto rows = Packed(table(model::TABLE_TS));
    session.connection.sent.clear();
    audit->Clear();
    const model::WireFieldValues values{{c.values->values().begin(), c.values->values().end()}};
    // A new id for each case, so a late reply to an earlier request could not pass for this one.
    ++request;
    handler->OnMessageReceived(
        c.type == model::kConfigInsert
            ? Request(0, model::kConfigInsert, request, uint8_t{model::TABLE_TS}, values)
            : Request(0, model::kConfigUpdate, request, uint8_t{model::TABLE_TS}, int32_t{1},
                      values));
    RunTurns();
    // The reply alone: no row changed for anybody to hear of.
    ASSERT_EQ(session.connection.sent.size(), 1u);
    std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(session.connection.sent[0]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->request_id, request);
    EXPECT_EQ(reply->result, base::kResultInvalidArg);
    EXPECT_EQ(reply->new_id, 0);
    EXPECT_EQ(Packed(table(model::TABLE_TS)), rows);
    EXPECT_EQ(audit->Count(std::string("Configuration ") + c.audited +
                           " by user \"root\" (id 11): refused 0x80070057"),
              1);
  }
  // Without the zero byte the text goes in whole.
  FieldValueList text = TextValue(model::TABLE_TS, model::FIELD_NAME, "In 1");
  session.connection.sent.clear();
  handler->OnMessageReceived(
      Request(0, model::kConfigUpdate, int32_t{99}, uint8_t{model::TABLE_TS}, int32_t{1},
              model::WireFieldValues{{text.values().begin(), text.values().end()}}));
  // The change, then the reply.
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] { return session.connection.sent.size() == 2; }));
  // Read from the table, to show that the same request with a text the rules allow does change the
  // row the refused ones left alone.
  EXPECT_EQ(table(model::TABLE_TS).Find<model::TsRecord>(1)->tag.name.Get(), "In 1");
  EXPECT_EQ(audit->Count("Configuration update of TS row 1 by user \"root\" (id 11): done"), 1);
}

// A session takes its own right to configure away and edits in the same
// pass: the edit is checked against the rights the demotion leaves. When
// the file refuses the demotion, the edit is refused with it, by the file:
// the rights it was refused for never were.
TEST_F(ConfigServiceTest, AnEditOnTopOfADemotionTheFileRefusesIsRefusedByTheFile) {
  DirectSession session(database_.get(), kRootId, &log_);
  ConfigSessionHandler* handler = session.Connect(3);
  // Takes the table out of the file behind the database's back. The rows in memory stay, so the
  // demotion is accepted as a request and fails only when it is written.
  ASSERT_EQ(test_support::RunSqliteTool(folder_ + "/configuration.gb", "DROP TABLE \"USER\""), "");
  const auto ts_before = Packed(table(model::TABLE_TS));

  FieldValueList rights(*model::FindRecordType(model::TABLE_USER));
  // Without kRightConfigure: root would keep the control right alone.
  rights.SetValue(model::FIELD_RIGHTS, kRightControl);
  const FieldValueList name = TextValue(model::TABLE_TS, model::FIELD_NAME, "После");
  handler->OnMessageReceived(Request(
      0, model::kConfigUpdate, int32_t{1}, uint8_t{model::TABLE_USER}, kRootId,
      model::WireFieldValues{{rights.values().begin(), rights.values().end()}}));
  // Sent before the loop turns, so the demotion is still pending. PendingRights already leaves out
  // the configure right, and Insert goes to Refuse with kDenied. That refusal waits for the
  // outcome of the demotion's batch; the file turns the batch down, and the callback gets kFail in
  // place of kDenied.
  handler->OnMessageReceived(
      Request(0, model::kConfigInsert, int32_t{2}, uint8_t{model::TABLE_TS},
              model::WireFieldValues{{name.values().begin(), name.values().end()}}));
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return session.connection.sent.size() == 2; },
                                     10000));
  for (int32_t request : {1, 2}) {
    SCOPED_TRACE(request);
    // Replies leave in the order asked, so request 1 is at index 0 and request 2 at index 1.
    std::optional<ConfigReply> reply =
        ConfigurationClient::ParseReply(session.connection.sent[static_cast<size_t>(request - 1)]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->request_id, request);
    EXPECT_EQ(reply->result, kFail);
  }
  // The tables take a change only once it is in the file, so root still has both rights.
  EXPECT_EQ(table(model::TABLE_USER).Find<model::UserRecord>(kRootId)->rights,
            kRightConfigure | kRightControl);
  EXPECT_EQ(Packed(table(model::TABLE_TS)), ts_before);
}

// A database whose edit requests fail before they are taken.
class FailingDatabase : public ConfigurationDatabase {
 public:
  using ConfigurationDatabase::ConfigurationDatabase;
  using ConfigurationDatabase::DeleteRows;
  using ConfigurationDatabase::InsertRows;
  using ConfigurationDatabase::UpdateRow;
  // The overrides throw a std::runtime_error, a StatusCode and a std::logic_error, which covers
  // both branches of Submit. The using lines above keep the inherited overloads of these names
  // visible, which a declaration here would otherwise hide.
  int32_t InsertRows(model::SubscriptionTarget*, const RequestCaller&, model::TableKind,
                     std::span<const base::FieldValue>, InsertCallback) override {
    throw std::runtime_error("disk gone");
  }
  int32_t UpdateRow(model::SubscriptionTarget*, const RequestCaller&, model::TableKind, int32_t,
                    std::span<const base::FieldValue>, ResultCallback) override {
    throw base::STATUS_OBJECT_NOT_FOUND;
  }
  int32_t DeleteRows(model::SubscriptionTarget*, const RequestCaller&, model::TableKind, int32_t,
                     bool, DeleteCallback) override {
    throw std::logic_error("broken");
  }
};

TEST_F(ConfigServiceTest, ARequestThatFailsBeforeTheDatabaseTakesItIsAnswered) {
  test_support::LogRecorder log;
  FailingDatabase failing(folder_ + "/unused", &log);
  // The handler looks up the rights in this database, so it needs a user row with the configure
  // right. Without it the edits would be refused by CanConfigure and the overrides would not be
  // called.
  model::UserRecord root{};
  root.id = kRootId;
  root.rights = kRightConfigure;
  failing.schema().GetTable(model::TABLE_USER).InsertRow(&root);
  DirectSession session(&failing, kRootId, &log);
  ConfigSessionHandler* handler = session.Connect(3);

  const FieldValueList name = TextValue(model::TABLE_TS, model::FIELD_NAME, "x");
  const model::WireFieldValues values{{name.values().begin(), name.values().end()}};
  handler->OnMessageReceived(Request(0, model::kConfigInsert, int32_t{1}, uint8_t{1}, values));
  handler->OnMessageReceived(
      Request(0, model::kConfigUpdate, int32_t{2}, uint8_t{1}, int32_t{1}, values));
  handler->OnMessageReceived(
      Request(0, model::kConfigDelete, int32_t{3}, uint8_t{1}, int32_t{1}, uint8_t{1}));

  struct Expected {
    uint8_t type;
    int32_t request;
    StatusCode result;
  };
  // The thrown StatusCode reaches the client unchanged in the second reply; the other two
  // exceptions have no code to pass on and come out as kFail.
  const Expected kReplies[] = {
      {model::kConfigInsertDone, 1, kFail},
      {model::kConfigUpdateDone, 2, base::STATUS_OBJECT_NOT_FOUND},
      {model::kConfigDeleteDone, 3, kFail},
  };
  RunTurns();
  ASSERT_EQ(session.connection.sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(session.connection.sent[i]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, kReplies[i].type);
    EXPECT_EQ(reply->request_id, kReplies[i].request);
    EXPECT_EQ(reply->result, kReplies[i].result);
  }
  // The exception's text goes to the log and not to the client, whose reply has no room for it
  // beside the code.
  EXPECT_EQ(log.Count("[StubHost] error on message processing - disk gone"), 1);
  EXPECT_EQ(log.Count("[StubHost] error on message processing - broken"), 1);
}

}  // namespace
}  // namespace server::test
