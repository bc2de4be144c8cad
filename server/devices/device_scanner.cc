/*
 * Keeps a map of device nodes, keyed by row reference, in step with the object tree below a root,
 * and runs the devices in them. Initialize builds the nodes of a branch first and then starts its
 * devices; later tree notifications go through the same CreateNode, CreateOrUpdate and Delete.
 * Nodes must exist before CreateOrUpdate runs, since it passes over tree nodes that have none. Log
 * lines come back from the nodes, go to a file chosen by the row's table kind, and climb the
 * parent chain as events when a connection listens there. Each notification also moves
 * tree_version_, which makes nodes rebuild their cached path for the log.
 */
#include "server/devices/device_scanner.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/base/status.h"
#include "common/base/string_util.h"

namespace devices {
namespace {

struct ProtocolLog {
  const char* name;
  model::TableKind kinds[2];
};
// Both kinds of an entry share one open log, so the lines of a link and of its devices stand in
// one file in the order they were written.
constexpr ProtocolLog kProtocolLogs[] = {
    {"iec", {model::TABLE_IEC_LINK, model::TABLE_IEC_DEV}},
    {"modbus", {model::TABLE_MODBUS_PORTS, model::TABLE_MODBUS_DEVICES}},
};

// Whether a row above the node (not the node's own) is disabled.
bool IsDisabledAbove(const model::ObjectTreeNode* tree_node) {
  // The node's own row is left out because CreateOrUpdate tests that itself and combines the two
  // answers.
  const model::ObjectTreeNode* parent = tree_node->parent();
  return parent != nullptr && parent->IsDisabled(true);
}

// A composed line ends where a NUL in it would end a "%s", as a line
// given as a text does.
class CutAtNul final : public base::LineComposer {
 public:
  explicit CutAtNul(const base::LineComposer& compose) : compose_(compose) {}
  // Cutting can only shorten a line, so the bound of the wrapped composer still holds.
  size_t MaxSize(size_t index) const override { return compose_.MaxSize(index); }
  size_t Put(size_t index, char* out) const override {
    const size_t size = compose_.Put(index, out);
    // Looks only at the bytes just written. A line put as "ab", NUL, "cd" has size 5 and is
    // reported as 2; the bytes after that are left in the buffer but not counted.
    const void* nul = std::memchr(out, '\0', size);
    return nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - out);
  }

 private:
  const base::LineComposer& compose_;
};

}  // namespace

DeviceScanner::DeviceScanner() = default;

DeviceScanner::~DeviceScanner() {
  logger_.Write("Destroying");
  if (root_ != nullptr) {
    // Stops the notifications before the nodes are taken down.
    root_->RemoveObserver(this);
    for (model::ObjectTreeNode* child = root_->first_child(); child;
         child = child->next_sibling())
      Delete(child, false);
  }
  // Nodes that lost their tree node on the way: the lowest go first, so
  // that no device outlives the device above it.
  while (!nodes_.empty()) {
    // Each pass removes the nodes without children. A destroyed node leaves its parent's set, so
    // the parent becomes removable in this pass or the next; a chain of three needs at most three
    // passes.
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->second->children().empty())
        it = nodes_.erase(it);
      else
        ++it;
    }
  }
  // Cleared after the last node, because a device on its way out can still log through FindLogger.
  protocol_logs_.clear();
}

void DeviceScanner::Initialize(model::ObjectTreeNode* root, model::EventSink* event_sink,
                               model::ConfigStore* config, model::MetrixData* items,
                               base::LogTarget* log) {
  DCHECK_ON_LOOP_THREAD(loop_);
  root_ = root;
  event_sink_ = event_sink;
  config_ = config;
  items_ = items;
  logger_.SetTarget(log);
  logger_.SetPrefix("Scanner");
  logger_.Printf("Initialization from %s", root_->GetPath().c_str());

  for (const ProtocolLog& entry : kProtocolLogs) {
    std::shared_ptr<base::FileLogSink> sink = base::CreateFileLogSink(entry.name);
    // A log that does not open is not an error: its kinds get no entry, FindLogger returns null
    // for them, and their lines can still become events.
    if (!sink || !sink->is_open()) continue;
    for (model::TableKind kind : entry.kinds) protocol_logs_[kind] = sink;
  }

  logger_.Write("Devices initialization");
  for (model::ObjectTreeNode* child = root_->first_child(); child; child = child->next_sibling()) {
    // CreateNode covers the whole branch, so the walk of CreateOrUpdate finds a node for every
    // tree node in it. The root gets no node; its children have a null parent. Starting up raises
    // no events.
    CreateNode(nullptr, child);
    CreateOrUpdate(nullptr, child, false, false);
  }
  root_->AddObserver(this);
}

