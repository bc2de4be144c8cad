/*
 * Ties a device to its place in the object tree and serves the channels, log lines and events that
 * belong there. A node counts as online when its device is online and the nodes above it allow
 * that; UpdateOnline works this out, tells the state channels and goes on to the children.
 * Channels for other names outlive a device: SetDevice unbinds them, swaps the device and binds
 * them again by the name they were created with. Device log text passes through the log sink to
 * the scanner. Channels and event connections belong to their callers, so the node keeps bare
 * pointers and cuts them loose when it goes.
 */
#include "server/devices/device_node.h"

#include <exception>
#include <vector>

#include "common/base/code_page.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "server/devices/device_scanner.h"
#include "server/devices/keyed_sets.h"

namespace devices {

// The index found is used as a property id by the callers, so the rows of kChannelNames must stand
// in the order of DeviceProperty.
int FindChannelName(std::string_view name) {
  for (uint32_t i = 0; i < kPropertyCount; ++i)
    if (base::EqualsIgnoreCase(name, kChannelNames[i].name)) return static_cast<int>(i);
  return -1;
}

void DeviceNode::LogSink::Write(const char* text) { node_->WriteLog(text); }

void DeviceNode::LogSink::WriteLine(std::string_view text) { node_->WriteLog(text); }

void DeviceNode::LogSink::WriteLines(std::span<const std::string_view> lines) {
  node_->WriteLogLines(lines);
}

void DeviceNode::LogSink::WriteComposed(std::string_view lead, size_t count,
                                        const base::LineComposer& compose) {
  node_->WriteComposedLogLines(lead, count, compose);
}

void DeviceNode::LogSink::WriteV(const char* format, va_list args) {
  node_->WriteLog(base::StringPrintfV(format, args));
}

DeviceNode::DeviceNode(model::ObjectTreeNode* tree_node, DeviceNode* parent,
                       DeviceScanner* scanner)
    : scanner_(scanner),
      tree_node_(tree_node),
      parent_(parent),
      online_time_(base::FileTimeNow()) {
  // The parent keeps a bare pointer, which the destructor takes out again; whichever of the two
  // goes first clears the other's link.
  if (parent_ != nullptr) parent_->children_.insert(this);
}

DeviceNode::~DeviceNode() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The device goes last, and tells nobody on its way.
  if (device_) device_->set_owner(nullptr);
  // Channels and connections belong to others: each is cut loose, and a
  // channel's listener hears OnClosed (it may delete the channel then).
  while (!property_channels_.empty()) {
    PropertyChannel* channel = property_channels_.begin()->first;
    // The entry and the back pointer go before the notice, so a channel deleted by its listener
    // does not reach into this map. Taking the first entry anew each round allows the listener to
    // delete other channels as well.
    property_channels_.erase(property_channels_.begin());
    channel->node_ = nullptr;
    if (channel->source_) {
      // The listener is cleared first so that the channel hears nothing from its source while that
      // is being destroyed.
      channel->source_->set_listener(nullptr);
      channel->source_.reset();
    }
    channel->NotifyClosed();
  }
  while (!state_channels_.empty()) {
    NodeStateChannel* channel = TakeAny(state_channels_);
    channel->node_ = nullptr;
    channel->NotifyClosed();
  }
  // Connections are not told anything; with a null node their destructor skips the unregistering.
  for (DeviceEventConnection* connection : event_connections_) connection->node_ = nullptr;
  event_connections_.clear();
  if (parent_ != nullptr) parent_->children_.erase(this);
  for (DeviceNode* child : children_) child->parent_ = nullptr;
  children_.clear();
  // Destroyed in the body, while log_sink_, the logger that SetDevice gave it, still exists.
  device_.reset();
}

void DeviceNode::OnStateChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The node's state is settled first, so the scanner finds it up to date. The scanner is told
  // even when the node's own state stays, for instance when a device comes online below an offline
  // parent.
  UpdateOnline();
  if (scanner_ != nullptr) scanner_->OnDeviceStateChanged(this);
}

void DeviceNode::WriteLog(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (scanner_ != nullptr) scanner_->WriteLog(this, text);
}

void DeviceNode::WriteLogLines(std::span<const std::string_view> lines) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (scanner_ != nullptr) scanner_->WriteLogLines(this, lines);
}

void DeviceNode::WriteComposedLogLines(std::string_view lead, size_t count,
                                       const base::LineComposer& compose) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (scanner_ != nullptr) scanner_->WriteComposedLogLines(this, lead, count, compose);
}

