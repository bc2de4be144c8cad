// The tag manager keeps one Tag for every TS and TIT row of the
// configuration's first category tree ("Все объекты") and is their host.
//
// Start, on "Main": RequestHistory asks the history service for the last
// stored values and, in a task of its own on the loop, creates the
// simulator and the tags (not configured yet) and starts following the
// tree, while the history worker reads. The answer is taken over in a task
// of its own too (never inside the history callback); once both have run,
// the completion is called, once. ConnectTags, called by the real-time server after the
// devices, then gives every tag its stored last value (no events, no
// archive writes), configures it (opening its channels) and starts the
// once-a-second staleness sweep.
//
// From then on tags come and go with their rows, which the configuration
// changes only once they are stored; a change of a row's channel texts or simulation fields reconfigures its tag, any other change
// re-evaluates it on the value it has; SIMULATE of a group reconfigures the
// tags below it.
//
// Tags whose channel texts lead back to them through other tags (a cycle
// the configuration held before edits making one were refused) get no
// channels and show MISCONFIGURED (unless simulated), with one log line per
// cycle; they are configured again once the cycle is broken.
//
// As the tags' host it turns change masks into events for the event sink,
// opens channels (device paths through the ChannelOpener, anything else as
// a LinkChannel on an item link opened through the MetrixData it was made
// with), hands out simulated channels and archives every committed value.
//
// Ownership: the manager owns the tags and the simulator. The MetrixData and
// the services given to RequestHistory are borrowed and outlive the manager;
// the configuration store too, and the manager stops following its tree when
// it goes. A channel that cannot be opened leaves its tag without it; no
// error of one tag stops the others.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string_view>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/pool_resource.h"
#include "common/base/weak_ptr.h"
#include "common/model/config_store.h"
#include "common/model/event_feed.h"
#include "common/model/metrix_data.h"
#include "common/model/object_tree.h"
#include "common/model/row_ref.h"
#include "common/model/pending_request_registry.h"
#include "server/app/tags/channel_opener.h"
#include "server/app/tags/simulator.h"
#include "server/app/tags/tag.h"
#include "server/history/history_records.h"
#include "server/history/history_service.h"

namespace tags {

class TagManager final : public TagHost, private model::ObjectTreeObserver {
 public:
  // The staleness sweep's period.
  static constexpr uint32_t kSweepPeriodMs = 1000;

  // Opens the items that channel texts name through `items` (not owned;
  // outlives the manager; null: such texts open nothing). Logs through
  // "[TagManager] " over `parent_logger` (not owned; may be null).
  TagManager(model::MetrixData* items, base::LogTarget* parent_logger);
  ~TagManager() override;
  TagManager(const TagManager&) = delete;
  TagManager& operator=(const TagManager&) = delete;

  // Keeps the services and asks for the last stored values; `completion`
  // runs once, on this thread's loop, after the tags were created. Throws
  // what the history read throws (std::logic_error without a loop).
  void RequestHistory(ChannelOpener* channels, model::EventSink* events,
                      model::ConfigStore* config, history::HistoryService* history,
                      std::function<void()> completion);
  // Restores the last values, configures every tag and starts the sweep.
  void ConnectTags();

  // The tag of a TS or TIT row, or null.
  Tag* FindTag(model::RowRef ref) const;
  // A manual value that a user entered: Tag::ProcessValue with index -1,
  // the tag's events it raises carrying the user's id (events of other tags
  // that follow it do not). Passes on what the tag throws.
  void ProcessManualValue(Tag* tag, const model::TVQ& record, int32_t user_id);
  const std::pmr::map<model::RowRef, Tag>& tags() const { return tags_; }
  // The tags that the staleness sweep visits.
  const std::map<model::RowRef, Tag*>& stale_watch() const { return stale_watch_; }
  Simulator* simulator() const { return simulator_.get(); }
  model::MetrixData* items() const { return items_; }
  base::LogTarget* logger() { return &logger_; }

