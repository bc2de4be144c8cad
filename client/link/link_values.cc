#include "client/link/link_values.h"

#include "client/link/field_text.h"
#include "common/base/string_util.h"
#include "common/model/config_table.h"

namespace client {

model::RowRef GetItemRowRef(const model::ItemLink& link) {
  return link.source() ? link.source()->GetRowRef() : model::RowRef{};
}

bool IsDiscrete(const model::ItemLink& link) {
  return GetItemRowRef(link).kind == model::TABLE_TS;
}

std::string FormatValue(const model::ConfigStore& store, const model::ItemLink& link,
                        const model::TVQ& tvq, uint32_t flags) {
  const model::RowRef ref = GetItemRowRef(link);
  if (ref.kind != model::TABLE_NONE) {
    const model::ConfigTable* table = store.schema().FindTable(ref.kind);
    if (const void* record = table ? table->FindRow(ref.id) : nullptr)
      return FormatTypedDisplayValue(store, ref.kind, record, tvq, flags);
  }
  return model::IsNoValue(tvq.value) ? std::string() : base::DoubleToString(tvq.value);
}

std::string FormatCurrentValue(const model::ConfigStore& store, const model::ItemLink& link,
                               uint32_t flags) {
  return FormatValue(store, link, link.SourceValue(), flags);
}

std::string GetItemUnits(const model::ConfigStore& store, const model::ItemLink& link) {
  const model::RowRef ref = GetItemRowRef(link);
  if (ref.kind != model::TABLE_TIT) return {};
  const model::ConfigTable* table = store.schema().FindTable(ref.kind);
  const void* row = table ? table->FindRow(ref.id) : nullptr;
  return row ? static_cast<const model::TitRecord*>(row)->units.Get() : std::string();
}

bool IsUpToDate(const model::ItemLink& link) {
  const model::Item* source = link.source();
  return source == nullptr || source->history_complete_from() <= link.from_time();
}

}  // namespace client
