/*
 * Keeps history in one store file: item values in two tables chosen by item kind, last values,
 * events, and a small table linking pending acknowledgement ids to event rows. Open defines the
 * tables and keeps their ids, which the reads and writes use afterwards, so it has to succeed
 * first. Reads go straight to the store through cursors, while changes run inside
 * transaction_.Write, and the transaction begins and commits store batches through callbacks. The
 * last values make a round trip: SaveLastValues replaces the table and ReadLastValues empties it
 * after reading. The methods run on one sequence, which they check on entry.
 */
#include "server/history/gigabase_history_storage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/base/file_path.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "server/history/failure_text.h"

namespace history {
namespace {

using platform::Assignment;
using platform::Compare;
using platform::Condition;
using platform::FieldSpec;
using platform::FieldType;
using platform::Query;
using platform::StoreCursor;
using platform::StoreValue;
using platform::TableSpec;

// Field indexes of the tables below.
enum ValueField { kValueItem, kValueTime, kValueCollectionTime, kValueValue, kValueQualifier };
// As in the other field enums, the order must match the columns of the table's spec, here
// kLastValuesSpec. Cursors and conditions address columns by these numbers, and Insert passes its
// values in the same order, so a column added in one place has to be added in all of them.
enum LastField { kLastKind, kLastId, kLastTime, kLastValue, kLastQualifier, kLastChangeTime };
enum EventField {
  kEventTime,
  kEventChangeMask,
  kEventSeverity,
  kEventKind,
  kEventItem,
  kEventUser,
  kEventValue,
  kEventQualifier,
  kEventMessage,
  kEventAcked,
  kEventAckTime,
  kEventAckUser,
  kEventAckId,
};
// kUnackedEventId holds the row id that Insert returned for the event, not a column of the event
// table.
enum UnackedField { kUnackedAckId, kUnackedEventId };

// The two value tables share this layout, which lets one set of ValueField indexes serve both
// whichever table ValuesTable picks.
TableSpec ValuesSpec(const char* name) {
  return {name,
          {{"item", FieldType::kInteger, true},
           {"time", FieldType::kInteger, true},
           {"collection_time", FieldType::kInteger},
           {"value", FieldType::kReal},
           {"qualifier", FieldType::kInteger}}};
}

const TableSpec kLastValuesSpec = {"LastTvq",
                                   {{"item_type", FieldType::kInteger, true},
                                    {"item_id", FieldType::kInteger, true},
                                    {"time", FieldType::kInteger},
                                    {"value", FieldType::kReal},
                                    {"qualifier", FieldType::kInteger},
                                    {"change_time", FieldType::kInteger}}};

const TableSpec kEventsSpec = {"ArchiveEvent",
                               {{"time", FieldType::kInteger, true},
                                {"change_mask", FieldType::kInteger},
                                {"sev", FieldType::kInteger},
                                {"tid", FieldType::kInteger},
                                {"rid", FieldType::kInteger},
                                {"uid", FieldType::kInteger},
                                {"value", FieldType::kReal},
                                {"qualifier", FieldType::kInteger},
                                {"message", FieldType::kText},
                                {"acked", FieldType::kInteger},
                                {"acknowledge_time", FieldType::kInteger},
                                {"acknowledge_user_id", FieldType::kInteger},
                                {"acknowledge_id", FieldType::kInteger}}};

const TableSpec kUnackedSpec = {"UnackedEvent",
                                {{"acknowledge_id", FieldType::kInteger, true},
                                 {"event_id", FieldType::kInteger}}};

// How long one CleanupEvents call may remove events.
constexpr int64_t kCleanupBudgetMs = 50;

// A file time as the store keeps it.
StoreValue Time(base::FileTime time) { return static_cast<int64_t>(time); }
// A bound of a period: file times past the signed range count as none.
int64_t ClampedTime(base::FileTime time) {
  // Without the clamp, a bound such as 0xFFFFFFFFFFFFFFFF would be cast to -1, and "time <= -1"
  // would match no ordinary row. Clamped, it becomes the largest int64_t and excludes nothing.
  constexpr auto kMax = static_cast<base::FileTime>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(time, kMax));
}

// Reverses the cast made by Time, so a stored time comes back with the same bits.
base::FileTime TimeAt(const StoreCursor& cursor, int field) {
  return static_cast<base::FileTime>(cursor.GetInteger(field));
}

// UTF-8 cut to at most `limit` bytes, never inside a character.
std::string CutText(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would split a character, so it moves back to that character's lead byte, which is dropped too.
  // With a limit of 5 and the bytes 61 62 63 64 C3 A9, index 5 holds A9, so end becomes 4; C3 is
  // no continuation byte, and "abcd" remains.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

// The callbacks capture this and use store_ whenever the transaction calls them, so they are valid
// only while this object stays in place and alive.
GigabaseHistoryStorage::GigabaseHistoryStorage(base::LogTarget* log)
    : log_(log),
      transaction_(log, {[this] { store_.Begin(); }, [this] { store_.Commit(); },
                         [this] { return store_.in_batch(); }}) {}

GigabaseHistoryStorage::~GigabaseHistoryStorage() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Has to come before Close: the transaction's callbacks act on the store, which must still be
  // open for them.
  transaction_.Finish();
  store_.Close();
}

void GigabaseHistoryStorage::Open(const std::string& directory) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string path = base::JoinPath(directory, kGigabaseHistoryFile);
  try {
    store_.Open(path);
    ts_values_ = store_.DefineTable(ValuesSpec("ArchiveTs"));
    tit_values_ = store_.DefineTable(ValuesSpec("ArchiveTit"));
    last_values_ = store_.DefineTable(kLastValuesSpec);
    events_ = store_.DefineTable(kEventsSpec);
    unacked_ = store_.DefineTable(kUnackedSpec);
    // Comes last, once the store is open and all five tables are defined.
    transaction_.Start();
  } catch (...) {
    // CurrentFailureText rethrows the current exception, so it has to be called within this catch
    // block. The log is optional and may be null.
    if (log_) log_->Printf("Can't open %s: %s", path.c_str(), CurrentFailureText().c_str());
    // A failure can come after store_.Open has succeeded, for example in DefineTable, so the store
    // is closed before the error leaves. Callers see a single result code whatever the cause; the
    // detail is only in the log line.
    store_.Close();
    throw base::kResultFail;
  }
}

