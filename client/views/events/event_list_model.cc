/*
 * Merges local, active and stored events into one sorted, filtered row list that a grid draws and
 * an Excel export reads. Rows are bare pointers into the log, the manager's map or history_, so a
 * step that drops records has to drop or repoint the rows in the same turn. Query clears
 * everything and asks the reader; the answer lands in OnQueryResult, which swaps history_ and
 * calls Rebuild. Between queries, notifications patch single rows through Update and RemoveRow,
 * and a timer brings the order back later. history_ is kept unfiltered, so a filter change needs a
 * Rebuild but no new request.
 */
#include "client/views/events/event_list_model.h"

#include <algorithm>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/natural_compare.h"
#include "client/link/field_text.h"
#include "client/link/history_proxy.h"
#include "client/link/time_text.h"
#include "client/views/export/excel_export.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/record_types.h"

namespace views {
namespace {

// The low byte is red, the next green, the next blue: 0xFF0000FF shows red and 0xFF00FFFF yellow.
constexpr ui::Color kUnackedBackground = 0xFF00FF00;
constexpr ui::Color kSevereText = 0xFFFFFFFF;
constexpr ui::Color kSevereBackground = 0xFF0000FF;
constexpr ui::Color kWarningBackground = 0xFF00FFFF;
constexpr uint32_t kTimeFlags =
    client::kTimeTextDate | client::kTimeTextTime | client::kTimeTextMilliseconds;

// Newest first, then the lower severity, the object, and last what tells
// any two rows apart: the message in the natural order, the source and the
// id, so the order is strict and stays within a run.
bool RowBefore(const EventRow& a, const EventRow& b) {
  // std::sort needs a strict weak order, so each field is compared only when the ones before it
  // are equal. Two different messages may still compare as 0 in the natural order; the source and
  // the id then decide.
  const model::EventRecord& x = *a.record;
  const model::EventRecord& y = *b.record;
  if (x.time != y.time) return static_cast<int64_t>(x.time) > static_cast<int64_t>(y.time);
  if (x.severity != y.severity)
    return static_cast<uint32_t>(x.severity) < static_cast<uint32_t>(y.severity);
  if (x.item.kind != y.item.kind) return x.item.kind < y.item.kind;
  if (x.item.id != y.item.id) return x.item.id < y.item.id;
  if (x.message != y.message) {
    const int order =
        app::CompareNatural(base::WideToNarrow(x.message), base::WideToNarrow(y.message));
    if (order != 0) return order < 0;
  }
  if (a.source != b.source) return a.source < b.source;
  return x.ack_id < y.ack_id;
}

// The same event in two records: the one kept in the list and the one the
// history stored.
bool SameEvent(const model::EventRecord& a, const model::EventRecord& b) {
  // ack_id is left out because a stored acknowledged event has lost it, and the acknowledgement's
  // time and user are not compared either.
  return a.time == b.time && a.item == b.item && a.severity == b.severity &&
         a.change_mask == b.change_mask && a.user_id == b.user_id && a.message == b.message;
}

}  // namespace

// The returned reader holds the bare proxy pointer, so the proxy has to outlive each copy of the
// reader.
EventReader HistoryReader(client::HistoryProxy* proxy) {
  return [proxy](base::FileTime from, base::FileTime to, int32_t filter,
                 model::SubscriptionTarget* waiter, EventsCallback callback) {
    return proxy->ReadEvents(from, to, filter, waiter, std::move(callback));
  };
}

EventListModel::EventListModel(model::ConfigStore* store, model::EventManager* manager,
                               EventReader reader, app::LocalEventLog* log)
    : store_(store), manager_(manager), reader_(std::move(reader)), log_(log) {
  // Only registers; no row is filled here. The model starts in kModeCurrent, so
  // SetMode(kModeCurrent) on a new model returns early, and it takes Query or Rebuild to list the
  // events that already exist.
  if (log_) log_->AddListener(this);
  if (manager_) manager_->AddObserver(this);
  if (store_) {
    for (const auto& tree : store_->trees()) tree->root()->AddObserver(this);
  }
}

EventListModel::~EventListModel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The callback given to the reader captures a bare this, so the outstanding request is cancelled
  // before anything else is taken down.
  requests_.CancelAll();
  if (store_) {
    for (const auto& tree : store_->trees()) tree->root()->RemoveObserver(this);
  }
  if (manager_) manager_->RemoveObserver(this);
  if (log_) log_->RemoveListener(this);
}

void EventListModel::SetMode(int32_t mode) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The interval mode queries even when it is already set, because SetInterval only stores the new
  // bounds and leaves the mode as it is.
  if (mode != kModeInterval && mode == mode_) return;
  mode_ = mode;
  Query();
}

void EventListModel::SetMinImportance(uint32_t importance) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (importance == min_importance_) return;
  min_importance_ = importance;
  Rebuild();
}

bool EventListModel::AddObjectFilter(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An object already in the set changes nothing, so no rebuild is scheduled for it.
  if (!filter_.insert(object).second) return false;
  rebuild_timer_.Start(kRebuildDelayMs);
  return true;
}

bool EventListModel::RemoveObjectFilter(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (filter_.erase(object) == 0) return false;
  rebuild_timer_.Start(kRebuildDelayMs);
  return true;
}

// The importance is tested first and is inclusive: with a minimum of 60, severity 59 fails and 60
// goes on to the object test. That one accepts the object itself or any ancestor in the tree, so
// filtering by a group lists the events of everything below it.
bool EventListModel::Passes(const model::EventRecord& record) const {
  if (static_cast<uint32_t>(record.severity) < min_importance_) return false;
  if (filter_.empty() || filter_.count(record.item) != 0) return true;
  if (store_ == nullptr) return false;
  const model::ObjectTreeNode* node = store_->FindObjectNode(record.item.kind, record.item.id);
  // An object that is no longer in the tree has no ancestors to climb, so its events pass only
  // when the object itself is in the filter, which was tested above.
  if (node == nullptr) return false;
  for (node = node->parent(); node != nullptr; node = node->parent()) {
    if (filter_.count(node->ref()) != 0) return true;
  }
  return false;
}

void EventListModel::Rebuild() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // This call does the work the timer was waiting to do, so a pending run would only repeat it.
  rebuild_timer_.Stop();
  rows_.clear();
  // Remembered objects are dropped once no active or history event names them. history_ must
  // therefore hold its new content before Rebuild runs, as it does in OnQueryResult.
  std::erase_if(gone_, [this](const auto& entry) { return !Refers(entry.first); });
  if (log_) {
    // Local events skip Passes: they are listed whatever the minimum importance and the object
    // filter.
    for (const auto& record : log_->Events()) rows_.push_back({EventSource::kLocal, record.get()});
  }
  if (manager_) {
    for (const auto& [id, record] : manager_->active_events()) {
      // The binding is a reference, so the address taken is that of the record inside the
      // manager's map, the same one OnEventAdded later looks for.
      if (Passes(record)) rows_.push_back({EventSource::kActive, &record});
    }
  }
  if (mode_ != kModeCurrent) {
    for (const model::EventRecord& record : history_) {
      if (Passes(record)) rows_.push_back({EventSource::kHistory, &record});
    }
  }
  SetRowCount(static_cast<int32_t>(rows_.size()));
  SortRows();
}

void EventListModel::SortRows() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  sort_timer_.Stop();
  std::sort(rows_.begin(), rows_.end(), RowBefore);
  // The rows moved: the grid finds its selection again.
  NotifyChanged();
}

uint64_t EventListModel::GetRowId(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const EventRow& entry = rows_[static_cast<size_t>(row)];
  // Bit 32 tells local events from the server's, whose numbers may coincide: ack_id 5 gives 5 for
  // a server event and 0x100000005 for a local one. The cast to uint32_t keeps a negative ack_id
  // from spreading its sign into that bit. Active and history rows share one range, so a selection
  // survives an acknowledgement.
  const uint64_t local = entry.source == EventSource::kLocal ? 1 : 0;
  return local << 32 | static_cast<uint32_t>(entry.record->ack_id);
}

// The source is part of the match, so an event acknowledged and moved to kHistory is no longer
// found by its kActive key.
int32_t EventListModel::FindRow(const EventKey& event) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].source == event.source && rows_[i].record->ack_id == event.ack_id)
      return static_cast<int32_t>(i);
  }
  return -1;
}

void EventListModel::NotifyRow(int32_t row) {
  ui::CellRange range;
  range.SetCells(row, 0, 1, kColumnCount);
  NotifyCellsChanged(range);
}

// The row must be a valid index. The rows below it move up by one, so the whole grid is told to
// redraw, after the new count is set.
void EventListModel::RemoveRow(int32_t row) {
  rows_.erase(rows_.begin() + row);
  SetRowCount(static_cast<int32_t>(rows_.size()));
  NotifyCellsChanged(ui::CellRange{ui::CellRange::kAll});
}

// Matches by address, not by id, so it needs the owner's own record; a copy of it gives -1.
int32_t EventListModel::FindRecordRow(const model::EventRecord* record) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].record == record) return static_cast<int32_t>(i);
  }
  return -1;
}

void EventListModel::Update(EventSource source, const model::EventRecord* record, int32_t row) {
  if (row < 0) {
    // The top is only a provisional place until the sort timer fires. A redrawn row is sorted
    // again too, since a replaced record may carry another time or severity.
    rows_.push_front({source, record});
    SetRowCount(static_cast<int32_t>(rows_.size()));
  } else {
    NotifyRow(row);
  }
  sort_timer_.Start(kSortDelayMs);
}

void EventListModel::OnEventAdded(const model::EventRecord& copy) {
  // Rows point at the manager's own record, never at the copy we are told.
  const auto& active = manager_->active_events();
  auto it = active.find(copy.ack_id);
  // An event already gone from the map has no record a row could point at, so the notification is
  // dropped.
  if (it == active.end()) return;
  // A record replaced under the same id keeps its place in the map.
  const int32_t row = FindRecordRow(&it->second);
  if (!Passes(it->second)) {
    // A record replaced under the same id may no longer pass.
    if (row >= 0) RemoveRow(row);
    return;
  }
  Update(EventSource::kActive, &it->second, row);
}

void EventListModel::OnEventAcknowledged(const model::EventRecord& copy) {
  // Looked up by id because the record passed in is a copy, whose address matches no row. An event
  // the filter hides has no row and is left alone.
  const int32_t row = FindRow({EventSource::kActive, copy.ack_id});
  if (row < 0) return;
  if (mode_ == kModeCurrent) {
    RemoveRow(row);
    return;
  }
  // The event goes from the manager's map after this call: the row keeps
  // showing it, acknowledged, from a copy of our own.
  history_.push_back(*rows_[row].record);
  model::EventRecord& kept = history_.back();
  kept.acked = true;
  kept.ack_time = copy.ack_time;
  kept.ack_user_id = copy.ack_user_id;
  // The pending answer will replace history_ as a whole; this id lets OnQueryResult carry the copy
  // over.
  if (query_pending_) acked_while_pending_.insert(kept.ack_id);
  // Time, severity, object and message are the same in the copy, so the row stays where it is and
  // is only redrawn.
  rows_[row] = {EventSource::kHistory, &kept};
  NotifyRow(row);
}

void EventListModel::OnEventsReset() {
  // The manager's records go right after this call.
  Rebuild();
}

void EventListModel::OnLocalEvent(const model::EventRecord& record) {
  // Unlike the manager's notifications, the record here is used by address: it is matched against
  // the rows and stored in one as it is.
  const int32_t row = FindRecordRow(&record);
  if (!record.acked) {
    Update(EventSource::kLocal, &record, row);
  } else if (row >= 0) {
    RemoveRow(row);
  }
}

// Looks at the records, not at the rows, so events hidden by the filter count as well and still
// have their object's path and value when the filter is lifted.
bool EventListModel::Refers(model::RowRef object) const {
  if (manager_) {
    for (const auto& [id, record] : manager_->active_events())
      if (record.item == object) return true;
  }
  return std::any_of(history_.begin(), history_.end(),
                     [&](const model::EventRecord& record) { return record.item == object; });
}

void EventListModel::OnObjectRemoved(model::ObjectTreeNode* node) {
  // Told before the node and its row go: both are still there.
  const model::RowRef object = node->ref();
  if (store_ == nullptr || object.kind == model::TABLE_NONE || !Refers(object)) return;
  // An object that left, came back and leaves again overwrites its earlier entry.
  GoneObject& gone = gone_[object];
  gone.path = node->GetPath();
  const model::ConfigTable* table = store_->schema().FindTable(object.kind);
  const auto* row = static_cast<const uint8_t*>(node->row());
  // The row's bytes are copied at the table's record size, since the pointer is good only while
  // the object is still there.
  if (table != nullptr && row != nullptr) gone.row.assign(row, row + table->record_size());
}

