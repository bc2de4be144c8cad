// The server's MetrixData: the one object through which items are opened by
// name and through which writes reach the field.
//
// Items: a TS or TIT row's path ("TS.12", or its alias) opens the row's
// TagItem, one per tag, kept in an item cache; "<path>!Quality" a
// QualityItem on it (any other property throws "Invalid property id"); a
// channel path ("{IEC_DEV.1!101}", or the server's own load "{Server!PCPU}",
// "{Server!PMem}", "{Server!CPU}", "{Server!Mem}") a MirrorItem on the
// channel. OpenChannel makes the channel itself, for the tags' C1_ITEM and
// C2_ITEM.
//
// Writes (Control), each an operation of this publisher or of a device:
//   flags 0x2  a manual value: a task on the loop processes it as the tag's
//              value with MANUAL | SPORADIC (0x402), its events in the
//              caller's name, once the configuration has stored the
//              changes made before (ConfigStore::WhenStored). The value
//              acts only once the history has stored it
//              (HistoryService::StoreManualValue); with 0x4 the tag is
//              locked too, the lock stored after the value and before it
//              acts (a tag already locked needs none). From the moment
//              the value takes its time until it acts or is refused, its
//              tag takes no field value (Tag::HoldForManualValue): one
//              newer than the manual value would stay shown, locked in. A
//              value that could not be stored, or whose lock could not,
//              changes nothing: it is not applied (the history takes it
//              back), its tag follows its channels again, and it completes
//              with kResultFail or the lock's code
//   else       a control command: the row's CONTROL_ITEM names the device
//              and its item, the device carries out request 0x304 (TS),
//              0x305 (TS select) or 0x306 (TIT); a TIT select needs no device
//              and succeeds at once. Every command that is no select is
//              journalled through the ControlTracker.
// Operations of this publisher always end after Control has returned: as
// tasks on the loop. A subscriber that withdraws one before its task ran
// (ItemPublisher::RemoveSubscription) cancels it: nothing is written and
// nothing completes. A manual value withdrawn while its value or lock is
// being stored is carried to its end, untold, so that the two stay
// together. Lock writes the row's LOCKED through the
// configuration; the tag manager follows the change.
//
// Readiness: until the real-time server has attached the tags (Attach),
// every item open throws std::runtime_error("Tags are not ready"); until
// the devices and tags are connected as well (SetReady), Control and Lock
// throw kNotReady. Nothing is dereferenced before it is there.
//
// Failures are thrown, as MetrixData says: result codes as base::StatusCode,
// texts as std::runtime_error. Results that come later arrive through the
// operation.
//
// Ownership: the real-time server owns the provider and everything given to
// Attach except the tracker, which the provider owns; the services outlive
// it, and Detach comes before the tag manager goes. Destruction cancels the
// writes still waiting; ItemPublisher then completes the operations still
// open with kResultAbort.
//
// For tests: with SCADA_TEST_ITEM_HISTORY_MS naming a period in ms, the
// provider logs "Items hold <n> history values" that often once attached:
// the values the history maps of the items in its cache hold.
//
// Thread contract: "Main" only; the thread's loop runs the write tasks and
// the item cache.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/config_store.h"
#include "common/model/event_feed.h"
#include "common/model/expiring_cache.h"
#include "common/model/item_publisher.h"
#include "common/model/metrix_data.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/row_ref.h"
#include "common/model/pending_request_registry.h"
#include "server/app/realtime/control_tracker.h"
#include "server/app/tags/channel_opener.h"
#include "server/app/tags/tag_manager.h"
#include "server/devices/device_scanner.h"
#include "server/history/history_service.h"

namespace model {
class EventManager;
}  // namespace model

namespace server {

// What Control and Lock throw before the real-time side runs.
inline constexpr base::StatusCode kNotReady = base::kResultFail;

// Names the period of the test log line of the items' history values.
inline constexpr char kItemHistoryLogVariable[] = "SCADA_TEST_ITEM_HISTORY_MS";

class RtDataProvider : public model::MetrixData,
                       public model::ItemPublisher,
                       public tags::ChannelOpener {
 public:
  using LockCallback = std::function<void(int32_t request, base::StatusCode status)>;

  // What the provider serves from once the tags exist. Borrowed.
  struct Services {
    model::ConfigStore* config = nullptr;
    history::HistoryService* history = nullptr;
    tags::TagManager* tags = nullptr;
    devices::DeviceScanner* devices = nullptr;
    model::EventSink* events = nullptr;
    // Whose event states the tags' items follow; null: none.
    model::EventManager* event_manager = nullptr;
  };

  // Logs through "[MetrixData] " over `parent_logger` (not owned; may be
  // null).
  explicit RtDataProvider(base::LogTarget* parent_logger);
  ~RtDataProvider() override;

  // The tags exist: items open from now on. Needs the thread's loop (the
  // item cache's sweep).
  void Attach(const Services& services);
  // Replaces the tracker that journals control commands.
  void SetControlTracker(std::unique_ptr<ControlTracker> tracker);
  // Devices and tags are connected: commands are taken from now on.
  void SetReady() { ready_ = true; }
  // Back to refusing everything; before the tag manager goes.
  void Detach();

  // MetrixData.
  model::ItemSubscriptionSet::Key Control(model::ItemSubscriptionSet* subscriber, uint8_t kind,
                                          int32_t id, double value, int32_t user_id,
                                          uint32_t flags) override;
  model::Item* OpenItem(std::string_view address) override;

  // ChannelOpener: a new channel of a device item path. Throws
  // std::runtime_error "Can't parse channel path" for a text that is no
  // such path, "Bad device path" when the device part names no device row.
  std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view path) override;

