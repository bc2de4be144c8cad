// The history service of the server: HistoryService over a store manager
// that runs on a worker thread of its own ("History").
//
// Start reads the settings and the configuration: the history directory is
// the data folder joined with the server parameter "history-type", which
// must name a folder inside the data folder (IsHistoryFolder); every
// history database row and every TS and TIT item's database go to the store
// manager; then both configuration trees are observed, the worker starts
// and the stores are opened there. A "history-type" that names anything
// else leaves the history stores out (one log line): the server runs on,
// reads are answered empty and values and events are not kept. From then on every service operation
// and every configuration change (a database added, removed or given
// another DEPTH; an item added, removed or given another history database)
// becomes a task on the worker, in the order they happen. The values
// written on "Main" go together: they wait at most kHandOverDelayMs (and
// never behind the next other task, which keeps the order) and then go as
// one task, so that a line polled without pause, whose every pass brings
// values, wakes the worker once for many passes rather than once a pass;
// a task carries at most kValuesPerTask values, so a pass that commits a
// value for every tag (the start) hands them over as they come rather than
// in one vector grown to hold them all. Nothing reads the stores but
// through such tasks, and they commit every 5000 ms, so the wait shows
// nowhere.
//
// A value written on "Main" that would change nothing in the store manager
// but the time of its item's last value (an unchanged repeat, neither
// sporadic nor late) is not handed over at all: "Main" keeps what the
// manager knows of each item's last value (learnt from the answers to
// ReadLastValues made on "Main", and from what it hands over since) and
// holds the repeat's time itself. A held time reaches the manager only where
// it matters there: before a later value of the item that is older than it
// (which then stays late), before a read of last values, and at the end
// (the saved last values). Items that "Main" knows nothing of yet (added
// before any read, or written from another thread) have every value handed
// over.
//
// The values handed over and not yet archived are bounded: when the worker
// falls behind by max_values_behind values (it archives more slowly than
// the devices change, as on a busy machine), "Main" stops handing over
// changes of the items it knows and holds each item's newest change as it
// holds a repeat's time; a change that replaces a held one never reaches
// the archive and is counted (a late change, which cannot wait, likewise).
// Once the worker is back under half the bound (looked at with every change
// and every kCatchUpCheckMs), the held changes go over, each item's newest
// one, with their held times. A line in the log tells when the archive
// falls behind and, once it has caught up, how many values it missed. Every
// item's last value stays right throughout; only the archive is thinned.
//
// A manual value to store (StoreManualValue) goes to the worker as a write
// does, behind whatever "Main" held of its item; the worker answers once it
// is committed (HistoryStoreManager).
//
// The destructor lets every task posted so far run, releases the store
// manager on the worker (which saves last values and closes the stores),
// stops the worker, stops observing and cancels the reads still pending,
// so no answer reaches a caller afterwards.
//
// Thread contract: built, started, called and destroyed on "Main" (reads
// may come from any thread with a loop). The log target given to Start is
// written by the worker while it runs and by the calling thread only before
// the worker starts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/pool_resource.h"
#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/base/worker_thread.h"
#include "common/model/config_store.h"
#include "common/model/object_tree.h"
#include "server/history/history_service.h"
#include "server/history/history_store_manager.h"

namespace history {

// The server parameter naming the history folder below the data folder.
inline constexpr char kHistoryTypeParam[] = "history-type";

// Whether a "history-type" value may name the history folder: empty (the
// data folder itself) or a relative path of plain folder names joined by
// '/' (none empty, "." or "..", none with '\\' or a control character,
// each at most 255 bytes), so the folder stays inside the data folder.
bool IsHistoryFolder(std::string_view setting);

class HistoryServiceImpl : public HistoryService, private model::ObjectTreeObserver {
 public:
  // The most values written on "Main" that one task hands over (80 KB).
  static constexpr size_t kValuesPerTask = 2048;
  // The longest a value written on "Main" waits for its task.
  static constexpr uint32_t kHandOverDelayMs = 20;
  // The most values handed over and not yet archived (about 10 MB).
  static constexpr size_t kMaxValuesBehind = size_t{1} << 18;
  // How often "Main" looks whether the worker has caught up while no value
  // is written.
  static constexpr uint32_t kCatchUpCheckMs = 100;

  // `factory` makes the stores (tests put failing ones in);
  // `max_values_behind` bounds the values handed over and not yet archived.
  explicit HistoryServiceImpl(StorageFactory factory = CreateHistoryStorage,
                              size_t max_values_behind = kMaxValuesBehind);
  ~HistoryServiceImpl() override;
  HistoryServiceImpl(const HistoryServiceImpl&) = delete;
  HistoryServiceImpl& operator=(const HistoryServiceImpl&) = delete;

  // Throws std::runtime_error: "Can't get configuration" without a
  // configuration, "Can't start thread" when the worker cannot start. A
  // "history-type" that names no folder inside the data folder is logged
  // and the service starts without stores.
  // `log` (not owned) receives the service's lines and outlives it.
  void Start(model::ConfigStore* configuration, base::LogTarget* log);

  const std::string& history_directory() const { return history_directory_; }

