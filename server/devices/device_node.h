// The device tree: one DeviceNode for every node of the configuration's
// equipment tree ("Все оборудование"), made and deleted by the device
// manager (device_scanner.h). A node holds its running device, when it has
// one, knows whether that device and the devices above it are online, gives
// the device its log target, and hands out what others watch a device
// through: value channels by name, and event connections that carry the
// device's log lines as events.
//
// Channels outlive devices: a channel of a node without device shows no
// value with the misconfigured bit, and follows the next device that the
// node gets. A collector (SUBS) node never has a device and does not hold
// the nodes below it offline.
//
// Channel names (case does not matter): "Online" and "Enabled" are answered
// by the node; "Conns", "ActConns", "MsgOut", "MsgIn", "ByteOut", "ByteIn"
// are the device's properties; any other name is a point of the device
// (Device::ParseItemPath).
//
// Ownership: the node owns its device. Channels and event connections
// belong to whoever asked for them; when the node goes first it detaches
// them (channels tell their listeners OnClosed; connections stay open and
// deliver nothing more). The tree node, the parent node and the scanner
// outlive the node.
//
// Thread contract: "Main" only; no locks.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/base/file_time.h"
#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "common/model/event_feed.h"
#include "common/model/item_path.h"
#include "common/model/object_tree.h"
#include "server/devices/channel_source.h"
#include "server/devices/device.h"

namespace devices {

class DeviceEventConnection;
class DeviceScanner;
class NodeStateChannel;
class PropertyChannel;

// One row of the channel table: its row number is the property id.
using model::ChannelName;
inline constexpr const auto& kChannelNames = model::kDeviceChannelNames;
static_assert(std::size(model::kDeviceChannelNames) == kPropertyCount);
// The row of a name, without regard to case; -1 for none.
int FindChannelName(std::string_view name);

class DeviceNode {
 public:
  // Offline, without device; the node joins its parent's children. The
  // parent may be null (a top node); the scanner may be null (log lines then
  // go nowhere).
  DeviceNode(model::ObjectTreeNode* tree_node, DeviceNode* parent, DeviceScanner* scanner);
  virtual ~DeviceNode();
  DeviceNode(const DeviceNode&) = delete;
  DeviceNode& operator=(const DeviceNode&) = delete;

  // The device reports a change of its online state.
  virtual void OnStateChanged();
  // A log line of the device: to the scanner (protocol log, events).
  virtual void WriteLog(std::string_view text);
  // Log lines of the device, in their order, handed to the scanner at once.
  void WriteLogLines(std::span<const std::string_view> lines);
  // Composed log lines of the device, handed to the scanner at once.
  void WriteComposedLogLines(std::string_view lead, size_t count,
                             const base::LineComposer& compose);

  // Replaces the device (null: none), deleting the old one; binds the
  // property channels to the new one and refreshes the node's state.
  void SetDevice(std::unique_ptr<Device> device);
  // A new channel of that name (see above), owned by the caller.
  std::unique_ptr<ChannelSource> CreateChannel(std::string_view name);
  // A new event connection of this node, owned by the caller.
  std::unique_ptr<model::EventFeed> ConnectEvents();
  // Hands the event to the sink of every connection of this node.
  void DeliverEvent(const model::EventRecord& record);
  bool has_event_connections() const { return !event_connections_.empty(); }
  // "[<path>] ", the node's path in the tree (ObjectTreeNode::GetPath) as
  // its log lines begin, made again only when `tree_version` differs from
  // the version it was made at (the scanner moves its version with every
  // change it hears).
  const std::string& LogLead(uint64_t tree_version);

  model::ObjectTreeNode* tree_node() const { return tree_node_; }
  model::RowRef ref() const { return tree_node_->ref(); }
  DeviceNode* parent() const { return parent_; }
  const std::set<DeviceNode*>& children() const { return children_; }
  Device* device() const { return device_.get(); }
  bool online() const { return online_; }
  base::FileTime online_time() const { return online_time_; }
  // The log target given to the device.
  base::LogTarget* log_sink() { return &log_sink_; }
  // A collector (SUBS row): no device of its own, transparent to the
  // devices below it.
  bool IsCollector() const;

