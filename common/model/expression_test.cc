/*
 * Checks formulas from text to value: the tests compile a text, set its variables where it has
 * some, and compare the canonical text, the compiled bytes, the result or the error. The table
 * kCases carries the rules of the language, and one loop takes its rows through compiling,
 * formatting, evaluating and compiling again. Separate tests cover node sizes, limits, failed
 * compiles, single names, missing values and the visiting order; the last one uses the bare
 * Expression. Values must be set after each Compile, since compiling makes the variables anew.
 */
#include "common/model/expression.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/string_util.h"
#include "common/model/item_formula.h"

namespace model {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Variables a, b and c hold 1, 2 and 3; every other name holds 7.
void BindVariables(ItemFormula* formula) {
  const std::map<std::string, double> values = {{"a", 1}, {"b", 2}, {"c", 3}};
  for (ItemFormula::Variable& v : formula->variables()) {
    const auto it = values.find(v.name);
    v.value = it == values.end() ? 7 : it->second;
  }
}

std::string ValueText(const CalcValue& value) {
  // The quotes keep the string 1 apart from the number 1 when results are compared as text.
  if (value.type == CalcValue::STRING) return "\"" + value.string + "\"";
  if (std::isnan(value.number)) return "NaN";  // the sign of a NaN is the CPU's
  return base::DoubleToString(value.number);
}

std::string CompileError(ItemFormula* formula, std::string_view text) {
  try {
    formula->Compile(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Empty stands for success, so callers compare with an empty string to demand that a text
  // compiles.
  return "";
}

// canonical is null when the text does not compile (error is then the
// compiler's); result is null when evaluating throws error.
struct Case {
  // A view, not a char pointer, so that rows with an embedded zero byte keep their full length.
  std::string_view text;
  const char* canonical;
  const char* result;
  const char* error;
};

// Grouping shows in the numbers: -2 ^ 2 is (-2)^2 = 4, 2 ^ 3 ^ 2 is 2^9 = 512, and 3 > 2 > 1
// becomes 1 > 1, which is 0. The ! operator takes -5 as false and gives 1, whereas Not(-5) gives
// 0. A row with both canonical text and an error compiles but throws when evaluated, such as
// Or(1).
const Case kCases[] = {
    // Grouping: everything to the left but ^; unary before binary.
    {"10 - 4 - 3", "10-4-3", "3", nullptr},
    {"8 / 4 / 2", "8/4/2", "1", nullptr},
    {"1 - 2 + 3", "1-2+3", "2", nullptr},
    {"2 * 3 + 4", "2*3+4", "10", nullptr},
    {"2 + 3 * 4", "2+3*4", "14", nullptr},
    {"a + b * c", "a+b*c", "7", nullptr},
    {"10 - (4 - 3)", "10-(4-3)", "9", nullptr},
    {"2 ^ 3 ^ 2", "2^3^2", "512", nullptr},
    {"-2 ^ 2", "-2^2", "4", nullptr},
    {"2 ^ -1", "2^-1", ".5", nullptr},
    {"3 > 2 > 1", "3>2>1", "0", nullptr},
    {"- - 5", "--5", "5", nullptr},
    {"(1)", "(1)", "1", nullptr},
    {"1\n+\t2", "1+2", "3", nullptr},

    // Comparisons: = <= >= with a tolerance, < > exact, strings by bytes.
    {"0.1 + 0.2 = 0.3", ".1+.2=.3", "1", nullptr},
    {"1 < 1.0000001", "1<1.0000001", "1", nullptr},
    {"1 <= 1.0000001", "1<=1.0000001", "1", nullptr},
    {"1.0000001 <= 1", "1.0000001<=1", "1", nullptr},
    {"2 >= 3", "2>=3", "0", nullptr},
    {"1/0 = 1/0", "1/0=1/0", "1", nullptr},
    {"\"a\" = 1", "\"a\"=1", "0", nullptr},
    {"\"a\" < 1", "\"a\"<1", nullptr, "bad type"},
    {"\"b\" > \"a\"", "\"b\">\"a\"", "1", nullptr},
    {"\"\xC3\xA9\" > \"z\"", "\"\xC3\xA9\">\"z\"", "1", nullptr},
    {"\"a\" <= \"a\"", "\"a\"<=\"a\"", "1", nullptr},
    {"\"x y\"", "\"x y\"", "\"x y\"", nullptr},
    {"-\"s\"", "-\"s\"", nullptr, "bad type"},
    {"\"s\" + 1", "\"s\"+1", nullptr, "bad type"},

    // Logic.
    {"!(-5)", "!(-5)", "1", nullptr},
    {"Not(-5)", "Not(-5)", "0", nullptr},
    {"!0.5", "!.5", "0", nullptr},
    {"If(0, 1/0, 2)", "If(0,1/0,2)", "2", nullptr},
    {"If(0, Or(1), 2)", "If(0,Or(1),2)", "2", nullptr},
    {"If(1, Or(1), 2)", "If(1,Or(1),2)", nullptr, "multi_fun::Calculate"},
    {"If(a > 0, b, c)", "If(a>0,b,c)", "2", nullptr},
    {"Or(1, Or(1))", "Or(1,Or(1))", nullptr, "multi_fun::Calculate"},
    {"Or(1)", "Or(1)", nullptr, "multi_fun::Calculate"},
    {"And(1, 0.5, 2)", "And(1,.5,2)", "1", nullptr},
    {"And(1, -1)", "And(1,-1)", "0", nullptr},
    {"Or(1, \"x\")", "Or(1,\"x\")", "1", nullptr},
    {"And(0, \"x\")", "And(0,\"x\")", "0", nullptr},
    {"Or(0, \"x\")", "Or(0,\"x\")", nullptr, "bad type"},
    {"Or(\"x\", 1)", "Or(\"x\",1)", nullptr, "bad type"},
    {"BitXor(1, 0)", "BitXor(1,0)", "1", nullptr},
    {"BitXor(1, 2)", "BitXor(1,2)", "0", nullptr},

    // Functions: names without regard to case, NaN kept by Sign, Min, Max.
    {"sqrt(16) + abs (-2)", "Sqrt(16)+Abs(-2)", "6", nullptr},
    {"ATan2(1, 1)", "ATan2(1,1)", ".7853981633974483", nullptr},
    {"Sign(-3)", "Sign(-3)", "-1", nullptr},
    {"Sign(0.0000001)", "Sign(1e-07)", "0", nullptr},
    {"Sign(0/0)", "Sign(0/0)", "NaN", nullptr},
    {"Max(3, 1, 2)", "Max(3,1,2)", "3", nullptr},
    {"Min(\"b\", \"a\")", "Min(\"b\",\"a\")", "\"a\"", nullptr},
    {"Max(\"a\", 1)", "Max(\"a\",1)", nullptr, "bad type"},
    {"Min(0/0, 1)", "Min(0/0,1)", "NaN", nullptr},
    {"Min(1, 0/0)", "Min(1,0/0)", "NaN", nullptr},
    {"Max(1, 0/0, 5)", "Max(1,0/0,5)", "NaN", nullptr},
    {"1/0", "1/0", "Infinity", nullptr},
    {"-1/0", "-1/0", "-Infinity", nullptr},
    {"Abs(1, 2)", nullptr, nullptr, "1 parameters expected"},
    {"If(1, 2)", nullptr, nullptr, "3 parameters expected"},
    {"Foo(1)", nullptr, nullptr, "function 'Foo' is not found"},
    {"Min()", nullptr, nullptr, "unexpected primary token"},
    {"Min(1,)", nullptr, nullptr, "unexpected primary token"},
    {"Abs(1", nullptr, nullptr, "missing ')'"},

    // Numbers: shortest form, exponents read back, too large refused.
    {"007", "7", "7", nullptr},
    {"5.", "5", "5", nullptr},
    {".5", ".5", ".5", nullptr},
    {"1e3", "1000", "1000", nullptr},
    {"1.5E-7", "1.5e-07", "1.5e-07", nullptr},
    {"1e21", "1e+21", "1e+21", nullptr},
    {"5e-324", "5e-324", "5e-324", nullptr},
    {"1.7976931348623157e308", "1.7976931348623157e+308", "1.7976931348623157e+308", nullptr},
    {"1e-400", "0", "0", nullptr},
    {"1e400", nullptr, nullptr, "bad number"},
    {"1.2.3", nullptr, nullptr, "bad number"},
    {"2e", nullptr, nullptr, "expression expected"},
    {"5%", nullptr, nullptr, "incorrect lexem"},

    // Names, true and false.
    {"t", "TRUE", "1", nullptr},
    {"F", "FALSE", "0", nullptr},
    {"tr", "TRUE", "1", nullptr},
    {"TRUE", "TRUE", "1", nullptr},
    {"fal", "FALSE", "0", nullptr},
    {"truex", "truex", "7", nullptr},
    {"t(1)", nullptr, nullptr, "expression expected"},
    {"-a", "-a", "-1", nullptr},
    {"a.b!c * 2", "a.b!c*2", "14", nullptr},
    {"{IEC_DEV.1!x}", "{IEC_DEV.1!x}", "7", nullptr},
    {"{a b} * 2", "{a b}*2", "14", nullptr},
    {"{IEC_DEV.1!x", nullptr, nullptr, "missing '}'"},
    {"Давление + ё_1 * 2", "Давление+ё_1*2", "21", nullptr},
    {"Ёмкость.1!Уровень", "Ёмкость.1!Уровень", "7", nullptr},
    {"x(1)", nullptr, nullptr, "function 'x' is not found"},

    // Syntax errors.
    {"", nullptr, nullptr, "unexpected primary token"},
    {"  ", nullptr, nullptr, "unexpected primary token"},
    {"a b", nullptr, nullptr, "expression expected"},
    {"(a", nullptr, nullptr, "missing ')'"},
    {"1)", nullptr, nullptr, "expression expected"},
    {"1 ,2", nullptr, nullptr, "expression expected"},
    {"1 +", nullptr, nullptr, "unexpected primary token"},
    {"a<>b", nullptr, nullptr, "unexpected primary token"},
    {"\"abc", nullptr, nullptr, "unterminated string"},
    {"\"a\0b\""sv, nullptr, nullptr, "unterminated string"},
    {"1\0"sv, nullptr, nullptr, "incorrect lexem"},
    {"{a\0}"sv, nullptr, nullptr, "missing '}'"},
    {"1\r+2", nullptr, nullptr, "incorrect lexem"},
    {"α", nullptr, nullptr, "incorrect lexem"},
    {"1 + №", nullptr, nullptr, "incorrect lexem"},
};

TEST(ExpressionTest, CompilesEvaluatesAndFormats) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    ItemFormula formula;
    const std::string error = CompileError(&formula, c.text);
    // A refused text ends its row here; the formula must hold nothing afterwards.
    if (!c.canonical) {
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(formula.empty());
      continue;
    }
    ASSERT_EQ(error, "");
    const std::string canonical = formula.Format();
    EXPECT_EQ(canonical, c.canonical);

    BindVariables(&formula);
    std::string result, evaluation_error;
    try {
      // If Evaluate throws, result stays empty; if it returns, evaluation_error does. Checking
      // both below catches a value where an error was due, and the reverse.
      result = ValueText(formula.Evaluate());
    } catch (const std::runtime_error& e) {
      evaluation_error = e.what();
    }
    EXPECT_EQ(result, c.result ? c.result : "");
    EXPECT_EQ(evaluation_error, c.error ? c.error : "");

    // The canonical text is the same formula.
    ItemFormula again;
    ASSERT_EQ(CompileError(&again, canonical), "");
    EXPECT_EQ(again.Format(), canonical);
    // Equal bytes say more than equal text, since they also show that numbers took the same node
    // form.
    EXPECT_TRUE(std::ranges::equal(again.code(), formula.code()));
  }
}

TEST(ExpressionTest, WritesNumbersInTheShortestNode) {
  struct SizeCase { const char* text; size_t size; };
  // A number is one code byte and a payload of 1, 2, 4 or 8 bytes. The steps lie at signed limits:
  // 127 fits one byte, 128 needs two, and 40000 takes four although it would fit an unsigned
  // 16-bit field. 2147483648 and 2.5 take the eight-byte form. The two characters of "ab" come
  // with two more bytes.
  const SizeCase kSizes[] = {
      {"127", 2}, {"128", 3}, {"32767", 3}, {"40000", 5}, {"2147483647", 5},
      {"2147483648", 9}, {"2.5", 9}, {"\"ab\"", 4},
  };
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.text);
    ItemFormula formula;
    formula.Compile(c.text);
    EXPECT_EQ(formula.code().size(), c.size);
  }
}

