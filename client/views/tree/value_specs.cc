/*
 * Derives one state number per equipment object from its "Enabled" and "Online" channels and turns
 * it into the picture of the equipment tree. The registry makes a ValueSpec for each object below
 * the tree's root, then follows the root's reports of added and removed objects. A spec recomputes
 * its state when a linked item changes, and only a different state goes through the registry to
 * the listeners. The tree model is one of them: it reports its node changed, and the node reads
 * the state back from the registry.
 */
#include "client/views/tree/value_specs.h"

#include <exception>
#include <vector>

#include "client/app/client_log.h"
#include "common/base/string_util.h"
#include "common/model/item_path.h"
#include "common/model/tvq.h"

namespace views {
namespace {

// The equipment tree, "Все оборудование".
constexpr size_t kEquipmentTree = 1;

}  // namespace

ValueSpec::ValueSpec(ValueSpecRegistry* registry, uint8_t kind, int32_t id)
    : registry_(registry), kind_(kind), id_(id) {
  for (size_t i = 0; i < links_.size(); ++i) {
    links_[i].set_listener(this);
    try {
      links_[i].Resolve(registry->items_, model::FormatItemPath(kChannels[i], kind, id));
    } catch (const std::exception&) {
      // No source: the state stays unknown.
    }
  }
  // The first state is stored without telling anyone; who needs it asks GetState().
  state_ = ComputeState();
}

// Gives 0 for unknown, 1 for disabled, 2 for enabled but offline, 3 for online. Enabled is judged
// first, so a disabled object is 1 even when Online has failed; Enabled 1 with a failed Online is
// 0.
int32_t ValueSpec::StateOf(const model::TVQ& enabled, const model::TVQ& online) {
  if ((enabled.qualifier & model::QUALITY_FAILED) != 0 || model::IsNoValue(enabled.value)) return 0;
  if (enabled.value == 0.0) return 1;
  if ((online.qualifier & model::QUALITY_FAILED) != 0 || model::IsNoValue(online.value)) return 0;
  return online.value != 0.0 ? 3 : 2;
}

int32_t ValueSpec::ComputeState() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return StateOf(links_[0].SourceValue(), links_[1].SourceValue());
}

void ValueSpec::OnChange(model::ItemLink* link, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The index serves the log line only; the state is always computed from both links.
  const int index = link == &links_[0] ? 0 : 1;
  app::LogPrintf("Spec %d changed value to %s", index,
                 base::DoubleToString(link->SourceValue().value).c_str());
  const int32_t state = ComputeState();
  if (state == state_) return;
  // Stored before the notification, because listeners may read it back through GetState() during
  // the call, as the tree's nodes do.
  state_ = state;
  registry_->NotifyStateChanged(kind_, id_, state);
}

ValueSpecRegistry::ValueSpecRegistry(model::ConfigStore* store, model::MetrixData* items)
    : store_(store), items_(items) {
  store_->AddModelLoadedObserver(this);
  Follow();
}

ValueSpecRegistry::~ValueSpecRegistry() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_->RemoveModelLoadedObserver(this);
  if (tree_ != nullptr) tree_->root()->RemoveObserver(this);
  specs_.clear();
}

void ValueSpecRegistry::Follow() {
  tree_ = store_->trees()[kEquipmentTree].get();
  trees_built_ = store_->trees_built();
  // The walk starts at the root's children, so the root gets no spec. The order of visits does not
  // matter, as specs are keyed by object.
  std::vector<model::ObjectTreeNode*> pending;
  for (model::ObjectTreeNode* child = tree_->root()->first_child(); child != nullptr;
       child = child->next_sibling())
    pending.push_back(child);
  while (!pending.empty()) {
    model::ObjectTreeNode* node = pending.back();
    pending.pop_back();
    OnObjectAdded(node);
    for (model::ObjectTreeNode* child = node->first_child(); child != nullptr;
         child = child->next_sibling())
      pending.push_back(child);
  }
  tree_->root()->AddObserver(this);
}

void ValueSpecRegistry::OnModelLoaded() {
  // Followed during this load already (the new tree may sit where the old
  // one was, so the address cannot tell).
  if (store_->trees_built() == trees_built_) return;
  // The old tree reported its objects removed and is gone.
  tree_ = nullptr;
  // Follow() replaces only the specs of objects it meets; one missing from the new tree would
  // otherwise keep its spec.
  specs_.clear();
  Follow();
}

int32_t ValueSpecRegistry::GetState(uint8_t kind, int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ValueSpec* spec = Find({static_cast<model::TableKind>(kind), id});
  // An object without a spec reads the same as one in the unknown state.
  return spec != nullptr ? spec->state() : 0;
}

const ValueSpec* ValueSpecRegistry::Find(model::RowRef object) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = specs_.find(object);
  return it != specs_.end() ? it->second.get() : nullptr;
}

void ValueSpecRegistry::OnObjectAdded(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::RowRef ref = node->ref();
  // The old spec's links go before the new ones open the same items.
  specs_.erase(ref);
  specs_[ref] = std::make_unique<ValueSpec>(this, ref.kind, ref.id);
}

void ValueSpecRegistry::OnObjectRemoved(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  specs_.erase(node->ref());
}

void ValueSpecRegistry::NotifyStateChanged(uint8_t kind, int32_t id, int32_t state) {
  listeners_.ForEach([&](app::EquipmentStateListener* listener) {
    listener->OnSpecStateChanged(kind, id, state);
  });
}

int32_t SubsystemNode::ImageOfState(int32_t state) {
  switch (state) {
    case 1: return 7;
    case 2: return 3;
    case 3: return 2;
    // State 0 and any number outside 1 to 3 show the unknown picture.
    default: return 6;
  }
}

int32_t SubsystemNode::GetImage() const {
  const model::RowRef ref = object()->ref();
  // Without a registry each node shows picture 6.
  return ImageOfState(registry_ != nullptr ? registry_->GetState(ref.kind, ref.id) : 0);
}

SubsystemTreeModel::SubsystemTreeModel(model::ConfigStore* store, app::EquipmentStates* registry)
    : ObjectTreeModel(store, kEquipmentTree), registry_(registry) {
  if (registry_ != nullptr) registry_->AddListener(this);
}

SubsystemTreeModel::~SubsystemTreeModel() {
  if (registry_ != nullptr) registry_->RemoveListener(this);
}

std::unique_ptr<ObjectNode> SubsystemTreeModel::CreateNode(model::ObjectTreeNode* object) {
  return std::make_unique<SubsystemNode>(this, object, registry_);
}

// The state passed in is not used, since the node asks the registry when its picture is needed. An
// object without a node here is skipped.
void SubsystemTreeModel::OnSpecStateChanged(uint8_t kind, int32_t id, int32_t) {
  model::ObjectTreeNode* object = tree()->FindNode({static_cast<model::TableKind>(kind), id});
  if (object == nullptr) return;
  if (ObjectNode* node = FindNode(object)) NotifyItemChanged(ItemOf(node));
}

}  // namespace views