RequestResult DeviceScanner::ExecuteRequest(model::RowRef ref,
                                            model::ItemSubscriptionSet* requester,
                                            std::string_view item_path, uint32_t code,
                                            std::span<const uint8_t> data) {
  DCHECK_ON_LOOP_THREAD(loop_);
  DeviceNode* node = ref.is_null() ? nullptr : FindNode(ref);
  // An unknown row and a node whose device is stopped give the caller the same status.
  if (node == nullptr || node->device() == nullptr) throw base::STATUS_DEVICE_ERROR;
  // An empty span can carry a non-null pointer; the device gets null with size 0 instead.
  return node->device()->IoCtrl(requester, item_path, code, data.empty() ? nullptr : data.data(),
                                static_cast<uint32_t>(data.size()));
}

// An unknown row yields null here, while CreateChannel throws for it; callers have to handle the
// two differently.
std::unique_ptr<model::EventFeed> DeviceScanner::ConnectEvents(model::RowRef ref) {
  DCHECK_ON_LOOP_THREAD(loop_);
  DeviceNode* node = ref.is_null() ? nullptr : FindNode(ref);
  if (node == nullptr) {
    logger_.Write("Can't find device to connect events");
    return nullptr;
  }
  return node->ConnectEvents();
}

std::unique_ptr<ChannelSource> DeviceScanner::CreateChannel(std::string_view name,
                                                            model::RowRef ref) {
  DCHECK_ON_LOOP_THREAD(loop_);
  DeviceNode* node = ref.is_null() ? nullptr : FindNode(ref);
  if (node == nullptr) throw std::runtime_error("Bad device id");
  return node->CreateChannel(name);
}

// Null is an ordinary answer, for kinds without a protocol log or with one that did not open.
base::FileLogSink* DeviceScanner::FindLogger(uint8_t kind) const {
  auto it = protocol_logs_.find(kind);
  return it == protocol_logs_.end() ? nullptr : it->second.get();
}

void DeviceScanner::WriteLog(DeviceNode* node, std::string_view text) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (base::FileLogSink* log = FindLogger(node->ref().kind)) {
    // "[<path>] <text>", the two handed over as they stand rather than
    // formatted; the line ends where a NUL in the text would end a "%s".
    log->WriteLine(node->LogLead(tree_version_), text.substr(0, text.find('\0')));
  }

  // The event is made only for connections that are there to hear it.
  if (!IsHeard(node)) return;
  model::EventRecord record;
  record.time = base::FileTimeNow();
  record.severity = kDeviceLogSeverity;
  // The item stays the node that wrote the line, even when the event is delivered further up. A
  // line of a device under a link reaches the connections of the device, then those of the link,
  // both times with the device's reference.
  record.item = node->ref();
  record.message = base::NarrowToWide(text.data(), text.size());
  for (DeviceNode* up = node; up != nullptr; up = up->parent()) up->DeliverEvent(record);
}

void DeviceScanner::WriteLogLines(DeviceNode* node, std::span<const std::string_view> lines) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (IsHeard(node)) {
    // Each line's event follows it.
    for (const std::string_view line : lines) WriteLog(node, line);
    return;
  }
  // With nobody listening no events are due, so the lines can go to the file as one run.
  WriteComposedLogLines(node, {}, lines.size(), base::TextLines(lines));
}

void DeviceScanner::WriteComposedLogLines(DeviceNode* node, std::string_view lead, size_t count,
                                          const base::LineComposer& compose) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (IsHeard(node)) {
    // Laid out as texts, which come back to WriteLogLines.
    node->log_sink()->WriteComposedAsTexts(lead, count, compose);
    return;
  }
  if (base::FileLogSink* log = FindLogger(node->ref().kind)) {
    // Every line of the run begins with the node's path followed by the caller's lead.
    run_lead_.assign(node->LogLead(tree_version_)).append(lead);
    base::FileLogSink::Lines out(log);
    // The search for a NUL is paid for only when the composer says that one may occur.
    if (compose.MayHoldNul())
      out.Compose(run_lead_, count, CutAtNul(compose));
    else
      out.Compose(run_lead_, count, compose);
  }
}

// Climbs the same chain as the delivery in WriteLog. The two must agree, or events would be lost
// or made for nobody.
bool DeviceScanner::IsHeard(const DeviceNode* node) {
  for (const DeviceNode* up = node; up != nullptr; up = up->parent())
    if (up->has_event_connections()) return true;
  return false;
}

void DeviceScanner::OnDeviceStateChanged(DeviceNode*) {}

