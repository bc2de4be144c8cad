/*
 * Holds the fixed column layouts of the configuration tables and hands them out as spans, with
 * lookups that help interpret a column or a field. A plain column names its record field by
 * number; an address column leaves that number 0 and gets its field from address_field(), so the
 * kind has to be checked first.
 */
#include "client/views/config_table/config_columns.h"

#include <cstring>

#include "common/model/config_store.h"
#include "common/model/record_types.h"

namespace views {
namespace {

using C = ConfigColumn;

// The field id of C2_ITEM; address_field() takes the other two address fields from the model's
// constants.
constexpr uint8_t kFieldC2Item = 53;

constexpr ConfigColumn kNameColumns[] = {{"Имя", C::kField, 3, C::kLeft, 150}};

// Positions matter as well as contents: the end-to-end test addresses the device as column 2 and
// the severity as column 9, so a column inserted earlier shifts both. Device and item columns come
// in pairs that share one address field, such as "{IEC_DEV.7!ТС1}".
constexpr ConfigColumn kObjectColumns[] = {
    {"Имя", C::kField, 3, C::kLeft, 100},
    {"Алиас", C::kField, 46, C::kLeft, 75},
    {"Устройство", C::kMainDevice, 0, C::kLeft, 75},
    {"Канал", C::kMainItem, 0, C::kLeft, 75},
    {"Устройство (Резерв)", C::kReserveDevice, 0, C::kLeft, 75},
    {"Канал (Резерв)", C::kReserveItem, 0, C::kLeft, 75},
    {"Устройство (Управление)", C::kControlDevice, 0, C::kLeft, 75},
    {"Канал (Управление)", C::kControlItem, 0, C::kLeft, 75},
    {"Условие (Управление)", C::kField, 40, C::kLeft, 75},
    {"Важность", C::kField, 38, C::kRight, 75},
    {"Инверсия", C::kField, 13, C::kCenter, 75},
    {"Формат", C::kField, 39, C::kLeft, 75},
    {"Параметры", C::kField, 85, C::kLeft, 75},
    {"Преобразование", C::kField, 16, C::kLeft, 75},
    {"Лог мин", C::kField, 18, C::kRight, 75},
    {"Лог макс", C::kField, 19, C::kRight, 75},
    {"Физ мин", C::kField, 20, C::kRight, 75},
    {"Физ макс", C::kField, 21, C::kRight, 75},
    {"Устаревание (с)", C::kField, 109, C::kRight, 75},
    {"История (дн)", C::kField, 110, C::kRight, 75},
    {"База данных", C::kField, 4, C::kLeft, 75},
};

constexpr ConfigColumn kSimItemColumns[] = {
    {"Имя", C::kField, 3, C::kLeft, 150},
    {"Период (мс)", C::kField, 54, C::kRight, 100},
    {"Фаза (мс)", C::kField, 98, C::kRight, 100},
    {"Обновление (мс)", C::kField, 99, C::kRight, 100},
};

constexpr ConfigColumn kUserColumns[] = {
    {"Имя", C::kField, 3, C::kLeft, 150},
    {"Права", C::kField, 55, C::kRight, 50},
};

constexpr ConfigColumn kFormatColumns[] = {
    {"Имя", C::kField, 3, C::kLeft, 150},
    {"Подпись 0", C::kField, 14, C::kLeft, 100},
    {"Подпись 1", C::kField, 15, C::kLeft, 100},
    // Wide enough for "<Стандартный>".
    {"Цвет 0", C::kField, 60, C::kLeft, 115},
    {"Цвет 1", C::kField, 61, C::kLeft, 115},
};

// Field 110 also appears in kObjectColumns, under the title "История (дн)".
constexpr ConfigColumn kDatabaseColumns[] = {
    {"Имя", C::kField, 3, C::kLeft, 150},
    {"Глубина (дн)", C::kField, 110, C::kRight, 100},
};

}  // namespace

uint8_t ConfigColumn::address_field() const {
  switch (kind) {
    case kMainDevice:
    case kMainItem:
      return model::FIELD_C1_ITEM;
    case kReserveDevice:
    case kReserveItem:
      return kFieldC2Item;
    case kControlDevice:
    case kControlItem:
      return model::FIELD_CONTROL_ITEM;
  }
  // Reached for kField, whose field is in field_id instead.
  return 0;
}

// The spans point at arrays of static storage, so callers may keep them.
std::span<const ConfigColumn> NameColumns() { return kNameColumns; }
std::span<const ConfigColumn> ObjectColumns() { return kObjectColumns; }
std::span<const ConfigColumn> SimItemColumns() { return kSimItemColumns; }
std::span<const ConfigColumn> UserColumns() { return kUserColumns; }
std::span<const ConfigColumn> FormatColumns() { return kFormatColumns; }
std::span<const ConfigColumn> DatabaseColumns() { return kDatabaseColumns; }

// Bit 24 marks a reference and bits 16 to 23 hold the record type. The cast drops the flag:
// 0x01270000 shifted by 16 is 0x127, which becomes 0x27.
uint8_t ReferencedKind(const model::FieldDescriptor& field) {
  constexpr int32_t kReferenceFlag = 0x01000000;
  if ((field.reference & kReferenceFlag) == 0) return 0;
  return static_cast<uint8_t>(field.reference >> 16);
}

// The match is exact and case-sensitive, and the first one wins. The store's smart pointer keeps
// the tree, so the result is borrowed and must not be deleted. The name must not be null.
model::ObjectTree* FindCategoryTree(const model::ConfigStore* store, const char* name) {
  if (store == nullptr) return nullptr;
  for (const auto& tree : store->trees())
    if (tree && std::strcmp(tree->name(), name) == 0) return tree.get();
  return nullptr;
}

}  // namespace views
