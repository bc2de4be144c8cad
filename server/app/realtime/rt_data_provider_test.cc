/*
 * Drives a real-time server over an in-memory history and a command-recording device, and checks
 * what item opens, manual values, control commands and locks give back. Most tests bring the
 * server to readiness, set up rows, call the provider, then turn the loop until the subscriber or
 * callback hears the result; refusals are caught as thrown codes or texts. Holding the history's
 * answers lets a test step in while a value is being stored. Rows, events and stores are shared by
 * the cases within a test, so each case uses its own row or compares with counts taken before it.
 */
#include "server/app/realtime/rt_data_provider.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/item.h"
#include "common/model/mirror_item.h"
#include "common/model/quality_item.h"
#include "gtest/gtest.h"
#include "server/app/realtime/realtime_test_support.h"
#include "server/app/realtime/timed_data_session.h"
#include "server/app/tags/statistics_sampler.h"
#include "server/app/tags/tag_item.h"
#include "testing/sqlite_tool.h"

namespace server::test {
namespace {

using model::TABLE_GROUP;
using model::TABLE_IEC_DEV;
using model::TABLE_TIT;
using model::TABLE_TS;
// What Lock throws when the row already has the wanted state. It is no failure code, yet it
// differs from the 0 with which a finished write completes.
constexpr base::StatusCode kSFalse = 1;

// What a call threw: a result code, or the text of a standard exception.
struct Thrown {
  // Empty when a text was thrown or nothing at all, so comparing it with an expected code also
  // fails for a call that returned normally.
  std::optional<base::StatusCode> code;
  std::string text;
};
// Runs the call and turns its outcome into a value that can be compared. Result codes are thrown
// as plain StatusCode values, not as exception objects, so they need a handler of their own; an
// exception of any other type passes through and fails the test.
template <class Fn>
Thrown Catch(Fn&& fn) {
  try {
    fn();
  } catch (base::StatusCode code) {
    return {code, ""};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
  // A text of its own for a call that did not throw: an expectation of an empty text, as the lock
  // refusals have, then fails instead of passing unnoticed.
  return {std::nullopt, "(nothing)"};
}

// Adds to the server fixture the lookups these tests share. They read the whole record of the test
// so far, so a case that reuses a row must allow for what earlier cases left there.
class RtDataProviderTest : public RealTimeTest {
 protected:
  // The events the Event Server got about a row, with their messages.
  std::vector<model::EventRecord> EventsOf(model::TableKind kind, int32_t id) {
    // Copies in recorded order, so back() is the row's latest event and the result stays valid
    // while the loop adds more.
    std::vector<model::EventRecord> found;
    for (const model::EventRecord& event : history_.events)
      if (event.item == model::RowRef{kind, id}) found.push_back(event);
    return found;
  }
  static std::string Text(const model::EventRecord& event) {
    return base::WideToNarrow(event.message);
  }
  // Compares the value exactly and ignores its time, so it says something about one case only if
  // no earlier case of the test wrote the same value to the same row.
  bool Archived(model::TableKind kind, int32_t id, double value) {
    for (const MemoryHistory::ValueWrite& write : history_.value_writes)
      if (write.kind == kind && write.id == static_cast<uint32_t>(id) && write.value.value == value)
        return true;
    return false;
  }
  // The device of IEC_DEV row 1, the one the control items of the successful commands name. It
  // notes the requests it gets and lets the test end them.
  CommandDevice* Device() { return scanner_->Find({TABLE_IEC_DEV, 1}); }
};

// ---------------------------------------------------------------------------
// Manual values.

struct ManualCase {
  const char* name;
  model::TableKind kind;
  int32_t id;
  std::optional<uint8_t> locked_before;  // LOCKED set first; none: no row
  // 0x2 asks for a manual value, and 0x4 on top of it for the lock: 0x6 is both.
  uint32_t flags;
  double value;
  bool locks;                  // "Item ...: lock" logged
  const char* message_suffix;  // of the value's event; null: no event
  base::StatusCode status;
};

// Both rows without a tag are refused, but with different codes: 0x2 on TS.99 ends with
// kResultInvalidArg, while 0x6 on TS.98 ends with kResultFail, the code Lock has for a missing
// row. These refusals arrive as completions, not as exceptions from Control.
const ManualCase kManualCases[] = {
    {"lock first on an unlocked TIT", TABLE_TIT, 3, 0, 0x6, 42, true, "Ручной ввод; Блокировка", 0},
    {"lock first on a locked TIT: S_FALSE, value at once", TABLE_TIT, 4, 1, 0x6, 43, false,
     "Ручной ввод; Блокировка", 0},
    {"without lock on an unlocked TS", TABLE_TS, 1, 0, 0x2, 1, false,
     "Изменение состояния; Ручной ввод; Блокировка снята", 0},
    {"LOCKED 255 counts as unlocked", TABLE_TS, 2, 255, 0x6, 1, true,
     "Изменение состояния; Ручной ввод; Блокировка", 0},
    {"a row without tag", TABLE_TS, 99, std::nullopt, 0x2, 1, false, nullptr,
     base::kResultInvalidArg},
    {"lock first on a missing row", TABLE_TS, 98, std::nullopt, 0x6, 1, false, nullptr,
     base::kResultFail},
};

TEST_F(RtDataProviderTest, ManualValuesLockWhenAskedAndAreJournalledInTheUsersName) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  constexpr int32_t kUser = 7;
  for (const ManualCase& c : kManualCases) {
    SCOPED_TRACE(c.name);
    // Skipped for the missing rows, which have no field to set.
    if (c.locked_before) SetField(c.kind, c.id, model::FIELD_LOCKED, *c.locked_before);
    // Emptied after the setup so that the count of lock lines below covers this case's write
    // alone.
    log_.Clear();
    const size_t events_before = EventsOf(c.kind, c.id).size();
    OutcomeRecorder subscriber;

    const auto key = provider().Control(&subscriber, c.kind, c.id, c.value, kUser, c.flags);

    // Nothing before the loop runs the task.
    EXPECT_EQ(key.publisher, &provider());
    EXPECT_TRUE(subscriber.completed.empty());
    EXPECT_EQ(provider().pending_write_count(), 1u);
    // The task, the store and, where asked for, the lock all need turns of the loop, so the wait
    // is for the completion and not for a fixed number of turns.
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !subscriber.completed.empty(); }));
    ASSERT_EQ(subscriber.completed.size(), 1u);
    EXPECT_EQ(subscriber.completed[0].id, key.id);
    EXPECT_EQ(subscriber.completed[0].status, c.status);
    EXPECT_EQ(provider().pending_write_count(), 0u);
    // A TIT already locked asks for the lock with 0x6 as well but must log none. An unlock line
    // would not be counted, since ": unlock" does not contain ": lock".
    EXPECT_EQ(log_.Count(": lock"), c.locks ? 1 : 0);

    const std::vector<model::EventRecord> events = EventsOf(c.kind, c.id);
    // A refused value must leave no event, and the case ends here because the checks below need a
    // row and its tag.
    if (!c.message_suffix) {
      EXPECT_EQ(events.size(), events_before);
      continue;
    }
    if (c.locks) {
      const std::string name = Row(c.kind, c.id).name.Get();
      EXPECT_TRUE(log_.Has("[MetrixData] Item " + name + ": lock"));
      EXPECT_EQ(Row(c.kind, c.id).locked, 1);
    }
    // The value: manual and sporadic, archived, and journalled after the
    // lock in the name of the user who entered it.
    tags::Tag* tag = GetTag(c.kind, c.id);
    EXPECT_EQ(tag->current().value, c.value);
    // The limit bits are masked out, so the comparison covers the remaining quality bits: exactly
    // manual and sporadic, nothing else.
    EXPECT_EQ(tag->current().qualifier & ~model::QUALITY_LIMIT_MASK, 0x402u);
    EXPECT_TRUE(Archived(c.kind, c.id, c.value));
    ASSERT_GT(events.size(), events_before);
    // The last event is the value's own, because a lock is written before the value takes effect.
    const model::EventRecord& event = events.back();
    EXPECT_TRUE(Text(event).ends_with(c.message_suffix)) << Text(event);
    EXPECT_EQ(event.user_id, kUser);
    EXPECT_EQ(event.value, c.value);
  }
}