// Gives -1 for a kind that has no value table. Callers test for a negative id and then read
// nothing, write nothing or report 0 removed.
platform::TableId GigabaseHistoryStorage::ValuesTable(uint8_t kind) const {
  return kind == model::TABLE_TS ? ts_values_ : kind == model::TABLE_TIT ? tit_values_ : -1;
}

void GigabaseHistoryStorage::ReadLastValues(std::vector<LastValueRecord>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StoreCursor cursor = store_.Select(last_values_);
  while (cursor.Next()) {
    LastValueRecord record;
    record.kind = static_cast<uint8_t>(cursor.GetInteger(kLastKind));
    record.id = static_cast<uint32_t>(cursor.GetInteger(kLastId));
    record.value.time = TimeAt(cursor, kLastTime);
    record.value.value = cursor.GetReal(kLastValue);
    record.value.qualifier = static_cast<uint32_t>(cursor.GetInteger(kLastQualifier));
    record.change_time = TimeAt(cursor, kLastChangeTime);
    out->push_back(record);
  }
  // The records are already copied to `out`, so the table can be emptied. It stays empty until
  // SaveLastValues fills it again, and a second read before that adds nothing.
  transaction_.Write([&] { store_.RemoveAll(last_values_); });
}

// Appends the values of one item in ascending time, including one from before `from` when there is
// one, so that the value at the start of the period is known. Zero for `to` means no upper bound.
void GigabaseHistoryStorage::ReadValues(uint8_t kind, uint32_t id, base::FileTime from,
                                        base::FileTime to, std::vector<model::TVQ>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const platform::TableId table = ValuesTable(kind);
  if (table < 0) return;
  Query query;
  query.where.push_back({kValueItem, Compare::kEqual, int64_t{id}});
  if (to != 0) query.where.push_back({kValueTime, Compare::kLessOrEqual, ClampedTime(to)});
  query.order_by = kValueTime;
  // Reading backwards from `to` lets the loop stop at the first row older than `from` without
  // searching for it separately. With rows at 10, 20, 30 and 40, from 25 and to 35, it takes 30,
  // then 20, and stops; the sort below returns them as 20, 30. A row exactly at `from` does not
  // stop the loop, so one earlier row is still taken.
  query.descending = true;
  // Entries the caller already had in `out` lie before this index and are left out of the sort.
  const size_t first = out->size();
  StoreCursor cursor = store_.Select(table, query);
  while (cursor.Next()) {
    model::TVQ tvq;
    tvq.time = TimeAt(cursor, kValueTime);
    tvq.collection_time = TimeAt(cursor, kValueCollectionTime);
    tvq.value = cursor.GetReal(kValueValue);
    tvq.qualifier = static_cast<uint32_t>(cursor.GetInteger(kValueQualifier));
    out->push_back(tvq);
    // The value in force at `from` is the last one taken.
    if (tvq.time < from) break;
  }
  std::stable_sort(out->begin() + static_cast<std::ptrdiff_t>(first), out->end(),
                   [](const model::TVQ& a, const model::TVQ& b) { return a.time < b.time; });
}