DeviceNode* DeviceScanner::FindNode(model::RowRef ref) const {
  auto it = nodes_.find(ref);
  return it == nodes_.end() ? nullptr : it->second.get();
}

void DeviceScanner::OnObjectAdded(model::ObjectTreeNode* tree_node) {
  DCHECK_ON_LOOP_THREAD(loop_);
  ++tree_version_;
  if (!IsFollowed(tree_node)) return;
  DeviceNode* parent = ParentNodeOf(tree_node);
  // An added tree node may bring a whole branch with it; all its nodes are made before the first
  // device starts.
  CreateNode(parent, tree_node);
  CreateOrUpdate(parent, tree_node, IsDisabledAbove(tree_node), true);
}

void DeviceScanner::OnObjectRemoved(model::ObjectTreeNode* tree_node) {
  DCHECK_ON_LOOP_THREAD(loop_);
  ++tree_version_;
  if (!IsFollowed(tree_node)) return;
  Delete(tree_node, true);
}

void DeviceScanner::OnObjectMoved(model::ObjectTreeNode* tree_node) {
  DCHECK_ON_LOOP_THREAD(loop_);
  ++tree_version_;
  // Done before asking whether the tree node is still followed: after a move out of the root's
  // subtree the old nodes must go too. A node's parent is fixed when it is made, so a move within
  // the tree also needs new nodes.
  Delete(tree_node, true);
  // The devices come back with the row change that follows the move.
  if (IsFollowed(tree_node)) CreateNode(ParentNodeOf(tree_node), tree_node);
}

void DeviceScanner::OnObjectChanged2(model::ObjectTreeNode* tree_node,
                                     const base::RowChange& change) {
  DCHECK_ON_LOOP_THREAD(loop_);
  ++tree_version_;  // a name, perhaps
  // An inserted row is left to OnObjectAdded; handling it here as well would initialize its
  // devices a second time.
  if (change.inserted || !IsFollowed(tree_node)) return;
  CreateOrUpdate(ParentNodeOf(tree_node), tree_node, IsDisabledAbove(tree_node), true);
}

// Makes no device; CreateOrUpdate then logs that and leaves the node empty.
std::unique_ptr<Device> DeviceScanner::CreateDevice(uint8_t) { return nullptr; }

std::unique_ptr<TransmissionMap> DeviceScanner::CreateTransmissionMap(int32_t,
                                                                      base::LogTarget*) {
  return nullptr;
}

void DeviceScanner::CreateNode(DeviceNode* parent, model::ObjectTreeNode* tree_node) {
  logger_.Printf("Node {%s}", tree_node->GetPath().c_str());
  // A node made anew replaces what was left of an old one.
  if (FindNode(tree_node->ref()) != nullptr) Delete(tree_node, false);
  auto owned = std::make_unique<DeviceNode>(tree_node, parent, this);
  DeviceNode* node = owned.get();
  nodes_[tree_node->ref()] = std::move(owned);
  for (model::ObjectTreeNode* child = tree_node->first_child(); child;
       child = child->next_sibling())
    CreateNode(node, child);
}