std::string Repeat(std::string_view part, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += part;
  return text;
}

// Texts come from any client, so compiling is bounded. Depth counts nodes
// from the root to the deepest leaf, the leaf included.
TEST(ExpressionTest, RefusesTextsBeyondTheLimits) {
  const int depth = Expression::kMaxDepth;
  struct LimitCase { std::string text; const char* error; };
  // Several rows come in pairs, one on each side of a limit. A number inside depth - 1 parentheses
  // is depth nodes deep and passes; one more pair fails. Sums group to the left, so depth
  // additions put the first 1 at depth + 1. The 100000 open parentheses are never closed, yet the
  // error is about nesting, so the limit must act on the way down, before the end of the text is
  // seen. 400 nines exceed the largest double and are refused, while the tiny fraction underflows
  // and is accepted.
  const LimitCase kLimits[] = {
      {Repeat("(", depth - 1) + "1" + Repeat(")", depth - 1), ""},
      {Repeat("(", depth) + "1" + Repeat(")", depth), "nesting too deep"},
      {Repeat("(", 100000), "nesting too deep"},
      {Repeat("-", depth - 1) + "1", ""},
      {Repeat("-", 100000) + "1", "nesting too deep"},
      {Repeat("2^", 100000) + "2", "nesting too deep"},
      {Repeat("Abs(", 100000), "nesting too deep"},
      {Repeat("1+", depth) + "1", "nesting too deep"},
      {"Max(" + Repeat("1,", Expression::kMaxArguments - 1) + "2)", ""},
      {"Max(" + Repeat("1,", Expression::kMaxArguments) + "2)", "too many arguments"},
      {Repeat("a+", ItemFormula::kMaxVariables - 1) + "a", ""},
      {Repeat("a+", ItemFormula::kMaxVariables) + "a", "too many variables"},
      {"\"" + std::string(5000, 'x') + "\"", "write overflow"},
      {std::string(400, '9'), "bad number"},
      {"." + std::string(400, '0') + "1", ""},
  };
  for (const LimitCase& c : kLimits) {
    // Some texts have hundreds of thousands of characters, so the trace shows only the start.
    SCOPED_TRACE(c.text.substr(0, 40));
    ItemFormula formula;
    EXPECT_EQ(CompileError(&formula, c.text), c.error);
  }

  ItemFormula formula;
  // A call at the limit must also run: all arguments are 1 but the last, so the maximum is 2.
  formula.Compile("Max(" + Repeat("1,", Expression::kMaxArguments - 1) + "2)");
  EXPECT_EQ(formula.Evaluate().number, 2);
  // A chain of n names is n nodes deep, so this compiles only while kMaxVariables does not exceed
  // kMaxDepth.
  formula.Compile(Repeat("a+", ItemFormula::kMaxVariables - 1) + "a");
  ASSERT_EQ(formula.variables().size(), static_cast<size_t>(ItemFormula::kMaxVariables));
  // With 1 in every variable the sum equals their number, so a skipped variable would show.
  for (ItemFormula::Variable& v : formula.variables()) v.value = 1;
  EXPECT_EQ(formula.EvaluateNumber(), ItemFormula::kMaxVariables);
}

