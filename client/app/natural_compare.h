// The order of names in every table the operator sorts: runs of decimal
// digits compare by their value, at any length ("ТС2" before "ТС10"), the
// text between them without regard to case (Latin and Cyrillic), a number
// where the other name has text as the character '0' would ("a1" before
// "ab1", "a (x)" before "a1"). Names equal so far (leading zeros, letter
// case) are then ordered by the whole text without case, and last by the
// bytes, so the order is total and std::sort may use it.
//
// Thread contract: a pure function; any thread.
#pragma once

#include <string_view>

namespace app {

// <0, 0 or >0; 0 only for equal texts. Both UTF-8.
int CompareNatural(std::string_view a, std::string_view b);

// For std::sort and ordered containers.
struct NaturalLess {
  bool operator()(std::string_view a, std::string_view b) const {
    return CompareNatural(a, b) < 0;
  }
};

}  // namespace app