  int32_t ReadLastValues(model::SubscriptionTarget* target, LastValuesCallback callback) override;
  int32_t ReadValues(uint8_t kind, uint32_t id, base::FileTime from, base::FileTime to,
                     model::SubscriptionTarget* target, ValuesCallback callback) override;
  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) override;
  int32_t ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                     model::SubscriptionTarget* target, EventsCallback callback) override;
  void WriteEvent(const model::EventRecord& event) override;
  int32_t AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id,
                           model::SubscriptionTarget* target, CommittedCallback callback) override;
  int32_t TakeBackManualValue(uint8_t kind, uint32_t id, const model::TVQ& value,
                              model::SubscriptionTarget* target,
                              CommittedCallback callback) override;
  int32_t StoreManualValue(uint8_t kind, uint32_t id, const model::TVQ& value,
                           model::SubscriptionTarget* target, CommittedCallback callback) override;

 private:
  void OnObjectAdded(model::ObjectTreeNode* node) override;
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) override;

  // Hands fn(manager) to the worker, behind the values written so far on
  // "Main"; false when no worker runs.
  bool Post(std::function<void(HistoryStoreManager*)> fn);
  // A write answered once it is in the file: `write` takes the reply on the
  // worker. Without stores nothing is kept, so nothing is waited for: true
  // at once.
  int32_t PostCommitted(model::SubscriptionTarget* target, CommittedCallback callback,
                        std::function<void(HistoryStoreManager*, CommitReply*)> write);
  bool PostTask(std::function<void(HistoryStoreManager*)> fn);
  // The values written so far, as one task.
  void PostValues();
  // A value for the worker, in the next task of values.
  void QueueValue(uint8_t kind, uint32_t id, const model::TVQ& value);
  // The same without arming the timer, for a caller that posts at once.
  void AppendValue(uint8_t kind, uint32_t id, const model::TVQ& value);
  // The held changes and times of last values, for a task that follows at
  // once (see the header).
  void HandOverHeld();
  // The same for one item.
  struct KnownItem;
  void HandOverHeld(uint64_t key, KnownItem* item);
  // Whether the worker is too far behind for changes to be handed over;
  // hands the held ones over once it has caught up.
  bool Behind();
  void CheckCatchUp();
  // A change of a known item while the worker is behind.
  void HoldBehind(uint64_t key, const model::TVQ& value, bool late);
  // A line of the service's log, written on the worker, which owns the log
  // while it runs.
  void LogOnWorker(std::string line);
  // The answer to a read of last values made on "Main" as the `read`th.
  void LearnLastValues(uint64_t read, const std::vector<LastValueRecord>& values);
  // A configuration change of an item: what the manager knows of it now.
  void ForgetItem(model::RowRef ref, bool added);
  void PostItemDatabase(const model::ObjectTreeNode* node);
  void PostDatabase(const model::ObjectTreeNode* node);
  void StopObserving();

  model::ConfigStore* configuration_ = nullptr;
  base::PrefixedLogger logger_;
  std::string history_directory_;
  int32_t store_type_ = kSqliteStore;
  base::RefPtr<HistoryStoreManager> manager_;
  std::unique_ptr<base::WorkerThread> worker_;
  // The values written and not yet handed over ("Main" only), and the
  // timer that hands them over at the latest.
  std::vector<HistoryStoreManager::ValueWrite> values_;
  base::MethodTimer<HistoryServiceImpl> hand_over_timer_{this, &HistoryServiceImpl::PostValues};
  // What the store manager knows of an item's last value, as "Main" can
  // tell ("Main" only).
  struct KnownItem {
    model::TVQ last;           // as the manager has it once what is held is handed over
    model::TVQ change;         // the newest change held while the worker is behind
    uint64_t touched = 0;      // reads_ when last written, held or changed in the configuration
    bool known = false;        // last is what the manager has
    bool held = false;         // last's time was not handed over
    bool held_change = false;  // change was not handed over
  };
  base::PoolResource known_pool_;
  std::pmr::unordered_map<uint64_t, KnownItem> known_{&known_pool_};
  size_t held_ = 0;      // items with a held time or change
  uint64_t reads_ = 0;   // reads of last values made on "Main"
  // Set by a value written from another thread: "Main" then hands every
  // value over, as it can no longer tell what the manager knows.
  std::atomic<bool> foreign_writes_{false};
  base::IoMessageLoop* main_loop_ = nullptr;
  // Values handed over and not yet archived: added on "Main", taken off by
  // the worker as it archives them.
  std::atomic<size_t> values_in_flight_{0};
  const size_t max_values_behind_;
  bool behind_ = false;               // changes are held ("Main" only)
  uint64_t missed_while_behind_ = 0;  // values not archived since it fell behind
  uint64_t missed_ = 0;               // in all
  base::MethodTimer<HistoryServiceImpl> catch_up_timer_{this, &HistoryServiceImpl::CheckCatchUp};
  // The observed roots of the trees of databases and of objects.
  model::ObjectTreeNode* databases_root_ = nullptr;
  model::ObjectTreeNode* objects_root_ = nullptr;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace history