TEST(ExpressionTest, FailedCompileLeavesNothing) {
  ItemFormula formula;
  // Something valid must be there first, or the failed compile would have nothing to clear.
  formula.Compile("a + b");
  ASSERT_EQ(formula.variables().size(), 2u);
  // The error comes only at the end of the text, after a and b have been read, so variables of the
  // half-built formula must go as well.
  EXPECT_EQ(CompileError(&formula, "a + b +"), "unexpected primary token");
  EXPECT_TRUE(formula.empty());
  EXPECT_TRUE(formula.variables().empty());
  EXPECT_THROW(formula.Evaluate(), std::runtime_error);
  EXPECT_FALSE(formula.IsSingleVariable());

  // The same object can be used again; one variable, not three, shows that nothing was left over.
  formula.Compile("c");
  EXPECT_EQ(formula.Format(), "c");
  ASSERT_EQ(formula.variables().size(), 1u);
}

TEST(ExpressionTest, TellsASingleName) {
  struct SingleCase { const char* text; bool single; };
  // Braces belong to the name, but parentheses are a node of their own, so (a) is not single. The
  // text t is the constant TRUE, not a name.
  const SingleCase kSingles[] = {
      {"a", true}, {"TIT.12!Quality", true}, {"{IEC_DEV.1!x}", true},
      {"(a)", false}, {"-a", false}, {"a + b", false}, {"Abs(a)", false},
      {"t", false}, {"1", false},
  };
  for (const SingleCase& c : kSingles) {
    SCOPED_TRACE(c.text);
    ItemFormula formula;
    formula.Compile(c.text);
    EXPECT_EQ(formula.IsSingleVariable(), c.single);
  }
}

