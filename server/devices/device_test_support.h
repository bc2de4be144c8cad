// What the device tests share: a device the test drives, a listener that
// writes down what a channel tells it, and a configuration store with the
// equipment rows a test puts in.
//
// Thread contract: the test's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/sequence_checker.h"
#include "common/model/mirror_item.h"
#include "common/model/packed_row.h"
#include "server/devices/device.h"
#include "testing/item_test_support.h"

namespace devices {
namespace test {

// A device whose online state the test sets. Its life and its Initialize
// calls are written to `journal` ("init <kind>.<id>", "delete <id>");
// Initialize throws std::runtime_error while `fail` is set. CreateChild
// makes another of its kind for IEC_DEV and MODBUS_DEVICES rows.
class TestDevice : public Device {
 public:
  explicit TestDevice(std::vector<std::string>* journal = nullptr) : journal_(journal) {}
  ~TestDevice() override { Note("delete " + std::to_string(row_.id)); }

  void Initialize(model::RowRef ref, const void*) override {
    row_ = ref;
    ++init_count;
    Note("init " + std::to_string(ref.kind) + "." + std::to_string(ref.id));
    if (fail) throw std::runtime_error("bad settings");
  }
  std::unique_ptr<Device> CreateChild(uint8_t kind) override {
    if (kind != model::TABLE_IEC_DEV && kind != model::TABLE_MODBUS_DEVICES) return nullptr;
    auto child = std::make_unique<TestDevice>(journal_);
    child->fail = fail_children;
    return child;
  }
  void SetOnlineForTest(bool online) { ChangeOnline(online); }

  model::RowRef row() const { return row_; }
  int init_count = 0;
  bool fail = false;
  bool fail_children = false;

 private:
  void Note(const std::string& line) {
    if (journal_) journal_->push_back(line);
  }
  std::vector<std::string>* journal_;
  model::RowRef row_;
};

// Records what a cell tells its listener.
class CellRecorder : public model::ValueListener {
 public:
  void OnValue(model::ValueCell*, const model::TVQ& record) override { values.push_back(record); }
  void OnClosed(model::ValueCell* cell) override {
    ++closed;
    if (on_closed) on_closed(cell);
  }

  std::vector<model::TVQ> values;
  int closed = 0;
  std::function<void(model::ValueCell*)> on_closed;
};

// A configuration of tables alone, with equipment rows put in by the test;
// the trees follow every insert, change and deletion.
class EquipmentStore : public model::TestConfigStore {
 public:
  int32_t AddSubs(const char* name, bool disabled = false) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto row = model::MakeRecord<model::SubsRecord>(NextId(model::TABLE_SUBS));
    row.name.Set(name);
    row.disabled = disabled;
    return Insert(row);
  }
  int32_t AddLink(const char* name, bool disabled, int32_t subs = 0) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto row = model::MakeRecord<model::IecLinkRecord>(NextId(model::TABLE_IEC_LINK));
    row.parent = subs;
    row.name.Set(name);
    row.disabled = disabled;
    return Insert(row);
  }
  int32_t AddDevice(const char* name, bool disabled, int32_t link) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto row = model::MakeRecord<model::IecDevRecord>(NextId(model::TABLE_IEC_DEV));
    row.parent = link;
    row.name.Set(name);
    row.disabled = disabled;
    return Insert(row);
  }
  // Sets DISABLED of a row as an operator's edit does.
  void SetDisabled(model::TableKind kind, int32_t id, bool disabled) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    const model::RecordType& type = *model::FindRecordType(kind);
    const uint8_t value = disabled;
    const base::FieldValue field{static_cast<uint8_t>(type.FieldIndex(model::FIELD_DISABLED)), 1,
                                 &value};
    schema().GetTable(kind).UpdateRow(id, {&field, 1});
  }
  void SetParent(model::TableKind kind, int32_t id, int32_t parent) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    const model::RecordType& type = *model::FindRecordType(kind);
    const base::FieldValue field{static_cast<uint8_t>(type.FieldIndex(model::FIELD_PARENT)), 4,
                                 reinterpret_cast<const uint8_t*>(&parent)};
    schema().GetTable(kind).UpdateRow(id, {&field, 1});
  }
  void Rename(model::TableKind kind, int32_t id, const char* name) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(model::FIELD_NAME, name);
    schema().GetTable(kind).UpdateRow(id, values.values());
  }
  void Remove(model::TableKind kind, int32_t id) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    schema().GetTable(kind).DeleteRow(id);
  }

  model::ObjectTreeNode* equipment_root() { return FindTree(model::TABLE_IEC_LINK)->root(); }
  model::ObjectTreeNode* Node(model::TableKind kind, int32_t id) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return FindTree(kind)->FindNode({kind, id});
  }

 private:
  int32_t NextId(model::TableKind kind) { return schema().GetTable(kind).NextFreeId(); }
  template <class Record>
  int32_t Insert(const Record& row) {
    schema().GetTable(Record::kKind).InsertRow(&row);
    return row.id;
  }

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace test
}  // namespace devices
