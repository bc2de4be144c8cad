// A reference to one configuration row: its record type and row id. The
// null reference is {0, 0}. References order by kind, then id.
//
// Thread contract: a plain value.
#pragma once

#include <compare>
#include <cstdint>

#include "common/model/record_types.h"

namespace model {

struct RowRef {
  TableKind kind = TABLE_NONE;
  int32_t id = 0;

  bool is_null() const { return kind == TABLE_NONE && id == 0; }
  auto operator<=>(const RowRef&) const = default;
};

}  // namespace model