// TS.8 changes only because TS.7 does. The user's name must not spread along the link: the event
// of TS.7 carries user 7, the one of TS.8 carries 0.
TEST_F(RtDataProviderTest, OnlyTheManualValuesOwnEventsAreInTheUsersName) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  // TS.8 follows TS.7 through an item link to TS.7's TagItem.
  SetText(TABLE_TS, 8, model::FIELD_C1_ITEM, "TS.7");
  OutcomeRecorder subscriber;
  provider().Control(&subscriber, TABLE_TS, 7, 1, 7, 0x2);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !subscriber.completed.empty(); }));
  EXPECT_EQ(subscriber.completed[0].status, 0);

  ASSERT_FALSE(EventsOf(TABLE_TS, 7).empty());
  EXPECT_EQ(EventsOf(TABLE_TS, 7).back().user_id, 7);
  // Read without further loop turns: by the time the write on TS.7 completes, the linked tag must
  // already have followed.
  EXPECT_EQ(GetTag(TABLE_TS, 8)->current().value, 1);
  ASSERT_FALSE(EventsOf(TABLE_TS, 8).empty());
  EXPECT_TRUE(Text(EventsOf(TABLE_TS, 8).back()).starts_with("Изменение состояния"));
  EXPECT_EQ(EventsOf(TABLE_TS, 8).back().user_id, 0);
}

// A write withdrawn before its task ran does nothing. A manual value
// withdrawn while its value is being stored is carried to its end untold:
// with its lock and in force once both are stored, or with nothing changed
// once the value is refused.
TEST_F(RtDataProviderTest, AWriteWithdrawnBeforeItsTaskRanDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  struct Case {
    const char* what;
    int32_t ts;
    uint32_t flags;
    std::optional<bool> stored;  // withdrawn while being stored, then answered so; none: at once
    // Whether the value must end up shown, archived and locked although its subscriber is gone.
    bool in_force;
  };
  // The first two cases are withdrawn before the loop turns, so their flags make no difference.
  // The last two differ only in the history's answer: stored gives value 1 and LOCKED 1, refused
  // leaves no value and LOCKED 0.
  const Case kCases[] = {
      {"before its task ran", 6, 0x2, std::nullopt, false},
      {"before its task ran, with the lock", 7, 0x6, std::nullopt, false},
      {"while being stored, with the lock", 8, 0x6, true, true},
      {"while being stored, refused", 9, 0x6, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetField(TABLE_TS, c.ts, model::FIELD_LOCKED, uint8_t{0});
    const size_t writes_before = history_.value_writes.size();
    const size_t stores_before = history_.stores.size();
    // Holding is needed only where the withdrawal must fall between the request to store and its
    // answer; otherwise the store could be finished before the subscriber leaves.
    history_.hold_stores = c.stored.has_value();
    OutcomeRecorder subscriber;
    const auto key = provider().Control(&subscriber, TABLE_TS, c.ts, 1, 5, c.flags);
    // Turns the loop until the history has the request. Withdrawn any earlier, the write would be
    // cancelled and not carried on.
    if (c.stored) {
      ASSERT_TRUE(test_support::RunUntil(
          loop_, [&] { return history_.stores.size() > stores_before; }));
    }

    subscriber.UnsubscribeAll();
    EXPECT_EQ(subscriber.removed, std::vector<uint32_t>{key.id});
    // Withdrawal takes the write out of the count at once, even when the value is still being
    // stored and will be carried to its end.
    EXPECT_EQ(provider().pending_write_count(), 0u);
    // The answer comes after the subscriber has gone, so the provider must finish the write
    // without an operation to complete.
    if (c.stored) history_.AnswerStores(*c.stored);
    if (c.in_force) {
      ASSERT_TRUE(test_support::RunUntil(
          loop_, [&] { return history_.value_writes.size() > writes_before; }));
    }
    // Nothing signals that something did not happen, so the loop gets extra turns in which a wrong
    // completion, lock or write would show.
    test_support::RunTurns(loop_, 20);
    EXPECT_TRUE(subscriber.completed.empty());
    EXPECT_EQ(Row(TABLE_TS, c.ts).locked, c.in_force ? 1 : 0);
    const double shown = GetTag(TABLE_TS, c.ts)->current().value;
    // The rows of this test get no other value, so a cancelled or refused write leaves the tag
    // with no value at all, which is stricter than merely not being 1.
    EXPECT_TRUE(c.in_force ? shown == 1 : model::IsNoValue(shown)) << shown;
    EXPECT_EQ(history_.value_writes.size(), writes_before + (c.in_force ? 1 : 0));
  }
  history_.hold_stores = false;
}

// A manual value with the lock that the history does not store, or whose
// lock the configuration does not (the file refuses it), changes nothing:
// not applied, the row not locked, a value stored taken back, and the
// refusal is the answer.
TEST_F(RtDataProviderTest, ARefusedManualValueChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  struct Case {
    const char* what;
    int32_t tit;
    bool value_stored;
  };
  // The order matters: the second case drops the table behind the TIT rows and nothing restores
  // it, and the count of values taken back runs on from the first case.
  const Case kCases[] = {{"the value refused", 3, false}, {"the lock refused", 4, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // With its table gone the file refuses the lock, while the history still accepts the value.
    // This reaches the path where a value already stored has to be undone.
    if (c.value_stored) {
      ASSERT_EQ(test_support::RunSqliteTool(folder_ + "/configuration.gb", "DROP TABLE \"TIT\""),
                "");
    }
    const size_t events_before = EventsOf(TABLE_TIT, c.tit).size();
    // Cleared so that the wait below sees this case's request and stores[0] is its value.
    history_.stores.clear();
    history_.hold_stores = true;
    OutcomeRecorder subscriber;
    provider().Control(&subscriber, TABLE_TIT, c.tit, 42, 5, 0x6);
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !history_.stores.empty(); }));
    history_.AnswerStores(c.value_stored);
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !subscriber.completed.empty(); }));
    // Both cases give the same code by different ways: the history's refusal is reported as
    // kResultFail, the configuration's refusal passes on the lock's own code.
    EXPECT_EQ(subscriber.completed[0].status, base::kResultFail);
    EXPECT_EQ(Row(TABLE_TIT, c.tit).locked, 0);
    EXPECT_NE(GetTag(TABLE_TIT, c.tit)->current().value, 42);
    EXPECT_FALSE(Archived(TABLE_TIT, c.tit, 42));
    EXPECT_EQ(EventsOf(TABLE_TIT, c.tit).size(), events_before);
    // The list is not cleared between the cases: 0 after the refused value, which there was no
    // need to undo, then 1 after the refused lock.
    ASSERT_EQ(history_.taken_back.size(), c.value_stored ? 1u : 0u);
    if (c.value_stored) {
      EXPECT_EQ(history_.taken_back[0].kind, TABLE_TIT);
      EXPECT_EQ(history_.taken_back[0].id, static_cast<uint32_t>(c.tit));
      EXPECT_EQ(history_.taken_back[0].value.value, 42);
      // The value taken back must carry the time it was stored with, or the history could not tell
      // which record to remove.
      EXPECT_EQ(history_.taken_back[0].value.time, history_.stores[0].value.time);
    }
  }
  history_.hold_stores = false;
}

// A field value that comes while a manual value is being stored and locked
// is newer than the manual value: the manual value answered as done is
// still the one shown, with its quality, and locked. Refused, it leaves the
// tag to its field.
TEST_F(RtDataProviderTest, AFieldValueDuringAManualValuesCommitsDoesNotReplaceIt) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  struct Case {
    const char* what;
    int32_t tit;
    uint32_t flags;
    bool stored;
  };
  // Three endings for a tag held during the store: shown and locked, shown but open to the next
  // field value, and refused.
  const Case kCases[] = {{"with the lock", 5, 0x6, true},
                         {"without the lock", 6, 0x2, true},
                         {"refused", 7, 0x6, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    tags::Tag* tag = GetTag(TABLE_TIT, c.tit);
    history_.stores.clear();
    history_.hold_stores = true;
    OutcomeRecorder subscriber;
    provider().Control(&subscriber, TABLE_TIT, c.tit, 42, 5, c.flags);
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !history_.stores.empty(); }));
    // The field, newer than the manual value.
    const base::FileTime field_time = history_.stores[0].value.time + 1;
    // Arrives while the tag is held. If it were taken, the older manual value could not replace
    // it, and with 0x6 the tag would be locked on 17 instead of 42.
    tag->ProcessValue(model::TVQ{17, 0, field_time, 0}, 0);
    history_.AnswerStores(c.stored);
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !subscriber.completed.empty(); }));
    EXPECT_EQ(subscriber.completed[0].status, c.stored ? 0 : base::kResultFail);
    // Locked only if the value was stored and 0x4 was set, which of the three cases is TIT.5
    // alone.
    EXPECT_EQ(Row(TABLE_TIT, c.tit).locked, c.stored && (c.flags & 0x4) ? 1 : 0);
    if (c.stored) {
      EXPECT_EQ(tag->current().value, 42);
      EXPECT_EQ(tag->current().qualifier & ~model::QUALITY_LIMIT_MASK, 0x402u);
      // The shown time is the one the value had when it was handed to the history, not the time of
      // the completion, so tag and history agree.
      EXPECT_EQ(tag->current().time, history_.stores[0].value.time);
    } else {
      EXPECT_NE(tag->current().value, 42);
    }
    // Unless locked, the field's next value comes through.
    tag->ProcessValue(model::TVQ{18, 0, field_time + 1, 0}, 0);
    // Value 18 is one step newer again. TIT.5 is locked and keeps 42; TIT.6 was not locked and
    // TIT.7 was refused, so both must leave 42 behind. This also shows that the hold has ended.
    EXPECT_EQ(tag->current().value == 42, (c.flags & 0x4) && c.stored);
  }
  history_.hold_stores = false;
}

// The loop is not turned between Control and the end of the server, so the write is surely still
// waiting.
TEST_F(RtDataProviderTest, WritesStillWaitingWhenTheServerGoesEndAborted) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  OutcomeRecorder subscriber;
  provider().Control(&subscriber, TABLE_TS, 1, 1, 5, 0x6);
  // Destroys the provider while the subscriber still lives. The abort must arrive during the
  // destruction itself, since no loop turn comes before the check.
  server_.reset();
  ASSERT_EQ(subscriber.completed.size(), 1u);
  EXPECT_EQ(subscriber.completed[0].status, base::kResultAbort);
  test_support::RunTurns(loop_, 20);  // the queued task finds nothing to do
  EXPECT_EQ(subscriber.completed.size(), 1u);
}

// ---------------------------------------------------------------------------
// Control commands.

struct RefusedCommand {
  const char* name;
  model::TableKind kind;
  int32_t id;
  // Written to the row before the command, as the text of its CONTROL_ITEM.
  const char* control_item;  // null: left as it is
  uint32_t flags;
  base::StatusCode code;
};

// The cases stop at successive points: no tag for the row, no control item, a control item that is
// no device path, and a proper path whose device does not exist. Each has its own code, except
// that a command and a select without control item are denied alike.
const RefusedCommand kRefusedCommands[] = {
    {"a TS without CONTROL_ITEM", TABLE_TS, 1, nullptr, 0, base::kResultAccessDenied},
    {"a TS select without CONTROL_ITEM", TABLE_TS, 1, nullptr, 0x1, base::kResultAccessDenied},
    {"a row without tag", TABLE_TS, 99, nullptr, 0, base::STATUS_DRIVER_NOT_FOUND},
    {"a kind that is no tag", TABLE_GROUP, 1, nullptr, 0, base::kResultFail},
    {"a CONTROL_ITEM that is no device item", TABLE_TS, 3, "TS.1", 0,
     base::STATUS_OBJECT_NOT_FOUND},
    {"a device row without device", TABLE_TS, 4, "{IEC_DEV.99!5}", 0, base::STATUS_DEVICE_ERROR},
};

TEST_F(RtDataProviderTest, CommandsThatCannotBeIssuedThrowTheirResultCode) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  for (const RefusedCommand& c : kRefusedCommands) {
    SCOPED_TRACE(c.name);
    if (c.control_item) SetText(c.kind, c.id, model::FIELD_CONTROL_ITEM, c.control_item);
    OutcomeRecorder subscriber;
    const Thrown thrown =
        Catch([&] { provider().Control(&subscriber, c.kind, c.id, 1, 5, c.flags); });
    EXPECT_EQ(thrown.code, c.code) << thrown.text;
    // Control throws instead of returning a key, so an operation left behind could be neither
    // completed nor withdrawn by the caller.
    EXPECT_EQ(provider().subscription_count(), 0u);
  }
  // None of the refused commands may reach the existing device, nor leave the tracker waiting for
  // an end that will not come.
  EXPECT_TRUE(Device()->requests.empty());
  EXPECT_EQ(provider().control_tracker()->tracked_count(), 0u);
}

TEST_F(RtDataProviderTest, ATitSelectSucceedsWithoutTouchingADevice) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  // The path that makes a TS command fail with STATUS_DEVICE_ERROR. The select still succeeds,
  // which shows that the device is not even looked up.
  SetText(TABLE_TIT, 5, model::FIELD_CONTROL_ITEM, "{IEC_DEV.99!5}");
  OutcomeRecorder subscriber;
  const auto key = provider().Control(&subscriber, TABLE_TIT, 5, 3, 5, 0x1);
  EXPECT_EQ(key.publisher, &provider());
  EXPECT_TRUE(subscriber.completed.empty());
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !subscriber.completed.empty(); }));
  EXPECT_EQ(subscriber.completed[0].status, 0);
  EXPECT_TRUE(Device()->requests.empty());
  EXPECT_TRUE(EventsOf(TABLE_TIT, 5).empty());
}

