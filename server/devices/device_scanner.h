// The device manager: turns the equipment tree of the configuration ("Все
// оборудование") into running devices and keeps them in step with it.
//
// Every tree node gets a DeviceNode; every enabled node whose record type
// has a device gets one: a top device (IEC link, MODBUS port) through
// CreateDevice, a device below another (IEC device, MODBUS device) through
// its parent device's CreateChild. From Initialize on the scanner follows
// the tree: nodes added, removed, moved and changed start, update, stop and
// delete devices, each step logged and raised as an event ("Запуск
// устройства", "Изменение параметров устройства", "Остановка устройства",
// "Удаление устройства"). A collector (SUBS) is transparent: it has no
// device, and the devices below it start and stop with it. A node below a
// disabled row counts as disabled.
//
// Device log lines go to one protocol log per protocol ("iec" for IEC links
// and devices, "modbus" for MODBUS ports and devices) and, as events of
// severity 50, to the event connections of the node and of every node above
// it.
//
// The scanner is also how other parts reach a device by its row: requests
// (ExecuteRequest), event connections (ConnectEvents) and value channels
// (CreateChannel).
//
// Ownership: the scanner owns the device nodes (and through them the
// devices) and the protocol logs. The configuration store, its tree, the
// MetrixData, the event sink and the log target are not owned and outlive
// the scanner.
//
// Thread contract: "Main" only; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/base/file_log_sink.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/model/config_store.h"
#include "common/model/event_feed.h"
#include "common/model/metrix_data.h"
#include "common/model/object_tree.h"
#include "common/model/row_ref.h"
#include "server/devices/channel_source.h"
#include "server/devices/device.h"
#include "server/devices/device_node.h"

namespace devices {

// Event texts of the scanner's steps.
inline constexpr char16_t kDeviceStartedText[] = u"Запуск устройства";
inline constexpr char16_t kDeviceUpdatedText[] = u"Изменение параметров устройства";
inline constexpr char16_t kDeviceStoppedText[] = u"Остановка устройства";
inline constexpr char16_t kDeviceDeletedText[] = u"Удаление устройства";
// The severity of device log lines as events.
inline constexpr int32_t kDeviceLogSeverity = 50;

class DeviceScanner : public model::ObjectTreeObserver {
 public:
  DeviceScanner();
  // Logs "Destroying", stops following the tree and deletes every node
  // without events.
  ~DeviceScanner() override;
  DeviceScanner(const DeviceScanner&) = delete;
  DeviceScanner& operator=(const DeviceScanner&) = delete;

  // Creates the protocol logs, the nodes and devices of the tree below
  // `root` (no events), then follows the tree. `event_sink` may be null (no
  // events); `config` and `items` (which opens items by their address;
  // may be null) are kept for the devices' use.
  void Initialize(model::ObjectTreeNode* root, model::EventSink* event_sink,
                  model::ConfigStore* config, model::MetrixData* items, base::LogTarget* log);

  // The row's device carries out the request (Device::IoCtrl). Throws
  // base::STATUS_DEVICE_ERROR for the null reference and for a row without
  // node or device.
  RequestResult ExecuteRequest(model::RowRef ref, model::ItemSubscriptionSet* requester,
                               std::string_view item_path, uint32_t code,
                               std::span<const uint8_t> data);
  // A new event connection of the row's node, owned by the caller, or null
  // (after "Can't find device to connect events") for a row without node.
  std::unique_ptr<model::EventFeed> ConnectEvents(model::RowRef ref);
  // A new channel of the row's node (DeviceNode::CreateChannel), owned by
  // the caller. Throws std::runtime_error("Bad device id") for a row
  // without node.
  std::unique_ptr<ChannelSource> CreateChannel(std::string_view name, model::RowRef ref);
  // The protocol log of a record kind, or null.
  base::FileLogSink* FindLogger(uint8_t kind) const;

  // A device's log line: "[path] text" in the protocol log of the node's
  // kind, and an event of severity 50 to the connections of the node and of
  // each node above it, in that order.
  virtual void WriteLog(DeviceNode* node, std::string_view text);
  // Lines of a device, as WriteLog of each in their order; while no
  // connection hears the node's events they reach the protocol log at once.
  virtual void WriteLogLines(DeviceNode* node, std::span<const std::string_view> lines);
  // Composed lines of a device (base::LogTarget::WriteComposed), as
  // WriteLogLines of them; while no connection hears the node's events
  // each is put together straight in the protocol log.
  void WriteComposedLogLines(DeviceNode* node, std::string_view lead, size_t count,
                             const base::LineComposer& compose);
  // A node's device changed its online state; nothing here.
  virtual void OnDeviceStateChanged(DeviceNode* node);

  // The node of a row, or null.
  DeviceNode* FindNode(model::RowRef ref) const;
  model::ConfigStore* config() const { return config_; }
  model::MetrixData* items() const { return items_; }

  // ObjectTreeObserver
  void OnObjectAdded(model::ObjectTreeNode* node) override;
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectMoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) override;

 protected:
  // The device of a top row of this kind, or null. The base makes none; the
  // protocols add IEC links and MODBUS ports.
  virtual std::unique_ptr<Device> CreateDevice(uint8_t kind);
  // The transmission map of a newly made device, or null. The base makes
  // none; the controlled-station side fills it.
  virtual std::unique_ptr<TransmissionMap> CreateTransmissionMap(int32_t row_id,
                                                                 base::LogTarget* device_log);

 private:
  // Whether a connection hears the events of the node or of one above it.
  static bool IsHeard(const DeviceNode* node);
  void CreateNode(DeviceNode* parent, model::ObjectTreeNode* tree_node);
  void CreateOrUpdate(DeviceNode* parent, model::ObjectTreeNode* tree_node,
                      bool disabled_by_parent, bool with_events);
  void CreateOrUpdateChildren(DeviceNode* node, bool disabled_by_parent, bool with_events);
  void Delete(model::ObjectTreeNode* tree_node, bool with_events);
  // The node of the tree node's parent; null at the top or when absent.
  DeviceNode* ParentNodeOf(model::ObjectTreeNode* tree_node) const;
  // Whether the tree node hangs below the root this scanner follows.
  bool IsFollowed(model::ObjectTreeNode* tree_node) const;
  void RaiseEvent(model::RowRef item, std::u16string_view text);

  model::ConfigStore* config_ = nullptr;
  model::MetrixData* items_ = nullptr;
  model::ObjectTreeNode* root_ = nullptr;
  model::EventSink* event_sink_ = nullptr;
  base::PrefixedLogger logger_;
  std::map<model::RowRef, std::unique_ptr<DeviceNode>> nodes_;
  std::map<uint8_t, std::shared_ptr<base::FileLogSink>> protocol_logs_;
  // Moves with every change of the tree heard, so that the paths that the
  // nodes keep for their log lines are made again.
  uint64_t tree_version_ = 1;
  // The node's lead and a run's own, joined once per run; its room is kept.
  std::string run_lead_;
  // The loop of the thread that made the scanner (debug builds check it).
  base::IoMessageLoop* const loop_ = base::IoMessageLoop::Current();
};

}  // namespace devices
