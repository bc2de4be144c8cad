// Text of configuration records and names: the fixed-size text fields of
// configuration records hold Windows-1251 bytes, everything else in the
// program is UTF-8. The conversions and the one case-insensitive comparison
// of names live in the base core (the wire needs them too); the model uses
// them under its own names.
#pragma once

#include "common/base/code_page.h"

namespace model {

using base::CompareIgnoreCase;
using base::Cp1251ToUtf8;
using base::EqualsIgnoreCase;
using base::EqualsIgnoreCaseCp1251;
using base::Utf8ToCp1251;

}  // namespace model