TEST_F(RtDataProviderTest, CommandsGoToTheDeviceAndAreJournalledUntilTheyEnd) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  SetText(TABLE_TS, 5, model::FIELD_CONTROL_ITEM, "{IEC_DEV.1!5}");
  SetText(TABLE_TIT, 5, model::FIELD_CONTROL_ITEM, "{IEC_DEV.1!105}");
  CommandDevice* device = Device();
  ASSERT_NE(device, nullptr);
  OutcomeRecorder subscriber;
  // Returns the row's event texts in order and checks on the way that each event names user 9, who
  // issues every command here, and has the change mask 0x80.
  auto messages = [&](model::TableKind kind, int32_t id) {
    std::vector<std::string> texts;
    for (const model::EventRecord& event : EventsOf(kind, id)) {
      texts.push_back(Text(event));
      EXPECT_EQ(event.user_id, 9);
      EXPECT_EQ(event.change_mask, 0x80);
    }
    return texts;
  };

  // A TS command: request 0x304 with the value, journalled at issue and at
  // its end.
  auto key = provider().Control(&subscriber, TABLE_TS, 5, 1, 9, 0);
  // Checked without turning the loop: the request reaches the device inside Control.
  ASSERT_EQ(device->requests.size(), 1u);
  EXPECT_EQ(device->requests[0].item, "5");
  EXPECT_EQ(device->requests[0].code, devices::kRequestTsCommand);
  EXPECT_EQ(device->requests[0].value, 1);
  // The operation belongs to the device, not the provider, so the test ends it there and the
  // tracker has to follow it to journal the end.
  EXPECT_EQ(key.publisher, &device->operations);
  EXPECT_EQ(messages(TABLE_TS, 5), std::vector<std::string>{"Управление - "});
  device->operations.CompleteSubscription(key.id, 0);
  ASSERT_EQ(subscriber.completed.size(), 1u);
  EXPECT_EQ(subscriber.completed[0].status, 0);
  EXPECT_EQ(messages(TABLE_TS, 5),
            (std::vector<std::string>{"Управление - ", "Управление - Выполнено"}));

  // A select: 0x305, not journalled.
  key = provider().Control(&subscriber, TABLE_TS, 5, 0, 9, 0x1);
  EXPECT_EQ(device->requests.back().code, devices::kRequestTsSelect);
  EXPECT_EQ(key.publisher, &device->operations);
  // Still the two events of the command before: neither the select's issue nor its end may add
  // one.
  EXPECT_EQ(messages(TABLE_TS, 5).size(), 2u);
  device->operations.CompleteSubscription(key.id, 0);

  // A TIT command: 0x306 with the value.
  key = provider().Control(&subscriber, TABLE_TIT, 5, 12.5, 9, 0);
  EXPECT_EQ(device->requests.back().item, "105");
  EXPECT_EQ(device->requests.back().code, devices::kRequestTitCommand);
  EXPECT_EQ(device->requests.back().value, 12.5);
  EXPECT_EQ(messages(TABLE_TIT, 5), std::vector<std::string>{"Управление - "});
  // Withdrawing the open command is journalled as its end too, with the text for an interrupted
  // one, although no completion reaches the subscriber.
  subscriber.UnsubscribeAll();  // the client went away
  EXPECT_EQ(messages(TABLE_TIT, 5),
            (std::vector<std::string>{"Управление - ", "Управление - Прервано"}));

  // A command the device finished at once still ends after Control
  // returned, and is journalled.
  device->done_at_once = true;
  subscriber.completed.clear();
  key = provider().Control(&subscriber, TABLE_TS, 5, 0, 9, 0);
  // The device leaves no operation open to follow, so the provider makes one of its own and
  // completes it from the loop.
  EXPECT_EQ(key.publisher, &provider());
  EXPECT_TRUE(subscriber.completed.empty());
  // Two events from the first command and the issue of this one; its end is journalled only once
  // the loop has run, which makes four.
  EXPECT_EQ(messages(TABLE_TS, 5).size(), 3u);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !subscriber.completed.empty(); }));
  EXPECT_EQ(subscriber.completed[0].status, 0);
  EXPECT_EQ(messages(TABLE_TS, 5).back(), "Управление - Выполнено");

  // A select the device finished at once completes too, unjournalled.
  subscriber.completed.clear();
  key = provider().Control(&subscriber, TABLE_TS, 5, 0, 9, 0x1);
  EXPECT_EQ(key.publisher, &provider());
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !subscriber.completed.empty(); }));
  EXPECT_EQ(subscriber.completed[0].status, 0);
  EXPECT_EQ(messages(TABLE_TS, 5).size(), 4u);
}

