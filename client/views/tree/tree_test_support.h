// What the tests of the tree models and views share: a small configuration
// store the tests hand to what they check, and a recorder of a model's
// notifications.
//
// Thread contract: the test's thread.
#pragma once

#include <string>
#include <vector>

#include "client/ui/tree_model.h"
#include "client/views/tree/view_nodes.h"
#include "common/model/packed_row.h"
#include "testing/item_test_support.h"

namespace views::test {

// The store:
//   GROUP.1 "Подстанция": TS.1 "Выключатель", GROUP.2 "Ячейка" (TIT.1
//   "Ток", TIT.2 "Напряжение"); GROUP.3 "Резерв" (empty); TIT.3 "Частота"
//   at the root. Equipment: SUBS.1 "Коллектор" with IEC_LINK.1 "Линия"
//   and its IEC_DEV.1 "КП"; MODBUS_PORTS.1 "Порт" at the root.
class TreeStore {
 public:
  TreeStore() {
    AddGroup(1, 0, "Подстанция");
    AddTag<model::TsRecord>(1, 1, "Выключатель");
    AddGroup(2, 1, "Ячейка");
    AddTag<model::TitRecord>(1, 2, "Ток");
    AddTag<model::TitRecord>(2, 2, "Напряжение");
    AddGroup(3, 0, "Резерв");
    AddTag<model::TitRecord>(3, 0, "Частота");
    Add<model::SubsRecord>(1, 0, "Коллектор");
    Add<model::IecLinkRecord>(1, 1, "Линия");
    Add<model::IecDevRecord>(1, 1, "КП");
    Add<model::ModbusPortRecord>(1, 0, "Порт");
    store.OnLoaded();
  }

  void AddGroup(int32_t id, int32_t parent, const char* name) { Add<model::GroupRecord>(id, parent, name); }
  template <class Record>
  void Add(int32_t id, int32_t parent, const char* name) {
    auto record = model::MakeRecord<Record>(id);
    record.parent = parent;
    record.name.Set(name);
    store.schema().GetTable(Record::kKind).InsertRow(&record);
  }
  template <class Record>
  void AddTag(int32_t id, int32_t parent, const char* name) {
    auto record = model::MakeRecord<Record>(id);
    record.tag.parent = parent;
    record.tag.name.Set(name);
    store.schema().GetTable(Record::kKind).InsertRow(&record);
  }
  void SetParent(model::TableKind kind, int32_t id, int32_t parent) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.Set(model::FIELD_PARENT, &parent, sizeof parent);
    store.ApplyRowUpdate(kind, id, values.values());
  }
  void Rename(model::TableKind kind, int32_t id, const char* name) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(model::FIELD_NAME, name);
    store.ApplyRowUpdate(kind, id, values.values());
  }
  model::ObjectTreeNode* Node(model::TableKind kind, int32_t id) {
    return store.FindObjectNode(kind, id);
  }

  model::TestConfigStore store;
};

// Every notification as a line: "+parent index count", "-parent index
// count", "~item" (texts of the nodes; "null" for none).
class RecordingObserver : public ui::TreeModelObserver {
 public:
  explicit RecordingObserver(ui::TreeModel* model) : model_(model) { model_->AddObserver(this); }
  ~RecordingObserver() override {
    if (model_ != nullptr) model_->RemoveObserver(this);
  }
  void OnItemsInserted(ui::TreeItem parent, int32_t index, int32_t count) override {
    log.push_back("+" + Name(parent) + " " + std::to_string(index) + " " + std::to_string(count));
  }
  void OnItemsRemoved(ui::TreeItem parent, int32_t index, int32_t count) override {
    log.push_back("-" + Name(parent) + " " + std::to_string(index) + " " + std::to_string(count));
    if (leave_on_removal) {
      model_->RemoveObserver(this);
      model_ = nullptr;
    }
  }
  void OnItemChanged(ui::TreeItem item) override { log.push_back("~" + Name(item)); }
  void OnModelDestroyed(ui::TreeModel*) override { model_ = nullptr; }

  std::vector<std::string> log;
  bool leave_on_removal = false;

 private:
  static std::string Name(ui::TreeItem item) {
    return item != nullptr ? NodeOf(item)->GetText(0) : std::string("null");
  }
  ui::TreeModel* model_;
};

// Texts of a node's children.
inline std::vector<std::string> Children(const ViewNode* node) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < node->child_count(); ++i) texts.push_back(node->child(i)->GetText(0));
  return texts;
}

}  // namespace views::test
