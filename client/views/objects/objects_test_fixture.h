// What the tests of the object functions share: a configuration made row
// by row (with a store that records the insertions and edits sent to it,
// handed to what a test checks), a MetrixData of test items
// bound to their rows, a site that records the windows opened, and a view
// of a chosen window type that records the objects handed to it.
//
// Thread contract: the test's thread, with its loop.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/view_window.h"
#include "client/app/window_descriptor.h"
#include "client/views/objects/object_windows.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"

namespace views::test {

// A store that keeps what the edit history sends it and answers success at
// once.
class RecordingStore : public model::TestConfigStore {
 public:
  struct Request {
    std::string what;  // "insert GROUP", "update MODBUS_DEVICES 6"
    std::vector<std::pair<uint8_t, std::string>> values;  // field id, bytes
  };

  int32_t InsertRows(model::SubscriptionTarget*, model::TableKind kind,
                     std::span<const base::FieldValue> values, InsertCallback callback) override {
    const int32_t id = Record(std::string("insert ") + model::KindName(kind), kind, values);
    callback(id, 0, 1000 + id);
    return id;
  }
  int32_t UpdateRow(model::SubscriptionTarget*, model::TableKind kind, int32_t id,
                    std::span<const base::FieldValue> values, ResultCallback callback) override {
    const int32_t request =
        Record(std::string("update ") + model::KindName(kind) + " " + std::to_string(id), kind, values);
    callback(request, 0);
    return request;
  }

  std::vector<Request> requests;

 private:
  int32_t Record(std::string what, model::TableKind kind, std::span<const base::FieldValue> values) {
    const model::RecordType& type = *model::FindRecordType(kind);
    Request request{std::move(what), {}};
    for (const base::FieldValue& value : values)
      request.values.push_back({type.fields[value.field_index].field_id(),
                                std::string(reinterpret_cast<const char*>(value.data), value.length)});
    requests.push_back(std::move(request));
    return static_cast<int32_t>(requests.size());
  }
};

// The configuration of a test, handed to what it checks.
class ObjectsConfiguration {
 public:
  ObjectsConfiguration() = default;
  ObjectsConfiguration(const ObjectsConfiguration&) = delete;
  ObjectsConfiguration& operator=(const ObjectsConfiguration&) = delete;

  void AddGroup(int32_t id, int32_t parent, const char* name) {
    auto row = model::MakeRecord<model::GroupRecord>(id);
    row.parent = parent;
    row.name.Set(name);
    Insert(model::TABLE_GROUP, &row);
  }
  void AddTs(int32_t id, int32_t parent, const char* name, const char* control_item = "",
             bool locked = false) {
    auto row = model::MakeRecord<model::TsRecord>(id);
    row.tag.parent = parent;
    row.tag.name.Set(name);
    row.tag.control_item.Set(control_item);
    row.tag.c1_item.Set("{IEC_DEV.7!1}");
    row.tag.locked = locked ? 1 : 0;
    Insert(model::TABLE_TS, &row);
  }
  void AddTit(int32_t id, int32_t parent, const char* name, const char* units = "") {
    auto row = model::MakeRecord<model::TitRecord>(id);
    row.tag.parent = parent;
    row.tag.name.Set(name);
    row.units.Set(units);
    Insert(model::TABLE_TIT, &row);
  }
  template <class Record>
  void Add(const Record& row) {
    Insert(Record::kKind, &row);
  }
  void Insert(model::TableKind kind, const void* row) {
    store.schema().GetTable(kind).InsertRow(row);
  }
  // Builds the trees once the rows are in.
  void Loaded() { store.OnLoaded(); }

  RecordingStore store;
};

// Records the windows opened; its active view is the test's to set.
class RecordingSite : public ObjectWindowSite {
 public:
  app::ViewWindow* GetActiveView() override { return active; }
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool activate) override {
    opened.push_back(descriptor);
    activated.push_back(activate);
    return nullptr;
  }

  // The paths of the "Item" sections of an opened window.
  static std::vector<std::string> Paths(const app::WindowDescriptor& descriptor) {
    std::vector<std::string> paths;
    for (const app::StateSection& section : descriptor.sections)
      if (section.name() == kItemSection) paths.push_back(section.GetValue(kPathKey, "?"));
    return paths;
  }

  app::ViewWindow* active = nullptr;
  std::vector<app::WindowDescriptor> opened;
  std::vector<bool> activated;
};

// A view of a window type that records what it is given and hands out the
// selection the test sets.
class RecordingView : public app::ViewWindow {
 public:
  // Attached without a container; the thread's loop runs its timer.
  explicit RecordingView(int32_t window_type) : ViewWindow(app::ViewContext()) {
    Attach(nullptr, app::WindowDescriptor(app::FindWindowType(window_type)));
  }

  void AddObject(model::RowRef object, uint32_t flags) override {
    added.push_back({object, flags});
  }
  void OnSelectionChanged() override { ++selection_changes; }
  void GetSelection(std::set<model::RowRef>* objects, std::string* title) override {
    *objects = selection;
    *title = selection_title;
  }
  model::ObjectTreeNode* GetCurrentNode() override { return current_node; }

  struct Added {
    model::RowRef object;
    uint32_t flags;
    friend bool operator==(const Added&, const Added&) = default;
  };
  std::vector<Added> added;
  int selection_changes = 0;
  std::set<model::RowRef> selection;
  std::string selection_title;
  model::ObjectTreeNode* current_node = nullptr;
};

}  // namespace views::test