void GigabaseHistoryStorage::SaveLastValues(const std::vector<LastValueRecord>& records) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transaction_.Write([&] {
    // Removing the old rows in the same Write keeps one save from piling up on another. An empty
    // `records` therefore leaves the table empty.
    store_.RemoveAll(last_values_);
    for (const LastValueRecord& record : records) {
      store_.Insert(last_values_,
                    {int64_t{record.kind}, int64_t{record.id}, Time(record.value.time),
                     record.value.value, int64_t{record.value.qualifier},
                     Time(record.change_time)});
      transaction_.CountWrite();
    }
  });
}

void GigabaseHistoryStorage::WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const platform::TableId table = ValuesTable(kind);
  if (table < 0) return;
  transaction_.Write([&] {
    store_.Insert(table, {int64_t{id}, Time(value.time), Time(value.collection_time), value.value,
                          int64_t{value.qualifier}});
    transaction_.CountWrite();
  });
}

// Appends events in ascending time; both bounds are inclusive, and zero means no bound on that
// side.
void GigabaseHistoryStorage::ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                                        std::deque<model::EventRecord>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With neither bit set no event could pass the test in the loop, so the query is skipped.
  if (!(filter & (kEventsAcknowledged | kEventsUnacknowledged))) return;
  Query query;
  if (from != 0) query.where.push_back({kEventTime, Compare::kGreaterOrEqual, ClampedTime(from)});
  if (to != 0) query.where.push_back({kEventTime, Compare::kLessOrEqual, ClampedTime(to)});
  query.order_by = kEventTime;
  StoreCursor cursor = store_.Select(events_, query);
  while (cursor.Next()) {
    const bool acked = cursor.GetInteger(kEventAcked) != 0;
    // Picks the filter bit that matches this event's state, so passing both bits lets every event
    // through.
    if (!(filter & (acked ? kEventsAcknowledged : kEventsUnacknowledged))) continue;
    model::EventRecord event;
    event.time = TimeAt(cursor, kEventTime);
    event.change_mask = static_cast<int32_t>(cursor.GetInteger(kEventChangeMask));
    event.severity = static_cast<int32_t>(cursor.GetInteger(kEventSeverity));
    event.item.kind = static_cast<model::TableKind>(cursor.GetInteger(kEventKind));
    event.item.id = static_cast<int32_t>(cursor.GetInteger(kEventItem));
    event.user_id = static_cast<int32_t>(cursor.GetInteger(kEventUser));
    event.value = cursor.GetReal(kEventValue);
    event.qualifier = static_cast<uint32_t>(cursor.GetInteger(kEventQualifier));
    const std::string message = cursor.GetText(kEventMessage);
    event.message = base::NarrowToWide(message.data(), message.size());
    event.acked = acked;
    event.ack_time = TimeAt(cursor, kEventAckTime);
    event.ack_user_id = static_cast<int32_t>(cursor.GetInteger(kEventAckUser));
    event.ack_id = static_cast<int32_t>(cursor.GetInteger(kEventAckId));
    out->push_back(std::move(event));
  }
}