bool DeviceNode::IsCollector() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ref().kind == model::TABLE_SUBS;
}

void DeviceNode::SetDevice(std::unique_ptr<Device> device) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<PropertyChannel*> channels;
  for (const auto& [channel, name] : property_channels_) channels.push_back(channel);
  // A listener may drop channels: each is looked up before its turn.
  auto still_there = [this](PropertyChannel* channel) {
    return property_channels_.count(channel) != 0;
  };
  // Channels let go of their sources before the old device is destroyed, and their listeners hear
  // the unbound record in between.
  for (PropertyChannel* channel : channels)
    if (still_there(channel)) channel->Bind(nullptr);

  std::unique_ptr<Device> old = std::move(device_);
  // Without an owner the old device cannot call OnStateChanged on this node while it is being
  // destroyed.
  if (old) old->set_owner(nullptr);
  device_ = std::move(device);
  old.reset();

  if (device_) {
    device_->set_owner(this);
    device_->set_logger(&log_sink_);
    for (PropertyChannel* channel : channels) {
      if (!still_there(channel)) continue;
      // The name is copied because CreateSource runs device code; the channel is looked up once
      // more after it, since its entry may be gone by then.
      const std::string name = property_channels_[channel];
      std::unique_ptr<ChannelSource> source = CreateSource(name);
      if (still_there(channel)) channel->Bind(std::move(source));
    }
  }
  // Enabled means that there is a device, so its value can change only here.
  RefreshStateChannels(kPropertyEnabled);
  const bool was_online = online_;
  // Also picks up a device that was online before it got its owner, a change this node was never
  // told of.
  UpdateOnline();
  // Gaining or losing a device changes what the children see above them
  // even when this node's own state stays.
  if (was_online == online_) {
    // Example: a node without device below nothing lets its children be online. Given a device
    // that is offline, its own state stays offline, yet HoldsChildrenOnline turns from true to
    // false and the children must follow. Had the state changed, UpdateOnline would have visited
    // them already.
    const std::vector<DeviceNode*> children(children_.begin(), children_.end());
    for (DeviceNode* child : children)
      if (children_.count(child)) child->UpdateOnline();
  }
}

std::unique_ptr<ChannelSource> DeviceNode::CreateChannel(std::string_view name) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int row = FindChannelName(name);
  // These two are answered by the node itself and so work without a device. Online here includes
  // the nodes above, unlike the device's own Online property.
  if (row == kPropertyOnline || row == kPropertyEnabled) {
    const uint32_t id = static_cast<uint32_t>(row);
    std::unique_ptr<NodeStateChannel> channel(new NodeStateChannel(this, id));
    channel->Update(StateValue(id));
    state_channels_[id].insert(channel.get());
    return channel;
  }
  std::unique_ptr<PropertyChannel> channel(new PropertyChannel(this));
  // The name is kept even if nothing can be bound yet, because SetDevice needs it to find a source
  // in a later device.
  property_channels_[channel.get()] = std::string(name);
  // When no source is found, Bind gets null and the channel stays with the unbound record from its
  // constructor.
  if (device_) channel->Bind(CreateSource(std::string(name)));
  return channel;
}

std::unique_ptr<model::EventFeed> DeviceNode::ConnectEvents() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<DeviceEventConnection> connection(new DeviceEventConnection(this));
  event_connections_.insert(connection.get());
  return connection;
}

const std::string& DeviceNode::LogLead(uint64_t tree_version) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The path is built again only when the caller's tree version differs from the cached one, which
  // spares a GetPath for each log line. The caller must therefore pass a new version whenever a
  // path may have changed.
  if (log_lead_version_ != tree_version) {
    log_lead_ = "[" + tree_node_->GetPath() + "] ";
    log_lead_version_ = tree_version;
  }
  return log_lead_;
}

void DeviceNode::DeliverEvent(const model::EventRecord& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A sink may drop connections while it handles the event, so the loop runs over a copy and looks
  // each one up before use.
  const std::vector<DeviceEventConnection*> connections(event_connections_.begin(),
                                                        event_connections_.end());
  for (DeviceEventConnection* connection : connections) {
    if (event_connections_.count(connection) == 0) continue;
    if (model::EventSink* sink = connection->sink()) sink->OnEvent(record);
  }
}