  // TagHost. RaiseEvent hands BuildTagEvent to the event sink, with the
  // user of the manual value being processed on that tag (else 0). OpenChannel
  // opens a device path ("{...}") through the ChannelOpener and anything
  // else as a LinkChannel on an item link; a text that does not compile
  // throws std::runtime_error("Expression parsing error - <text>").
  // ArchiveValue is the history service's WriteValue.
  void RaiseEvent(Tag* tag, uint32_t change_mask, const model::TVQ& tvq) override;
  std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view text) override;
  std::unique_ptr<devices::ChannelSource> CreateSimulatedChannel(int32_t signal_id) override;
  void ArchiveValue(Tag* tag, const model::TVQ& tvq) override;
  // Logs the first drop of a tag and then every time the count doubles.
  void ReentryDropped(Tag* tag, const model::TVQ& record, uint64_t drops) override;

  // The tags whose channel texts lead back to them, kept without channels.
  const std::set<model::RowRef>& cyclic_tags() const { return cyclic_; }

 private:
  // The history answer, and the task it becomes.
  void OnLastValues(const std::vector<history::LastValueRecord>& values);
  void InitializeTags();
  // The completion, once the tags are made and the answer has come.
  void CompleteWhenReady();
  void SweepStale();

  // Creates (or replaces) the tag of a TS or TIT node; null for other kinds.
  Tag* CreateTag(model::ObjectTreeNode* node);
  // Tag::Configure, with what it throws logged instead of passed on; a tag
  // on a cycle of links gets no channels instead.
  void ConfigureTag(Tag* tag, bool simulate, bool force);
  // Finds the cycles of links among the tags anew: tags that joined one
  // lose their channels (one line per cycle names its tags), tags that left
  // one are configured again.
  void UpdateCycles();
  // The same with the cycles found: all of them, or with `all` false some
  // to add to those known (no tag leaves one then).
  void TakeCycles(const std::vector<std::vector<model::RowRef>>& cycles, bool all);
  // UpdateCycles in a task of its own, once for all the calls before it
  // runs: after a row that is going has left its table.
  void UpdateCyclesSoon();
  // Adds the tag to the staleness sweep, or takes it out, by its row.
  void WatchStaleness(Tag* tag);
  // Tag::Configure (IsSimulated, force false) for the tags of the node and
  // of every node below it.
  void ReconfigureSubtree(model::ObjectTreeNode* top);

  // ObjectTreeObserver, on the root of the first tree.
  void OnObjectAdded(model::ObjectTreeNode* node) override;
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectMoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) override;

  base::PrefixedLogger logger_;
  model::MetrixData* const items_;  // borrowed
  // Borrowed; set by RequestHistory.
  ChannelOpener* channels_ = nullptr;
  model::EventSink* events_ = nullptr;
  model::ConfigStore* config_ = nullptr;
  history::HistoryService* history_ = nullptr;
  std::function<void()> completion_;  // until it has run
  // The tag whose manual value is being processed, and the user who
  // entered it; null and 0 otherwise.
  Tag* acting_tag_ = nullptr;
  int32_t acting_user_ = 0;

  std::unique_ptr<Simulator> simulator_;
  // Each tag lives in its map node, and the nodes come from a pool of their
  // own: no allocation from the heap per tag of a large configuration, and
  // the tags lie together in memory. A tag stays where it was made until it
  // goes (a node handle carries it out of the map while it closes).
  base::PoolResource tags_pool_;
  std::pmr::map<model::RowRef, Tag> tags_{&tags_pool_};
  std::set<model::RowRef> cyclic_;
  bool cycles_due_ = false;  // UpdateCyclesSoon has posted its task
  // The tags the staleness sweep visits: those with a staleness period.
  std::map<model::RowRef, Tag*> stale_watch_;
  // The root followed, once the tags exist.
  model::ObjectTreeNode* observed_root_ = nullptr;
  base::MethodTimer<TagManager> sweep_timer_{this, &TagManager::SweepStale};

  // The last-values read while it is outstanding; dropping it cancels it.
  std::unique_ptr<model::PendingRequestRegistry> history_request_;
  std::vector<history::LastValueRecord> last_values_;
  bool tags_made_ = false;
  bool answered_ = false;
  // The loop of the thread that made the manager (debug builds check it).
  base::IoMessageLoop* const loop_ = base::IoMessageLoop::Current();
  // A posted continuation finds the manager gone.
  base::WeakPtrFactory<TagManager> weak_factory_{this};
};

}  // namespace tags