// Callers check store_ first. The live row wins over the remembered one, and a pointer into gone_
// holds only until a Rebuild drops the entry.
const void* EventListModel::ObjectRow(model::RowRef object) const {
  const model::ConfigTable* table = store_->schema().FindTable(object.kind);
  if (const void* row = table != nullptr ? table->FindRow(object.id) : nullptr) return row;
  const auto gone = gone_.find(object);
  return gone != gone_.end() && !gone->second.row.empty() ? gone->second.row.data() : nullptr;
}

void EventListModel::OnObjectChanged(model::ObjectTreeNode* node) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Local rows show a fixed label instead of an object. The order uses the object's kind and id,
    // not its name, so a redraw is enough and no sort follows.
    if (rows_[i].source != EventSource::kLocal && rows_[i].record->item == node->ref())
      NotifyRow(static_cast<int32_t>(i));
  }
}

void EventListModel::Acknowledge(std::span<const EventKey> events) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The ids are collected before anything is acknowledged, because acknowledging a local event can
  // come back through OnLocalEvent and remove a row in the middle of the loop. A history key goes
  // into neither list.
  std::vector<int32_t> active;
  std::vector<int32_t> local;
  for (const EventKey& event : events) {
    if (FindRow(event) < 0) continue;
    if (event.source == EventSource::kActive) active.push_back(event.ack_id);
    if (event.source == EventSource::kLocal) local.push_back(event.ack_id);
  }
  if (manager_) {
    for (int32_t id : active) manager_->QueueAcknowledge(id);
  }
  if (log_) {
    for (int32_t id : local) log_->Acknowledge(id);
  }
}

void EventListModel::CancelQuery() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  requests_.CancelAll();
  request_id_ = 0;
  query_pending_ = false;
  // These ids matter only to the answer just given up. The copies themselves stay in history_, and
  // so do their rows.
  acked_while_pending_.clear();
}

void EventListModel::Query() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The old request goes first, so a late answer for the previous period cannot fill the new one.
  CancelQuery();
  // The rows go before the records they point at.
  rows_.clear();
  SetRowCount(0);
  history_.clear();
  period_ = {};
  if (mode_ != kModeCurrent && reader_) {
    period_ = QueryPeriod(mode_, interval_, base::FileTimeNow());
    app::LogPrintf("Query events from %s", client::FileTimeToText(period_.from, kTimeFlags).c_str());
    // Set before the call because the reader may answer from inside it. request_id_ is still 0
    // then, and OnQueryResult takes any id; setting the flag afterwards would lose that answer and
    // leave the query pending.
    query_pending_ = true;
    const int32_t id = reader_(period_.from, period_.to, kAcknowledgedEvents, &requests_,
                               [this](int32_t sid, base::StatusCode result,
                                      const std::vector<model::EventRecord>& events) {
                                 OnQueryResult(sid, result, events);
                               });
    // A reader that failed at once has already answered.
    if (query_pending_) request_id_ = id;
  }
  // Local and active events are listed at once, without waiting for the history.
  Rebuild();
}

void EventListModel::OnQueryResult(int32_t id, base::StatusCode result,
                                   const std::vector<model::EventRecord>& events) {
  // With request 7 outstanding, an answer for 5 is ignored. An id of 0 means the reader has not
  // returned yet, so the answer can only be its own.
  if (!query_pending_ || (request_id_ != 0 && id != request_id_)) return;
  query_pending_ = false;
  request_id_ = 0;
  std::deque<model::EventRecord> received;
  // A failed query counts as an empty answer: the events acknowledged meanwhile are still carried
  // over below, and the list is rebuilt without stored ones.
  if (result != 0) {
    app::LogPrintf("Query events failed: %d", static_cast<int>(result));
  } else {
    received.assign(events.begin(), events.end());
  }
  // Events acknowledged while the answer was on its way stay listed, unless
  // the answer holds them already. A stored acknowledged event no longer
  // carries its id, so it is known by what it tells.
  for (const model::EventRecord& record : history_) {
    if (acked_while_pending_.count(record.ack_id) == 0) continue;
    const bool answered = std::any_of(received.begin(), received.end(),
                                      [&](const model::EventRecord& stored) {
                                        return SameEvent(stored, record);
                                      });
    if (!answered) received.push_back(record);
  }
  acked_while_pending_.clear();
  // The old records stay alive until the rows point at the new ones.
  history_.swap(received);
  Rebuild();
}

