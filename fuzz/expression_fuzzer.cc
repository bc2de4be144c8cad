// Formula texts from any client: whatever compiles has a canonical text that
// compiles again to the same code and the same text, and evaluates, formats
// and visits without fault; whatever does not compile is refused with an
// error and leaves nothing behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/model/item_formula.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  model::ItemFormula formula;
  try {
    formula.Compile(text);
  } catch (const std::runtime_error&) {
    Check(formula.empty() && formula.variables().empty());
    return 0;
  }
  Check(!formula.empty() && formula.code().size() <= model::Expression::kMaxCodeSize);

  const std::string canonical = formula.Format();
  model::ItemFormula again;
  again.Compile(canonical);  // throws (and so fails) when the text does not read back
  Check(again.Format() == canonical);
  Check(std::ranges::equal(again.code(), formula.code()));
  Check(again.variables().size() == formula.variables().size());
  for (size_t i = 0; i < formula.variables().size(); ++i)
    Check(again.variables()[i].name == formula.variables()[i].name);

  int nodes = 0;
  formula.Visit(formula.root(), [&](int32_t offset, uint8_t code) {
    Check(formula.code()[static_cast<size_t>(offset)] == code);
    ++nodes;
    return true;
  });
  Check(nodes > 0);
  Check(!formula.IsSingleVariable() || formula.variables().size() == 1);

  // Values from the input's own bytes, so that comparisons go both ways.
  for (size_t i = 0; i < formula.variables().size(); ++i)
    formula.variables()[i].value = static_cast<double>(data[i % size]) - 64;
  try {
    formula.Evaluate();
  } catch (const std::runtime_error&) {
  }
  try {
    formula.EvaluateNumber();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
