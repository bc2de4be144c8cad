// The column tables of the configuration table views: one column per
// record field (kind 0) or per part of an item address of a TS or TIT row
// (kinds 1 to 6: the device or the item text of C1_ITEM, C2_ITEM and
// CONTROL_ITEM).
//
// Thread contract: constant tables.
#pragma once

#include <cstdint>
#include <span>

namespace model {
class ConfigStore;
struct FieldDescriptor;
class ObjectTree;
}  // namespace model

namespace views {

struct ConfigColumn {
  enum Kind : int32_t {
    kField = 0,
    kMainDevice = 1,
    kMainItem = 2,
    kReserveDevice = 3,
    kReserveItem = 4,
    kControlDevice = 5,
    kControlItem = 6,
  };
  enum Alignment : int32_t { kLeft = 0, kRight = 1, kCenter = 2 };

  const char* title;
  int32_t kind;
  int32_t field_id;  // kind kField only
  int32_t alignment;
  int32_t width;  // 0: 75 pixels

  bool is_device() const { return kind == kMainDevice || kind == kReserveDevice || kind == kControlDevice; }
  bool is_address() const { return kind != kField; }
  // The item address field of an address kind: C1_ITEM, C2_ITEM or
  // CONTROL_ITEM.
  uint8_t address_field() const;
};

inline constexpr int32_t kDefaultColumnWidth = 75;

std::span<const ConfigColumn> NameColumns();
std::span<const ConfigColumn> ObjectColumns();
std::span<const ConfigColumn> SimItemColumns();
std::span<const ConfigColumn> UserColumns();
std::span<const ConfigColumn> FormatColumns();
std::span<const ConfigColumn> DatabaseColumns();

// The record type a reference field names (PARAMS: TS_PARAMS), 0 for a
// field that names none.
uint8_t ReferencedKind(const model::FieldDescriptor& field);

// The store's category tree of that name ("Все оборудование"), or null
// (also without a store).
model::ObjectTree* FindCategoryTree(const model::ConfigStore* store, const char* name);

}  // namespace views