TEST(ExpressionTest, EvaluatesNumbersOfVariables) {
  ItemFormula formula;
  formula.Compile("x + y * 2");
  ASSERT_EQ(formula.variables().size(), 2u);
  EXPECT_EQ(formula.variables()[0].name, "x");
  EXPECT_EQ(formula.variables()[1].name, "y");

  // Without a value in every variable there is no value, and nothing runs.
  formula.variables()[0].value = 1;
  // Only x has a value. Comparing bits demands exactly kNoValue and would work for a NaN too,
  // which is unequal to itself.
  EXPECT_EQ(std::bit_cast<uint64_t>(formula.EvaluateNumber()), std::bit_cast<uint64_t>(kNoValue));

  int binding = 0;
  formula.variables()[1].value = 4;
  formula.variables()[1].owner = &binding;
  EXPECT_EQ(formula.EvaluateNumber(), 9);
  EXPECT_EQ(formula.variables()[1].owner, &binding);

  formula.Compile("If(x > 0, \"yes\", 1)");
  formula.variables()[0].value = 1;
  EXPECT_EQ(formula.Evaluate().string, "yes");
  try {
    formula.EvaluateNumber();
    ADD_FAILURE() << "a string is not a number";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bad type");
  }

  // Each occurrence of a name is a variable of its own.
  formula.Compile("a + a");
  // FormulaItem relies on this: it makes one link per variable and matches the two by index.
  EXPECT_EQ(formula.variables().size(), 2u);
}