void DeviceNode::UpdateOnline() {
  // A device that is online below an offline parent device gives an offline node.
  const bool online = device_ && device_->online() &&
                      (parent_ == nullptr || parent_->HoldsChildrenOnline());
  if (online == online_) return;
  log_sink_.Printf("Device is %s", online ? "online" : "offline");
  // Set before channels and children are told, because StateValue and the children's
  // HoldsChildrenOnline read it.
  online_ = online;
  online_time_ = base::FileTimeNow();
  RefreshStateChannels(kPropertyOnline);
  const std::vector<DeviceNode*> children(children_.begin(), children_.end());
  for (DeviceNode* child : children)
    if (children_.count(child)) child->UpdateOnline();
}

bool DeviceNode::HoldsChildrenOnline() const {
  // A node without device (a collector, say) stands aside.
  if (device_) return online_;
  // The question passes up to the nearest node with a device; if there is none up to the root,
  // nothing holds the children back.
  return parent_ == nullptr || parent_->HoldsChildrenOnline();
}

model::TVQ DeviceNode::StateValue(uint32_t id) const {
  if (id == kPropertyOnline) return model::TVQ{online_ ? 1.0 : 0.0, 0, online_time_, 0};
  // No time is kept for Enabled, so the record carries the moment it is made.
  return model::TVQ{device_ ? 1.0 : 0.0, 0, base::FileTimeNow(), 0};
}

void DeviceNode::RefreshStateChannels(uint32_t id) {
  // Made once, so that the channels of this id get the same record, time included.
  const model::TVQ value = StateValue(id);
  ForEachStillIn(state_channels_, id, [&value](NodeStateChannel* channel) {
    channel->Update(value);
  });
}

std::unique_ptr<ChannelSource> DeviceNode::CreateSource(const std::string& name) {
  if (!device_) return nullptr;
  const int row = FindChannelName(name);
  // A channel name wins over an item path. Online and Enabled do not get here, since CreateChannel
  // serves them with a NodeStateChannel.
  if (row >= 0) return device_->CreatePropertyRef(static_cast<uint32_t>(row));
  // Either kind of exception counts as no source, so a name the device rejects neither fails
  // CreateChannel nor stops SetDevice before the remaining channels are bound.
  try {
    return device_->ParseItemPath(name);
  } catch (const std::exception&) {
    return nullptr;
  } catch (base::StatusCode) {
    return nullptr;
  }
}

NodeStateChannel::~NodeStateChannel() {
  if (node_ != nullptr) EraseFrom(node_->state_channels_, id_, this);
}

PropertyChannel::PropertyChannel(DeviceNode* node) : node_(node) { ApplyUnbound(); }

PropertyChannel::~PropertyChannel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The source must not call back into a channel that is being destroyed.
  if (source_) source_->set_listener(nullptr);
  source_.reset();
  if (node_ != nullptr) node_->property_channels_.erase(this);
}

void PropertyChannel::Bind(std::unique_ptr<ChannelSource> source) {
  // Unbound before and after: returning here spares the listener a second unbound record.
  if (source == nullptr && source_ == nullptr) return;
  if (source_) {
    source_->set_listener(nullptr);
    source_.reset();
  }
  source_ = std::move(source);
  if (source_) {
    source_->set_listener(this);
    // The source took its current record before this channel listened to it, so that record has to
    // be fetched; later ones arrive through OnValue.
    Update(source_->record());
  } else {
    ApplyUnbound();
  }
}

void PropertyChannel::ApplyUnbound() {
  Update(model::TVQ{model::kNoValue, model::QUALITY_MISCONFIGURED, 0, 0});
}

void PropertyChannel::OnValue(model::ValueCell*, const model::TVQ& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Update(record);
}

void PropertyChannel::OnClosed(model::ValueCell*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The source's device has gone; the source tells this as the last thing
  // it does, so it may go now.
  if (source_) source_->set_listener(nullptr);
  // The device has already cleared its pointer in the source, so the source's destructor does not
  // unregister again.
  source_.reset();
  ApplyUnbound();
}

DeviceEventConnection::~DeviceEventConnection() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (node_ != nullptr) node_->event_connections_.erase(this);
}

void DeviceEventConnection::Acknowledge(std::span<const int32_t>, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

// Nothing to start: ConnectEvents has already put the connection into the set that DeliverEvent
// walks, and events flow once there is a sink.
void DeviceEventConnection::DoStart() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

}  // namespace devices
