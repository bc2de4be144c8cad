// The rows of an event window: the workstation's local events, the active
// events the EventManager keeps, and, for a past period, the acknowledged
// events the history returns, filtered by a minimum importance and a set of
// objects (with everything below them), newest first.
//
// Rows point at records they never own: local ones in the LocalEventLog,
// active ones in the EventManager's map, history ones in the model's own
// list. Every way a record can go is heard before it goes: the log and the
// manager tell of acknowledgements, the manager of a reset of its events
// (a reconnection), on which the model rebuilds; a history answer replaces
// the list only together with the rows. Events acknowledged while a period
// is shown stay listed, as copies; also when the history answer for the
// period was asked before they were acknowledged.
//
// An event outlives its object: when an object that events refer to leaves
// the configuration, the model keeps what it was shown as (its path in the
// tree, its row for the value's format and units) and goes on showing its
// events so, rather than as an unknown object without a value.
//
// Sorting after a burst of notifications is deferred to one 100 ms timer,
// a rebuild after a change of the object filter to one 300 ms timer.
//
// Thread contract: the user-interface thread; the store, the manager and
// the history reader outlive the model.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/app/event_interval.h"
#include "client/app/local_event_log.h"
#include "client/controls/grid.h"
#include "client/views/events/event_period.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/model/event_manager.h"
#include "common/model/object_tree.h"
#include "common/model/pending_request_registry.h"
#include "common/model/row_ref.h"

namespace model {
class ConfigStore;
}

namespace client {
class HistoryProxy;
}

namespace views {

class ExcelExport;

enum class EventSource : int32_t { kActive = 0, kHistory = 1, kLocal = 2 };

struct EventRow {
  EventSource source = EventSource::kActive;
  const model::EventRecord* record = nullptr;
};

// An event as a row shows it, whatever its row: active and local events
// are told apart by their source, each numbered by its ack_id.
struct EventKey {
  EventSource source = EventSource::kActive;
  int32_t ack_id = 0;
  bool operator==(const EventKey&) const = default;
};

// Reads the stored events from..to (to 0: no bound) passing the filter for
// `waiter`; the callback gets the subscription id, the result and the
// events. Returns the subscription id. HistoryReader makes one of a
// HistoryProxy.
using EventsCallback = std::function<void(int32_t, base::StatusCode,
                                          const std::vector<model::EventRecord>&)>;
using EventReader = std::function<int32_t(base::FileTime from, base::FileTime to,
                                          int32_t filter, model::SubscriptionTarget* waiter,
                                          EventsCallback callback)>;
EventReader HistoryReader(client::HistoryProxy* proxy);

class EventListModel : public ui::GridModel,
                       private model::EventObserver,
                       private app::LocalEventListener,
                       private model::ObjectTreeObserver {
 public:
  // The model columns.
  enum Column : int32_t {
    kImportance = 0,
    kTime = 1,
    kObject = 2,
    kValue = 3,
    kMessage = 4,
    kUser = 5,
    kAckUser = 6,
    kAckTime = 7,
    kColumnCount = 8,
  };
  static constexpr uint32_t kSortDelayMs = 100;
  static constexpr uint32_t kRebuildDelayMs = 300;
  // The history's filter of acknowledged events.
  static constexpr int32_t kAcknowledgedEvents = 1;

  // None is owned; `manager` may be null (no server events), `log` too (no
  // local events).
  EventListModel(model::ConfigStore* store, model::EventManager* manager, EventReader reader,
                 app::LocalEventLog* log);
  ~EventListModel() override;

  // Queries again when the mode is the interval or another than now.
  void SetMode(int32_t mode);
  int32_t Mode() const { return mode_; }
  const app::EventInterval& Interval() const { return interval_; }
  // Stores only; SetMode(kModeInterval) queries.
  void SetInterval(const app::EventInterval& interval) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    interval_ = interval;
  }

  void SetMinImportance(uint32_t importance);
  uint32_t MinImportance() const { return min_importance_; }
  // True when the object was new (removed: when it was there); a rebuild
  // follows after kRebuildDelayMs.
  bool AddObjectFilter(model::RowRef object);
  bool RemoveObjectFilter(model::RowRef object);
  const std::set<model::RowRef>& ObjectFilter() const { return filter_; }
  bool IsFiltered() const { return min_importance_ != 0 || !filter_.empty(); }

