/*
 * Answers a view's questions about an item link from the row reference of the link's source. A row
 * that the store holds decides how a value is laid out; failing that, the source's text is
 * compiled as a formula and a TIT row named in it lends its format, and the last resort is a plain
 * number. No state is kept between calls.
 */
#include "client/link/link_values.h"

#include "client/link/field_text.h"
#include "common/base/string_util.h"
#include "common/model/config_table.h"
#include "common/model/item_formula.h"
#include "common/model/value_text.h"

namespace client {

model::RowRef GetItemRowRef(const model::ItemLink& link) {
  return link.source() ? link.source()->GetRowRef() : model::RowRef{};
}

bool IsDiscrete(const model::ItemLink& link) {
  return GetItemRowRef(link).kind == model::TABLE_TS;
}

namespace {

// The first TIT row a formula names: its value is laid out as that row's.
const model::TitRecord* FormulaTit(const model::ConfigStore& store, const model::Item& source) {
  model::ItemFormula formula;
  try {
    formula.Compile(source.GetText(false));
  } catch (...) {
    return nullptr;  // not a formula of ours: no row to follow
  }
  const model::ConfigTable& tits = store.schema().GetTable(model::TABLE_TIT);
  for (const auto& variable : formula.variables()) {
    model::RowRef ref;
    std::string rest;
    // A variable counts only if its whole name is a TIT address; one with text left over in `rest`
    // is passed over, as is a row the store lacks. "TIT.2 + 1" gives row 2, "1 / 3" gives null.
    if (!store.ParseItemAddress(variable.name, &ref, &rest) || !rest.empty() ||
        ref.kind != model::TABLE_TIT)
      continue;
    if (const auto* row = tits.Find<model::TitRecord>(ref.id)) return row;
  }
  return nullptr;
}

}  // namespace

std::string FormatValue(const model::ConfigStore& store, const model::ItemLink& link,
                        const model::TVQ& tvq, uint32_t flags) {
  const model::RowRef ref = GetItemRowRef(link);
  if (ref.kind != model::TABLE_NONE) {
    const model::ConfigTable* table = store.schema().FindTable(ref.kind);
    // A missing table or row does not end the call but falls through to the formatting below.
    if (const void* record = table ? table->FindRow(ref.id) : nullptr)
      return FormatTypedDisplayValue(store, ref.kind, record, tvq, flags);
  }
  if (model::IsNoValue(tvq.value)) return std::string();
  // An expression's value: by the format of the object it comes from, or
  // short and plain.
  const model::TitRecord* row = link.source() ? FormulaTit(store, *link.source()) : nullptr;
  // `flags` is not used on this path, so a formula's value gets no units even when they are asked
  // for.
  return row != nullptr ? model::FormatByPattern(tvq.value, row->fmt.Get())
                        : model::FormatPlainValue(tvq.value);
}

std::string FormatCurrentValue(const model::ConfigStore& store, const model::ItemLink& link,
                               uint32_t flags) {
  return FormatValue(store, link, link.SourceValue(), flags);
}

std::string GetItemUnits(const model::ConfigStore& store, const model::ItemLink& link) {
  const model::RowRef ref = GetItemRowRef(link);
  // This check also makes the cast below valid, since FindRow returns an untyped pointer.
  if (ref.kind != model::TABLE_TIT) return {};
  const model::ConfigTable* table = store.schema().FindTable(ref.kind);
  const void* row = table ? table->FindRow(ref.id) : nullptr;
  return row ? static_cast<const model::TitRecord*>(row)->units.Get() : std::string();
}

bool IsUpToDate(const model::ItemLink& link) {
  const model::Item* source = link.source();
  // A smaller time reaches further back: for a from-time of 1000, history complete from 2000 falls
  // short and from 1000 is enough.
  return source == nullptr || source->history_complete_from() <= link.from_time();
}

}  // namespace client