 private:
  friend class DeviceEventConnection;
  friend class NodeStateChannel;
  friend class PropertyChannel;

  // Formats the device's lines and hands them to WriteLog.
  class LogSink : public base::LogTarget {
   public:
    explicit LogSink(DeviceNode* node) : node_(node) {}
    void Write(const char* text) override;
    void WriteV(const char* format, va_list args) override
        __attribute__((format(printf, 2, 0)));
    void WriteLine(std::string_view text) override;
    void WriteLines(std::span<const std::string_view> lines) override;
    void WriteComposed(std::string_view lead, size_t count,
                       const base::LineComposer& compose) override;

   private:
    DeviceNode* node_;
  };

  // Recomputes the online state; on a change, logs it and passes it down.
  void UpdateOnline();
  // Whether this node lets the nodes below it be online.
  bool HoldsChildrenOnline() const;
  // Gives the node-state channels of the id their current value.
  void RefreshStateChannels(uint32_t id);
  model::TVQ StateValue(uint32_t id) const;
  // The device's source for a channel name, or null.
  std::unique_ptr<ChannelSource> CreateSource(const std::string& name);

  DeviceScanner* scanner_;
  model::ObjectTreeNode* tree_node_;
  DeviceNode* parent_;
  std::set<DeviceNode*> children_;
  LogSink log_sink_{this};
  std::map<uint32_t, std::set<NodeStateChannel*>> state_channels_;
  std::map<PropertyChannel*, std::string> property_channels_;
  std::set<DeviceEventConnection*> event_connections_;
  std::unique_ptr<Device> device_;
  bool online_ = false;
  base::FileTime online_time_;
  std::string log_lead_;
  uint64_t log_lead_version_ = 0;  // 0: not made

  SEQUENCE_CHECKER(sequence_checker_);
};

// The "Online" (0) or "Enabled" (1) channel of a node. Not writable.
class NodeStateChannel : public ChannelSource {
 public:
  ~NodeStateChannel() override;
  uint32_t id() const { return id_; }
  DeviceNode* node() const { return node_; }

 private:
  friend class DeviceNode;
  NodeStateChannel(DeviceNode* node, uint32_t id) : node_(node), id_(id) {}

  DeviceNode* node_;  // null once the node has gone
  uint32_t id_;
};

// A property or point of the node's device, by name. It follows its
// source, a reference into the current device, and shows no value with the
// misconfigured bit while it has none. Not writable.
class PropertyChannel : public ChannelSource, private model::ValueListener {
 public:
  ~PropertyChannel() override;
  DeviceNode* node() const { return node_; }
  ChannelSource* source() const { return source_.get(); }

 private:
  friend class DeviceNode;
  explicit PropertyChannel(DeviceNode* node);

  // Takes the source (null: none), deleting the old one.
  void Bind(std::unique_ptr<ChannelSource> source);
  void ApplyUnbound();

  void OnValue(model::ValueCell* cell, const model::TVQ& record) override;
  void OnClosed(model::ValueCell* cell) override;

  DeviceNode* node_;  // null once the node has gone
  std::unique_ptr<ChannelSource> source_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// The device log lines of a node (and of the nodes below it) as events, for
// an "EventSource" client. Start and Acknowledge do nothing.
class DeviceEventConnection : public model::EventFeed {
 public:
  ~DeviceEventConnection() override;
  void Acknowledge(std::span<const int32_t> ids, int32_t user_id) override;
  DeviceNode* node() const { return node_; }

 protected:
  void DoStart() override;

 private:
  friend class DeviceNode;
  explicit DeviceEventConnection(DeviceNode* node) : node_(node) {}

  DeviceNode* node_;  // null once the node has gone

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices
