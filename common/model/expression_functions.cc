/*
 * Computes calls to the built-in functions of formulas from one constant table. A call runs its
 * entry's calculate pointer, which fetches arguments through Expression::Arguments, so each
 * calculator decides what is evaluated and in which order. CalculateUnary and CalculateBinary pass
 * plain numbers on to the entry's unary or binary pointer, while If, Min and Max may also return
 * strings. Errors of type or count leave as std::runtime_error.
 */
#include "common/model/expression_functions.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/model/text.h"

namespace model {
namespace {

[[noreturn]] void ThrowBadType() { throw std::runtime_error("bad type"); }

CalcValue CalculateUnary(const ExpressionFunction& f, const Expression::Arguments& args) {
  return CalcValue::Number(f.unary(args.Number(0)));
}

CalcValue CalculateBinary(const ExpressionFunction& f, const Expression::Arguments& args) {
  // Two statements fix the order, since C++ leaves the order of evaluating call arguments open.
  const double a = args.Number(0);
  const double b = args.Number(1);
  return CalcValue::Number(f.binary(a, b));
}

// Only the chosen branch is evaluated.
CalcValue CalculateIf(const ExpressionFunction&, const Expression::Arguments& args) {
  // The test is exact, without kZeroTolerance: 1e-9 and NaN both pick argument 1.
  return args.Evaluate(args.Number(0) != 0.0 ? 1 : 2);
}

// Or, And, Min and Max evaluate every argument, left to right, without a
// short cut, and fold them into a running result.
void CheckMulti(const Expression::Arguments& args) {
  // Arity -1 lets Or(1) compile, so the count is checked only when the call runs.
  if (args.size() < 2) throw std::runtime_error("multi_fun::Calculate");
}

// A string argument is an error only when its value decides the result.
template <bool kIsOr>
CalcValue CalculateLogical(const ExpressionFunction&, const Expression::Arguments& args) {
  CheckMulti(args);
  CalcValue result = args.Evaluate(0);
  for (int i = 1; i < args.size(); ++i) {
    const CalcValue next = args.Evaluate(i);
    if (result.type != CalcValue::NUMBER) ThrowBadType();
    // A true result settles Or, a false one And. Negative numbers and NaN count as false: And(1,
    // -1) turns 1 into 0.
    const bool decided = (result.number >= kZeroTolerance) == kIsOr;
    if (decided) {
      result.number = kIsOr ? 1 : 0;
    } else {
      if (next.type != CalcValue::NUMBER) ThrowBadType();
      result.number = next.number >= kZeroTolerance ? 1 : 0;
    }
  }
  return result;
}

// A NaN among numbers makes the result NaN, whatever its place.
template <bool kIsMin>
CalcValue CalculateExtreme(const ExpressionFunction&, const Expression::Arguments& args) {
  CheckMulti(args);
  CalcValue result = args.Evaluate(0);
  for (int i = 1; i < args.size(); ++i) {
    CalcValue next = args.Evaluate(i);
    if (next.type != result.type) ThrowBadType();
    if (result.type == CalcValue::NUMBER) {
      // Going on instead of stopping keeps the type check for the remaining arguments.
      if (std::isnan(result.number)) continue;
      // Comparisons with NaN are false, so it needs a test of its own: Max(1, 0/0, 5) goes 1, NaN,
      // NaN.
      if (std::isnan(next.number) ||
          (kIsMin ? next.number < result.number : next.number > result.number))
        result.number = next.number;
    } else if (kIsMin ? next.string < result.string : next.string > result.string) {
      result.string = std::move(next.string);
    }
  }
  return result;
}

double Abs(double x) { return std::fabs(x); }
// The size counts, not the sign, so Not(-5) is 0, though Or and And take -5 as false.
double Not(double x) { return std::fabs(x) < kZeroTolerance ? 1 : 0; }
double Sign(double x) {
  if (std::isnan(x)) return x;  // a NaN has no sign to report
  if (std::fabs(x) < kZeroTolerance) return 0;
  return x > 0 ? 1 : -1;
}
double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }
double ATan(double x) { return std::atan(x); }
double ATan2(double y, double x) { return std::atan2(y, x); }
double BitXor(double a, double b) {
  // Compares truth, not bits: 1 and 2 are both nonzero, so the result is 0.
  return (std::fabs(a) >= kZeroTolerance) != (std::fabs(b) >= kZeroTolerance) ? 1 : 0;
}

// Call nodes store an index into this table, so moving an entry changes what compiled code calls.
constexpr ExpressionFunction kFunctions[] = {
    {"Or", -1, CalculateLogical<true>, nullptr, nullptr},
    {"And", -1, CalculateLogical<false>, nullptr, nullptr},
    {"Min", -1, CalculateExtreme<true>, nullptr, nullptr},
    {"Max", -1, CalculateExtreme<false>, nullptr, nullptr},
    {"Abs", 1, CalculateUnary, Abs, nullptr},
    {"Not", 1, CalculateUnary, Not, nullptr},
    {"Sign", 1, CalculateUnary, Sign, nullptr},
    {"Sqrt", 1, CalculateUnary, Sqrt, nullptr},
    {"Sin", 1, CalculateUnary, Sin, nullptr},
    {"Cos", 1, CalculateUnary, Cos, nullptr},
    {"Tan", 1, CalculateUnary, Tan, nullptr},
    {"ASin", 1, CalculateUnary, ASin, nullptr},
    {"ACos", 1, CalculateUnary, ACos, nullptr},
    {"ATan", 1, CalculateUnary, ATan, nullptr},
    {"ATan2", 2, CalculateBinary, nullptr, ATan2},
    {"BitXor", 2, CalculateBinary, nullptr, BitXor},
    {"If", 3, CalculateIf, nullptr, nullptr},
};

}  // namespace

std::span<const ExpressionFunction> BuiltinFunctions() { return kFunctions; }

// The pointer leads into the constant table, so it stays valid and nobody frees it.
const ExpressionFunction* FindFunction(std::string_view name) {
  for (const ExpressionFunction& f : kFunctions)
    if (EqualsIgnoreCase(name, f.name)) return &f;
  return nullptr;
}

}  // namespace model