void GigabaseHistoryStorage::WriteEvent(const model::EventRecord& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Cut after conversion, because the limit counts UTF-8 bytes, not wide characters. The string is
  // a local outside the lambda because Insert is given only a view of it.
  const std::string message = CutText(base::WideToNarrow(event.message), kGigabaseMessageBytes);
  transaction_.Write([&] {
    const int64_t id = store_.Insert(
        events_, {Time(event.time), int64_t{event.change_mask}, int64_t{event.severity},
                  int64_t{event.item.kind}, int64_t{event.item.id}, int64_t{event.user_id},
                  event.value, int64_t{event.qualifier}, std::string_view(message),
                  int64_t{event.acked ? 1 : 0}, Time(event.ack_time), int64_t{event.ack_user_id},
                  int64_t{event.ack_id}});
    transaction_.CountWrite();
    // Only an unacknowledged event gets a pending row. That row maps its ack_id to the new event's
    // row id, which is how AcknowledgeEvent finds the event without searching the event table.
    if (event.acked) return;
    store_.Insert(unacked_, {int64_t{event.ack_id}, id});
  });
}

// Returns false and changes nothing when no pending row has this ack_id. Since the row is removed
// on success, acknowledging the same event a second time also gives false.
bool GigabaseHistoryStorage::AcknowledgeEvent(int32_t ack_id, base::FileTime time,
                                              int32_t user_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return transaction_.Write([&] {
    // Copied out of the cursor because the row is removed and the cursor's scope ends before the
    // event is updated.
    int64_t event_id;
    {
      StoreCursor pending =
          store_.Select(unacked_, {{{kUnackedAckId, Compare::kEqual, int64_t{ack_id}}}});
      if (!pending.Next()) return false;
      event_id = pending.GetInteger(kUnackedEventId);
      pending.Remove();
    }
    store_.Update(events_, event_id,
                  {{kEventAckTime, Time(time)},
                   {kEventAcked, int64_t{1}},
                   {kEventAckUser, int64_t{user_id}}});
    transaction_.CountWrite();
    return true;
  });
}

void GigabaseHistoryStorage::AcknowledgeEventCommitted(int32_t ack_id, base::FileTime time,
                                                       int32_t user_id, CommitDone done) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  AcknowledgeEvent(ack_id, time, user_id);
  // This store keeps no writes to write again: it commits at once.
  const bool committed = transaction_.CommitNow();
  // `done` may be empty. It runs before this method returns and receives the result of the commit,
  // not whether an event with this ack_id was pending.
  if (done) done(committed);
}

void GigabaseHistoryStorage::CommitSoon() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transaction_.CommitSoon();
}

bool GigabaseHistoryStorage::CommitNow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return transaction_.CommitNow();
}

// Removes acknowledged events strictly older than `cut` and returns how many went. One call may
// stop early, so a large backlog takes several calls.
int32_t GigabaseHistoryStorage::CleanupEvents(base::FileTime cut) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return transaction_.Write([&] {
    // Only acknowledged events go: one awaiting acknowledgement stays.
    Query query;
    query.where = {{kEventTime, Compare::kLess, ClampedTime(cut)},
                   {kEventAcked, Compare::kEqual, int64_t{1}}};
    // Oldest first, so when the time runs out the events left behind are the newer ones.
    query.order_by = kEventTime;
    StoreCursor cursor = store_.Select(events_, query);
    const base::Ticks start = base::Ticks::Now();
    int64_t removed = 0;
    // The clock is checked before each step, so one slow removal can overrun the 50 ms, but no
    // further one starts after it.
    while (base::Ticks::Now().DeltaMilliseconds(start) < kCleanupBudgetMs && cursor.Next()) {
      if (cursor.Remove()) ++removed;
    }
    transaction_.CountWrite();
    return ClampedCount(removed);
  });
}

// Removes the item's rows from its value table only; its events and last value are not touched.
// Unlike CleanupEvents, it has no time limit and runs until the last matching row.
int32_t GigabaseHistoryStorage::DeleteItem(uint8_t kind, uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const platform::TableId table = ValuesTable(kind);
  if (table < 0) return 0;
  return transaction_.Write([&] {
    StoreCursor cursor = store_.Select(table, {{{kValueItem, Compare::kEqual, int64_t{id}}}});
    int64_t removed = 0;
    while (cursor.Next()) {
      if (cursor.Remove()) ++removed;
    }
    transaction_.CountWrite();
    return ClampedCount(removed);
  });
}

int32_t GigabaseHistoryStorage::Cleanup(base::FileTime) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  throw std::runtime_error("Not implemented");
}

}  // namespace history