// Brings one tree node's device in line with its row and goes on to the children where needed. A
// disabled row stops the branch, an enabled row without device starts it, and an enabled row with
// a device just initializes that device again. A collector passes the call down.
void DeviceScanner::CreateOrUpdate(DeviceNode* parent, model::ObjectTreeNode* tree_node,
                                   bool disabled_by_parent, bool with_events) {
  DeviceNode* node = FindNode(tree_node->ref());
  if (node == nullptr) return;
  const bool disabled = disabled_by_parent || tree_node->IsDisabled(false);
  const std::string path = tree_node->GetPath();

  if (node->IsCollector()) {
    // Transparent: disabled, it stops the devices below it; enabled, it
    // starts those that have none. An edit of its own row leaves running
    // devices alone.
    for (model::ObjectTreeNode* child = tree_node->first_child(); child;
         child = child->next_sibling()) {
      DeviceNode* child_node = FindNode(child->ref());
      // A collector among the children has no device either, so nested collectors are entered in
      // both cases.
      if (disabled || (child_node != nullptr && child_node->device() == nullptr))
        CreateOrUpdate(node, child, disabled, with_events);
    }
    return;
  }

  if (disabled) {
    if (node->device() == nullptr) return;
    logger_.Printf("Device is disabled {%s}", path.c_str());
    if (with_events) RaiseEvent(node->ref(), kDeviceStoppedText);
    // The devices below stop while the one that made them still exists.
    CreateOrUpdateChildren(node, true, with_events);
    node->SetDevice(nullptr);
    return;
  }

  // Remembered now, because SetDevice below changes the answer and the later steps depend on it.
  const bool created = node->device() == nullptr;
  if (!created) {
    logger_.Printf("Device updated {%s}", path.c_str());
    if (with_events) RaiseEvent(node->ref(), kDeviceUpdatedText);
  } else {
    logger_.Printf("Device created {%s}", path.c_str());
    if (with_events) RaiseEvent(node->ref(), kDeviceStartedText);
    const uint8_t kind = tree_node->ref().kind;
    std::unique_ptr<Device> device;
    try {
      // A device below a running one is made by that device; a top node, or one under a collector,
      // has none above it and uses CreateDevice.
      device = parent != nullptr && parent->device() != nullptr
                   ? parent->device()->CreateChild(kind)
                   : CreateDevice(kind);
    } catch (const std::exception& e) {
      logger_.Printf("Device failed to update {%s} - %s", path.c_str(), e.what());
      return;
    }
    // Returning here also leaves the rows below without devices, as their turn comes at the end of
    // this method.
    if (!device) {
      logger_.Printf("Can't create device of such type: device={%s}, parent={%s}",
                     tree_node->GetName().c_str(),
                     parent != nullptr ? parent->tree_node()->GetName().c_str() : "");
      return;
    }
    // The node owns the device before Initialize runs, so the failure path can drop it with
    // SetDevice(nullptr).
    node->SetDevice(std::move(device));
  }

  std::string failure;
  try {
    node->device()->Initialize(tree_node->ref(), tree_node->row());
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (base::StatusCode code) {
    // A status code carries no text, so its number stands in: code 5 would be logged as
    // 0x00000005.
    failure = base::StringPrintf("0x%08X", static_cast<uint32_t>(code));
  }
  if (!failure.empty()) {
    logger_.Printf("Device failed to update {%s} - %s", path.c_str(), failure.c_str());
    // The devices below were made by this one and may lean on it: they go
    // first.
    if (!created) CreateOrUpdateChildren(node, true, with_events);
    node->SetDevice(nullptr);
    return;
  }

  // An updated device keeps its transmission map and its running children; an edit of its row does
  // not restart them.
  if (!created) return;
  if (std::unique_ptr<TransmissionMap> map =
          CreateTransmissionMap(tree_node->ref().id, node->device()->logger()))
    node->device()->SetTransmissionMap(std::move(map));
  // The children start last, when the device that is to make them has been initialized.
  CreateOrUpdateChildren(node, false, with_events);
}

void DeviceScanner::CreateOrUpdateChildren(DeviceNode* node, bool disabled_by_parent,
                                           bool with_events) {
  for (model::ObjectTreeNode* child = node->tree_node()->first_child(); child;
       child = child->next_sibling())
    CreateOrUpdate(node, child, disabled_by_parent, with_events);
}

void DeviceScanner::Delete(model::ObjectTreeNode* tree_node, bool with_events) {
  // Children go first and without events, so removing a link with ten devices raises one deleted
  // event, for the link.
  for (model::ObjectTreeNode* child = tree_node->first_child(); child;
       child = child->next_sibling())
    Delete(child, false);
  auto it = nodes_.find(tree_node->ref());
  if (it == nodes_.end()) return;
  logger_.Printf("Delete device %s", tree_node->GetPath().c_str());
  if (with_events) RaiseEvent(tree_node->ref(), kDeviceDeletedText);
  // Taken out of the map before it is destroyed, so a lookup made while the node goes down no
  // longer finds it.
  std::unique_ptr<DeviceNode> node = std::move(it->second);
  nodes_.erase(it);
  node.reset();
}

DeviceNode* DeviceScanner::ParentNodeOf(model::ObjectTreeNode* tree_node) const {
  model::ObjectTreeNode* parent = tree_node->parent();
  // The root has no node, so its children count as top nodes.
  if (parent == nullptr || parent == root_) return nullptr;
  return FindNode(parent->ref());
}

// Climbs the parent links as they are at the time of the call. The root itself counts as followed,
// but has no node to act on.
bool DeviceScanner::IsFollowed(model::ObjectTreeNode* tree_node) const {
  if (root_ == nullptr) return false;
  for (model::ObjectTreeNode* up = tree_node; up != nullptr; up = up->parent())
    if (up == root_) return true;
  return false;
}

// For the starting, stopping, updating and deleting of devices. These events go to the common
// sink, which may be null, and not to the nodes' event connections.
void DeviceScanner::RaiseEvent(model::RowRef item, std::u16string_view text) {
  if (event_sink_ == nullptr) return;
  model::EventRecord record;
  record.time = base::FileTimeNow();
  record.item = item;
  record.message = std::u16string(text);
  event_sink_->OnEvent(record);
}

}  // namespace devices