void EventListModel::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A row outside the list leaves the cell untouched.
  if (info.row < 0 || info.row >= static_cast<int32_t>(rows_.size())) return;
  const EventRow& row = rows_[info.row];
  const model::EventRecord& record = *row.record;
  const bool severe = static_cast<uint32_t>(record.severity) >= 80;
  // Waiting events are green; a local failure (a change the server did not
  // take, a lost link), which stays listed only until acknowledged, reads
  // as a severe event at once, never in the green of the others.
  const bool local_failure = row.source == EventSource::kLocal && severe;
  // The first match decides. A waiting server event of severity 90 is green and turns white on red
  // once acknowledged; an acknowledged one of 65 is yellow, of 59 uncoloured. A waiting local
  // event of 85 goes straight to red, while one of 70 is green.
  if (!record.acked && !local_failure) {
    info.background = kUnackedBackground;
  } else if (severe) {
    info.text_color = kSevereText;
    info.background = kSevereBackground;
  } else if (static_cast<uint32_t>(record.severity) >= 60) {
    info.background = kWarningBackground;
  }
  switch (info.column) {
    case kImportance:
      info.text = std::to_string(static_cast<uint32_t>(record.severity));
      break;
    case kTime:
      info.text = client::FileTimeToText(record.time, kTimeFlags);
      break;
    case kObject:
      if (row.source == EventSource::kLocal) {
        info.text = "Локальное событие";
      } else if (record.item.kind != model::TABLE_NONE && store_ != nullptr) {
        const auto gone = gone_.find(record.item);
        // An entry in gone_ can outlast the object's return, so the remembered path is used only
        // while the tree has no such node.
        info.text = gone != gone_.end() &&
                            store_->FindObjectNode(record.item.kind, record.item.id) == nullptr
                        ? gone->second.path
                        : store_->GetObjectTreePath(record.item.kind, record.item.id);
      }
      break;
    case kValue:
      if (store_ != nullptr &&
          (record.item.kind == model::TABLE_TS || record.item.kind == model::TABLE_TIT)) {
        // The configuration row supplies the formatting; with neither a live nor a remembered row
        // the cell stays empty.
        if (const void* config = ObjectRow(record.item)) {
          model::TVQ tvq;
          tvq.value = record.value;
          tvq.qualifier = record.qualifier;
          tvq.time = record.time;
          info.text = client::FormatTypedDisplayValue(*store_, record.item.kind, config, tvq, 7);
        }
      }
      break;
    case kMessage:
      info.text = base::WideToNarrow(record.message);
      break;
    case kUser:
      if (store_ != nullptr) info.text = store_->GetUserName(record.user_id);
      break;
    case kAckUser:
      if (store_ != nullptr) info.text = store_->GetUserName(record.ack_user_id);
      break;
    case kAckTime:
      info.text = client::FileTimeToText(record.ack_time, kTimeFlags);
      break;
    default:
      break;
  }
}

bool EventListModel::PutTypedCell(ExcelExport& block, int64_t sheet_row, int32_t sheet_column,
                                  int32_t row, int32_t column) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // False also covers a row outside the list, and where a value is put, the block's own result is
  // passed on.
  if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return false;
  const model::EventRecord& record = *rows_[row].record;
  switch (column) {
    case kImportance:
      return block.PutNumber(sheet_row, sheet_column, static_cast<uint32_t>(record.severity));
    case kTime:
      return block.PutDate(sheet_row, sheet_column, client::LocalVariantDate(record.time));
    case kAckTime:
      return block.PutDate(sheet_row, sheet_column, client::LocalVariantDate(record.ack_time));
    case kValue: {
      // A TIT's value is a number; a TS's state stays its text.
      if (store_ == nullptr || record.item.kind != model::TABLE_TIT ||
          store_->schema().GetTable(model::TABLE_TIT).FindRow(record.item.id) == nullptr)
        return false;
      return block.PutNumber(sheet_row, sheet_column, record.value);
    }
    default:
      return false;
  }
}

}  // namespace views