// ---------------------------------------------------------------------------
// Locks.

TEST_F(RtDataProviderTest, LockWritesLockedOnlyWhenItChangesSomething) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  // One row plainly unlocked and one with 255, which counts as unlocked too: the first takes the
  // real lock, the second shows that unlocking it is refused as no change.
  SetField(TABLE_TIT, 6, model::FIELD_LOCKED, uint8_t{0});
  SetField(TABLE_TIT, 7, model::FIELD_LOCKED, uint8_t{255});
  model::PendingRequestRegistry registry;
  std::vector<base::StatusCode> results;
  auto callback = [&](int32_t, base::StatusCode status) { results.push_back(status); };

  const int32_t request = provider().Lock(&registry, true, callback, TABLE_TIT, 6);
  EXPECT_NE(request, 0);
  // In force, and completed, once stored.
  EXPECT_EQ(Row(TABLE_TIT, 6).locked, 0);
  // The line is logged when the lock is requested, before it is stored, so it does not prove that
  // the row is locked.
  EXPECT_TRUE(log_.Has("[MetrixData] Item " + Row(TABLE_TIT, 6).name.Get() + ": lock"));
  EXPECT_TRUE(results.empty());
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<base::StatusCode>{0});
  EXPECT_EQ(Row(TABLE_TIT, 6).locked, 1);

  const struct {
    const char* name;
    // A plain byte, as Lock takes it, so that numbers outside the table kinds, such as 0 and 40,
    // can be passed.
    uint8_t kind;
    int32_t id;
    bool lock;
    std::optional<base::StatusCode> code;
    const char* text;
  } kRefused[] = {
      {"locked again", TABLE_TIT, 6, true, kSFalse, ""},
      {"LOCKED 255 unlocked again", TABLE_TIT, 7, false, kSFalse, ""},
      {"a missing row", TABLE_TS, 99, true, base::kResultFail, ""},
      {"a kind without LOCKED", TABLE_GROUP, 1, true, base::kResultInvalidArg, ""},
      {"kind 0", 0, 1, true, std::nullopt, "Table doesn't exist"},
      {"kind 40", 40, 1, true, std::nullopt, "Table doesn't exist"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    const Thrown thrown = Catch([&] { provider().Lock(&registry, c.lock, callback, c.kind, c.id); });
    // Code and text are both compared, so a refusal of the wrong sort fails, and so does a call
    // that throws nothing.
    EXPECT_EQ(thrown.code, c.code);
    EXPECT_EQ(thrown.text, c.text);
  }
  // The first request has left the registry on completion, and a refused call throws without
  // leaving one there.
  EXPECT_EQ(registry.size(), 0u);
  // The refused unlock must not rewrite 255 as 0.
  EXPECT_EQ(Row(TABLE_TIT, 7).locked, 255);

  results.clear();
  // Works only because the first part of the test left TIT.6 locked; on an unlocked row it would
  // throw kSFalse.
  provider().Lock(&registry, false, callback, TABLE_TIT, 6);
  EXPECT_TRUE(log_.Has(": unlock"));
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !results.empty(); }));
  EXPECT_EQ(Row(TABLE_TIT, 6).locked, 0);
}

// ---------------------------------------------------------------------------
// Items and channels.

