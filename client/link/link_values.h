// What a view asks of an item link whose source is a client item (a
// TimedData, or a formula over them): the display text of its values, the
// row its source names, whether that row is a TS, the units of a TIT row,
// and whether the history the link asked for has arrived.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/model/config_store.h"
#include "common/model/item.h"
#include "common/model/row_ref.h"
#include "common/model/tvq.h"

namespace client {

// The row of the link's source; the null reference without a source or
// when the source names no row (a formula).
model::RowRef GetItemRowRef(const model::ItemLink& link);
// The source names a TS row.
bool IsDiscrete(const model::ItemLink& link);
// The display text of a value of the link's source: the typed display text
// of its row (flags as model::DisplayFlags) when it names one that `store`
// holds; otherwise "" for no value and the shortest round-trip text of the
// number.
std::string FormatValue(const model::ConfigStore& store, const model::ItemLink& link,
                        const model::TVQ& tvq, uint32_t flags);
// FormatValue of the source's current value (of the empty record without a
// source).
std::string FormatCurrentValue(const model::ConfigStore& store, const model::ItemLink& link,
                               uint32_t flags);
// The UNITS text of the TIT row the link's source names, when `store` holds
// it; empty for no source, a formula, a row of another kind or one the
// store lacks.
std::string GetItemUnits(const model::ConfigStore& store, const model::ItemLink& link);
// True without a source, or when the source's history is complete back to
// the link's from-time.
bool IsUpToDate(const model::ItemLink& link);

}  // namespace client