  // The manager whose active events are listed, or null.
  model::EventManager* manager() const { return manager_; }

  const model::EventRecord& RowRecord(int32_t row) const { return *rows_[row].record; }
  EventSource RowSource(int32_t row) const { return rows_[row].source; }

  EventKey RowKey(int32_t row) const { return {rows_[row].source, rows_[row].record->ack_id}; }
  // ui::GridModel: a row's id is its event's, the server's events told from
  // the workstation's own; an event acknowledged and kept as a copy keeps
  // its id.
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override;
  // The row of an event; -1 when it is no longer listed so (gone, or
  // acknowledged meanwhile and kept as a copy).
  int32_t FindRow(const EventKey& event) const;

  // Acknowledges the events still listed: active ones through the manager
  // (their rows change when the server answers), local ones at once; history
  // rows are acknowledged already, and an event no longer listed is skipped.
  void Acknowledge(std::span<const EventKey> events);

  // Starts over for the mode: the rows are rebuilt, and for a period the
  // history is asked.
  void Query();
  // Forgets the outstanding history request; the rows stay.
  void CancelQuery();
  bool IsQueryPending() const { return query_pending_; }

  // The period the last query asked for ({0, 0} in the mode Current).
  const EventPeriod& QueriedPeriod() const { return period_; }

  // ui::GridModel. Colours: an acknowledged event of severity 80 and above
  // white on red, of 60 and above on yellow; waiting events on green, except
  // a local failure (severity 80 and above), which is white on red at once.
  void GetCell(ui::GridCellInfo& info) override;

  // A cell of a row put into an export block as its own kind: times as
  // dates, the importance and a TIT's value as numbers. False for the
  // cells that are texts (GetCell's), which are left to the caller.
  bool PutTypedCell(ExcelExport& block, int64_t sheet_row, int32_t sheet_column, int32_t row,
                    int32_t column) const;

  // The deferred work, at once (the timers call these).
  void Rebuild();
  void SortRows();

 private:
  // model::EventObserver.
  void OnEventAdded(const model::EventRecord& record) override;
  void OnEventAcknowledged(const model::EventRecord& record) override;
  void OnEventsReset() override;
  // app::LocalEventListener.
  void OnLocalEvent(const model::EventRecord& record) override;
  // model::ObjectTreeObserver.
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged(model::ObjectTreeNode* node) override;
  // Whether an active or a history event refers to the object.
  bool Refers(model::RowRef object) const;
  // The configuration row of an event's object: the live one, or the one it
  // had when it left; null for none.
  const void* ObjectRow(model::RowRef object) const;

  bool Passes(const model::EventRecord& record) const;
  // A new row at the top when `row` is -1, else that row redrawn; the sort
  // follows later.
  void Update(EventSource source, const model::EventRecord* record, int32_t row);
  int32_t FindRecordRow(const model::EventRecord* record) const;
  void RemoveRow(int32_t row);
  void NotifyRow(int32_t row);
  void OnQueryResult(int32_t id, base::StatusCode result,
                     const std::vector<model::EventRecord>& events);

  model::ConfigStore* const store_;
  model::EventManager* const manager_;
  EventReader reader_;
  app::LocalEventLog* const log_;

  int32_t mode_ = kModeCurrent;
  app::EventInterval interval_;
  EventPeriod period_;
  uint32_t min_importance_ = 0;
  std::set<model::RowRef> filter_;
  // Appending keeps the addresses of the records already in it.
  std::deque<model::EventRecord> history_;
  // Events acknowledged while the pending query ran: its answer may not
  // hold them yet.
  std::set<int32_t> acked_while_pending_;
  std::deque<EventRow> rows_;
  // The objects that left the configuration while events referred to them:
  // their path and their row as they were; kept while an event refers to
  // one.
  struct GoneObject {
    std::string path;
    std::vector<uint8_t> row;
  };
  std::map<model::RowRef, GoneObject> gone_;
  bool query_pending_ = false;
  int32_t request_id_ = 0;
  base::MethodTimer<EventListModel> rebuild_timer_{this, &EventListModel::Rebuild};
  base::MethodTimer<EventListModel> sort_timer_{this, &EventListModel::SortRows};
  model::PendingRequestRegistry requests_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