TEST_F(RtDataProviderTest, OpensTagItemsQualityItemsAndChannels) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  // One TagItem per tag, by path or alias, held by the cache.
  model::Item* tag_item = provider().OpenItem("TIT.1");
  ASSERT_NE(dynamic_cast<tags::TagItem*>(tag_item), nullptr);
  // The same pointer each time, by path and by alias, so all users of a tag share one item and its
  // state.
  EXPECT_EQ(provider().OpenItem("TIT.1"), tag_item);
  EXPECT_EQ(provider().OpenItem("CPU"), tag_item);

  // "!Quality", in any case, follows the tag item.
  for (const char* address : {"TS.1!quality", "TS.1!Quality"}) {
    SCOPED_TRACE(address);
    // The link holds the opened item while the test looks at it.
    model::ItemLink quality(provider().OpenItem(address));
    auto* item = dynamic_cast<model::QualityItem*>(quality.source());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->link().source(), provider().OpenItem("TS.1"));
  }

  // A path can fail at several steps, each with its own text. TS.1 is no device kind, so it gives
  // "Bad device path", whereas IEC_DEV.99 is of a device kind but has no row and gives "Bad device
  // id".
  const struct {
    const char* address;
    const char* text;
  } kRefused[] = {
      {"TS.1!Value", "Invalid property id"},
      {"GROUP.1", "Not data table"},
      {"TS.40", "Configuration node doesn't exist"},
      {"no path", "Can't parse channel path"},
      {"{Nothing!PCPU}", "Bad device path"},
      {"{TS.1!5}", "Bad device path"},
      {"{IEC_DEV.99!5}", "Bad device id"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(Catch([&] { provider().OpenItem(c.address); }).text, c.text);
  }

  // Channels: a device's point, the server's load.
  model::ItemLink point(provider().OpenItem("{IEC_DEV.1!5}"));
  ASSERT_NE(dynamic_cast<model::MirrorItem*>(point.source()), nullptr);
  const struct {
    const char* address;
    int32_t item_id;
  } kStatistics[] = {
      {"{server!pcpu}", tags::kStatisticsProcessCpu},
      {"{Server!PMem}", tags::kStatisticsProcessMemory},
      {"{Server!CPU}", tags::kStatisticsCpu},
      {"{SERVER!MEM}", tags::kStatisticsMemory},
  };
  std::vector<model::ItemLink> statistics;
  // Room for all links at once, so that adding one does not move those already holding items. They
  // stay open because the values are read after the loop.
  statistics.reserve(std::size(kStatistics));
  for (const auto& c : kStatistics) {
    SCOPED_TRACE(c.address);
    statistics.emplace_back(provider().OpenItem(c.address));
    auto* mirror = dynamic_cast<model::MirrorItem*>(statistics.back().source());
    ASSERT_NE(mirror, nullptr);
    // The mirror only passes on its channel's values, so which load is measured can be told from
    // the channel alone. The mixed case of the addresses shows that case is ignored.
    auto* channel = dynamic_cast<tags::StatisticsChannel*>(mirror->cell());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->item_id(), c.item_id);
  }
  ASSERT_NE(tags::StatisticsSampler::current(), nullptr);
  // Takes a sample directly, so the test need not wait for the sampler's own timing.
  tags::StatisticsSampler::current()->Sample();
  EXPECT_FALSE(model::IsNoValue(statistics[3].source()->current().value));
  // "PMem" is never measured.
  EXPECT_TRUE(model::IsNoValue(statistics[1].source()->current().value));
}

// ---------------------------------------------------------------------------
// Before the tags exist.

TEST_F(RtDataProviderTest, EverythingIsRefusedUntilTheTagsAndDevicesAreConnected) {
  // Keeps the start waiting between two states: the tag manager exists, but its tags lack their
  // last values, so the provider has not been attached yet.
  history_.hold_last_values = true;
  OpenConfiguration();
  StartServers();
  test_support::RunTurns(loop_, 10);
  ASSERT_NE(server_->tag_manager(), nullptr);  // waiting for the history
  EXPECT_FALSE(provider().ready());
  EXPECT_EQ(provider().tag_manager(), nullptr);

  OutcomeRecorder subscriber;
  model::PendingRequestRegistry registry;
  // One combination for each path through Control: command, select, manual value, and manual value
  // with lock. All must be refused alike before anything looks at the row.
  for (uint32_t flags : {0x0u, 0x1u, 0x2u, 0x6u}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(Catch([&] { provider().Control(&subscriber, TABLE_TS, 1, 1, 5, flags); }).code,
              kNotReady);
  }
  // An empty callback will do, since the call throws before a request is made.
  EXPECT_EQ(Catch([&] { provider().Lock(&registry, false, {}, TABLE_TS, 1); }).code, kNotReady);
  EXPECT_EQ(Catch([&] { provider().OpenItem("TIT.1"); }).text, "Tags are not ready");
  EXPECT_EQ(Catch([&] { provider().OpenChannel("{IEC_DEV.1!5}"); }).text,
            "Devices are not ready");
  // A TimedData connection is refused.
  TimedDataContext context;
  // The provider's exception ends inside the session's creation: the caller gets null and a log
  // line.
  EXPECT_EQ(CreateTimedDataSession(&context, &provider(), "TIT.1", log_), nullptr);
  EXPECT_TRUE(log_.Has("Error on connect TIMED_DATA - Tags are not ready"));
  EXPECT_EQ(provider().subscription_count(), 0u);

  // Lets the start go on. The same connection that was refused above then succeeds, so the refusal
  // left nothing behind that would block it.
  history_.AnswerLastValues();
  ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return provider().ready(); }));
  EXPECT_NE(CreateTimedDataSession(&context, &provider(), "TIT.1", log_), nullptr);
}

}  // namespace
}  // namespace server::test