  // Locks or unlocks the row (LOCKED 1 or 0) through a configuration write
  // made for `registry`, whose completion gets `callback`; returns the
  // write's request id. Throws std::runtime_error("Table doesn't exist")
  // for a kind without table, kResultFail for a missing row,
  // kResultInvalidArg for a kind without LOCKED, and the result code 1
  // (S_FALSE) when the row is already in that state (LOCKED 255 counts as
  // unlocked, as 0 does).
  int32_t Lock(model::PendingRequestRegistry* registry, bool lock, LockCallback callback, uint8_t kind,
               int32_t id);

  // Null until attached.
  tags::TagManager* tag_manager() const { return services_.tags; }
  devices::DeviceScanner* device_scanner() const { return services_.devices; }
  model::EventSink* event_sink() const { return services_.events; }
  ControlTracker* control_tracker() const { return tracker_.get(); }
  // Tags and devices are connected.
  bool ready() const { return ready_ && services_.tags != nullptr; }
  // Writes whose task has not finished yet.
  size_t pending_write_count() const { return pending_.size(); }
  // The values the history maps of the cached items hold.
  size_t HistoryValueCount() const;

 protected:
  // A write withdrawn before its task finished is cancelled, unless it is
  // being stored.
  void OnRemoving(uint32_t id) override;

 private:
  using Key = model::ItemSubscriptionSet::Key;
  struct PendingWrite;

  // The cached TagItem of a TS or TIT row.
  model::Item* OpenTagItem(model::RowRef ref);

  // A new operation for the subscriber whose task runs `write` on the loop.
  Key StartWrite(model::ItemSubscriptionSet* subscriber, std::shared_ptr<PendingWrite> write);
  void Post(uint32_t id, std::shared_ptr<PendingWrite> write);
  void RunWrite(uint32_t id, const std::shared_ptr<PendingWrite>& write);
  // The manual value is stored (HistoryService::StoreManualValue), then its
  // lock if it asks for one, then it is applied (SetManualValue: its
  // result code); a refused lock takes the value back.
  void StoreManualValue(uint32_t id, const std::shared_ptr<PendingWrite>& write);
  void OnValueStored(uint32_t id, const std::shared_ptr<PendingWrite>& write, bool stored);
  void OnLockDone(uint32_t id, const std::shared_ptr<PendingWrite>& write,
                  base::StatusCode status);
  base::StatusCode SetManualValue(const PendingWrite& write);
  // The end of a manual value: its tag released, then Finish, or for one
  // withdrawn, nothing told.
  void End(uint32_t id, const std::shared_ptr<PendingWrite>& write, base::StatusCode status);
  // Ends the write's hold of its tag, if it has one.
  void ReleaseTag(PendingWrite& write, bool applied);
  // Whether the row is locked; throws as Lock does for a row that has no
  // lock.
  bool IsLocked(uint8_t kind, int32_t id) const;
  // Takes the write out and completes its operation.
  void Finish(uint32_t id, base::StatusCode status);

  Key ExecuteCommand(model::ItemSubscriptionSet* subscriber, model::RowRef ref, double value,
                     int32_t user_id, uint32_t flags);

  // The test log line (kItemHistoryLogVariable).
  void LogHistoryValueCount();

  Services services_;
  bool ready_ = false;
  std::map<uint32_t, std::shared_ptr<PendingWrite>> pending_;
  // Manual values withdrawn while under way.
  std::set<std::shared_ptr<PendingWrite>> carried_;
  std::unique_ptr<model::ExpiringCache> cache_;
  std::unique_ptr<ControlTracker> tracker_;
  // The loop of the thread that made the provider (debug builds check it).
  base::IoMessageLoop* const loop_ = base::IoMessageLoop::Current();
  base::MethodTimer<RtDataProvider> history_count_timer_{this,
                                                         &RtDataProvider::LogHistoryValueCount};
};

}  // namespace server