TEST(ExpressionTest, VisitsInPreOrder) {
  ItemFormula formula;
  formula.Compile("Abs(a) + 2 * (b)");
  std::string codes;
  formula.Visit(formula.root(), [&](int32_t offset, uint8_t code) {
    EXPECT_EQ(formula.code()[static_cast<size_t>(offset)], code);
    codes.push_back(static_cast<char>(code));
    return true;
  });
  // The + comes first, then the call @ with its variable i, then * with 1, the code of the number
  // node that holds 2, and ( around the second i.
  EXPECT_EQ(codes, "+@i*1(i");

  // A visitor that declines a call does not see its arguments.
  codes.clear();
  formula.Visit(formula.root(), [&](int32_t, uint8_t code) {
    codes.push_back(static_cast<char>(code));
    return false;
  });
  // Declining matters for the call alone: +, * and ( also got false, yet their operands were
  // visited. Only the i of Abs(a) is gone.
  EXPECT_EQ(codes, "+@*1(i");
}

// The core alone knows numbers, strings, operators and parentheses.
TEST(ExpressionTest, CoreKnowsNoNames) {
  Expression expression;
  // 3 * 3 = 9 holds, and a true comparison is the number 1.
  expression.Compile("(1 + 2) * 3 = 9");
  EXPECT_EQ(expression.Evaluate().number, 1);
  EXPECT_EQ(expression.Format(), "(1+2)*3=9");
  EXPECT_EQ(expression.Evaluate(expression.root()).number, 1);

  try {
    expression.Compile("a");
    ADD_FAILURE() << "compiled a name";
  } catch (const std::runtime_error& e) {
    // The core stops at the letter itself, whereas ItemFormula takes the same text as a variable.
    EXPECT_STREQ(e.what(), "ReadLexem");
  }
  EXPECT_TRUE(expression.empty());
}

}  // namespace
}  // namespace model
