// The built-in functions of formulas: a constant table of entries, found by
// name without regard to case. A call node refers to its entry by index.
//
// Thread contract: the table is constant; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/model/expression.h"

namespace model {

// The node code of a function call in the compiled form (the formulas of
// items write it too).
inline constexpr uint8_t kCallNode = '@';

// Numbers closer than this are equal for = <= >=; below it a number is zero
// (false) for '!' and the logical functions.
inline constexpr double kZeroTolerance = 1e-6;

struct ExpressionFunction {
  const char* name;
  // Exact number of arguments; -1 for any number (at least two when
  // evaluated).
  int arity;
  // How the call evaluates its arguments.
  CalcValue (*calculate)(const ExpressionFunction& function,
                         const Expression::Arguments& arguments);
  // The mathematical function of a one- or two-argument entry.
  double (*unary)(double);
  double (*binary)(double, double);
};

std::span<const ExpressionFunction> BuiltinFunctions();

// The entry of that name, or null.
const ExpressionFunction* FindFunction(std::string_view name);

}  // namespace model
