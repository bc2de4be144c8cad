// The state of every piece of equipment: switched off, cut off or working.
// The server publishes two channels for each device object, "Enabled" and
// "Online"; a ValueSpec watches both through item links and folds them into
// a state, and the registry keeps one spec per object of the equipment tree
// ("Все оборудование") and tells its listeners when a state changes. The
// equipment tree's model (SubsystemTreeModel) is such a listener and picks
// each node's picture by the state.
//
// States: 0 unknown (a channel has no value or failed), 1 "Enabled" is 0,
// 2 enabled and "Online" is 0, 3 enabled and online.
//
// The registry is the program's equipment states (app::EquipmentStates).
//
// Ownership: the program owns one registry, made on first use and
// destroyed before the program's store and its live values go; it owns the
// specs. Listeners
// are not owned and leave before they go.
//
// Thread contract: the user-interface thread; values arrive through the
// item links on it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/app/equipment_states.h"
#include "client/views/tree/view_nodes.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "common/model/row_ref.h"

namespace views {

class ValueSpecRegistry;

class ValueSpec : public model::ItemLinkListener {
 public:
  static constexpr const char* kChannels[2] = {"Enabled", "Online"};

  // Resolves the two links; a path that cannot be opened leaves its link
  // without a source (state 0).
  ValueSpec(ValueSpecRegistry* registry, uint8_t kind, int32_t id);
  ~ValueSpec() override = default;

  int32_t state() const { return state_; }
  const model::ItemLink& link(size_t index) const { return links_[index]; }
  // The state the two links' current values give.
  int32_t ComputeState() const;
  // The rule on two value records ("Enabled", "Online").
  static int32_t StateOf(const model::TVQ& enabled, const model::TVQ& online);

  // model::ItemLinkListener
  void OnChange(model::ItemLink* link, uint32_t mask) override;

 private:
  ValueSpecRegistry* registry_;
  uint8_t kind_;
  int32_t id_;
  std::array<model::ItemLink, 2> links_;
  int32_t state_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

class ValueSpecRegistry : public app::EquipmentStates,
                          public model::ObjectTreeObserver,
                          private model::ModelLoadedObserver {
 public:
  // A spec for every object of the store's equipment tree, following the
  // store's loads; the specs' channels open through `items` (null: none
  // opens, every state stays unknown). Both outlive the registry.
  ValueSpecRegistry(model::ConfigStore* store, model::MetrixData* items);

  // The state of the object's spec; 0 when it has none.
  int32_t GetState(uint8_t kind, int32_t id) const override;
  size_t spec_count() const { return specs_.size(); }
  const ValueSpec* Find(model::RowRef object) const;

  void AddListener(app::EquipmentStateListener* listener) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.AddObserver(listener);
  }
  void RemoveListener(app::EquipmentStateListener* listener) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.RemoveObserver(listener);
  }

  // model::ObjectTreeObserver
  void OnObjectAdded(model::ObjectTreeNode* node) override;
  void OnObjectRemoved(model::ObjectTreeNode* node) override;

  ~ValueSpecRegistry() override;

 private:
  friend class ValueSpec;

  // model::ModelLoadedObserver: the store made its trees anew.
  void OnModelLoaded() override;
  // A spec for every object below the equipment tree's root, then follows it.
  void Follow();
  void NotifyStateChanged(uint8_t kind, int32_t id, int32_t state);

  model::ConfigStore* store_;
  model::MetrixData* const items_;
  model::ObjectTree* tree_ = nullptr;
  uint64_t trees_built_ = 0;  // the store's count when tree_ was taken
  std::map<model::RowRef, std::unique_ptr<ValueSpec>> specs_;
  base::ObserverList<app::EquipmentStateListener> listeners_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// A node of the equipment tree: its picture follows its object's state.
class SubsystemNode : public ObjectNode {
 public:
  // `registry`: where its state is read (not owned; null: unknown).
  SubsystemNode(ObjectTreeModel* model, model::ObjectTreeNode* object,
                const app::EquipmentStates* registry)
      : ObjectNode(model, object), registry_(registry) {}
  // State 1 → 7, 2 → 3, 3 → 2, 0 → 6.
  int32_t GetImage() const override;
  static int32_t ImageOfState(int32_t state);

 private:
  const app::EquipmentStates* const registry_;
};

// The model of the equipment tree: "Все оборудование" with the states'
// pictures; it redraws a node whose state changed.
class SubsystemTreeModel : public ObjectTreeModel, public app::EquipmentStateListener {
 public:
  // `registry`: the states (not owned, outlives the model; null: every
  // state unknown).
  SubsystemTreeModel(model::ConfigStore* store, app::EquipmentStates* registry);
  ~SubsystemTreeModel() override;

  std::unique_ptr<ObjectNode> CreateNode(model::ObjectTreeNode* object) override;
  void OnSpecStateChanged(uint8_t kind, int32_t id, int32_t state) override;

 private:
  app::EquipmentStates* const registry_;
};

}  // namespace views
