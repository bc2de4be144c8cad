/*
 * Compiles the names, calls and constants of a formula into nodes, then gives those nodes their
 * value and their text. ReadLexem cuts the text into lexems, ParsePrimary writes nodes from them,
 * and CalculateLexem and FormatLexem read the nodes back. A variable node holds just an index into
 * variables_, so the two must stay in step. Values go into variables() after compiling and before
 * EvaluateNumber.
 */
#include "common/model/item_formula.h"

#include <bit>
#include <stdexcept>

#include "common/base/string_util.h"
#include "common/model/expression_functions.h"
#include "common/model/text.h"

namespace model {
namespace {

constexpr int kLexemComma = Expression::kLexemSubclass;
constexpr int kLexemName = Expression::kLexemSubclass + 1;
constexpr int kLexemTrue = Expression::kLexemSubclass + 2;
constexpr int kLexemFalse = Expression::kLexemSubclass + 3;

// Node codes of the formula.
constexpr uint8_t kVariable = 'i';
constexpr uint8_t kTrue = 't';
constexpr uint8_t kFalse = 'f';

// The length in bytes of the letter (Latin, the Cyrillic а-я, А-Я, ё, Ё in
// UTF-8) or '_' at the start of `text`; 0 when there is none.
size_t LetterLength(std::string_view text) {
  // `text` must not be empty, since its first byte is read unchecked. Cyrillic letters take two
  // bytes: Н is D0 9D, which the range test below accepts with length 2.
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return 1;
  if (text.size() < 2) return 0;
  const unsigned char d = static_cast<unsigned char>(text[1]);
  if (c == 0xD0 && (d == 0x81 || (d >= 0x90 && d <= 0xBF))) return 2;  // Ё, А-Я, а-п
  if (c == 0xD1 && (d == 0x91 || (d >= 0x80 && d <= 0x8F))) return 2;  // ё, р-я
  return 0;
}

size_t NameCharLength(std::string_view text) {
  const char c = text[0];
  if ((c >= '0' && c <= '9') || c == '.' || c == '!') return 1;
  return LetterLength(text);
}

// Whether `name` is, without regard to case, the start of `word`.
bool IsStartOf(std::string_view name, std::string_view word) {
  // With the size test first, "Tr" matches "true", while "truex" does not and stays a name.
  return name.size() <= word.size() && EqualsIgnoreCase(name, word.substr(0, name.size()));
}

}  // namespace

ItemFormula::ItemFormula() = default;
ItemFormula::~ItemFormula() = default;

void ItemFormula::Reset() { variables_.clear(); }

bool ItemFormula::IsSingleVariable() const {
  // One variable is not enough: a+1 has just one too, so the nodes are counted as well.
  if (empty() || variables_.size() != 1) return false;
  int nodes = 0;
  bool variable = false;
  Visit(root(), [&](int32_t, uint8_t code) {
    ++nodes;
    variable = code == kVariable;
    return true;
  });
  return nodes == 1 && variable;
}

double ItemFormula::EvaluateNumber() const {
  // Bits are compared because == is false for a NaN even against itself, while equal bits always
  // match.
  const uint64_t no_value = std::bit_cast<uint64_t>(kNoValue);
  for (const Variable& v : variables_)
    if (std::bit_cast<uint64_t>(v.value) == no_value) return kNoValue;
  const CalcValue value = Evaluate();
  if (value.type != CalcValue::NUMBER) throw std::runtime_error("bad type");
  return value.number;
}

Expression::LexemRead ItemFormula::ReadLexem(std::string_view text) {
  if (text[0] == ',') return {kLexemComma, 1, {}};
  if (text[0] == '{') {
    // As with strings, a zero byte ends the text.
    size_t end = 1;
    while (end < text.size() && text[end] != '}' && text[end] != '\0') ++end;
    if (end == text.size() || text[end] != '}') throw std::runtime_error("missing '}'");
    return {kLexemName, end + 1, text.substr(0, end + 1)};
  }
  size_t length = LetterLength(text);
  if (length == 0) throw std::runtime_error("incorrect lexem");
  // Grows by whole characters, so a two-byte letter is not cut in half; "TIT.12-1" stops at '-'
  // with length 6.
  while (length < text.size()) {
    const size_t next = NameCharLength(text.substr(length));
    if (next == 0) break;
    length += next;
  }
  const std::string_view name = text.substr(0, length);
  // Constants are picked out before ParsePrimary looks for '(', so a function named by a start of
  // "true" or "false" could not be called.
  if (IsStartOf(name, "true")) return {kLexemTrue, length, name};
  if (IsStartOf(name, "false")) return {kLexemFalse, length, name};
  return {kLexemName, length, name};
}

int32_t ItemFormula::ParsePrimary() {
  const int current = lexem();
  if (current == kLexemTrue || current == kLexemFalse) {
    NextLexem();
    return WriteNode(current == kLexemTrue ? kTrue : kFalse, {});
  }
  if (current != kLexemName) return -1;

  const std::string_view name = lexem_text();
  NextLexem();
  if (lexem() != kLexemOpen) {
    // The index is stored in one byte; with at most 128 variables it runs from 0 to 127. In a+a
    // the two names get indices 0 and 1.
    if (variables_.size() >= static_cast<size_t>(kMaxVariables))
      throw std::runtime_error("too many variables");
    const uint8_t index = static_cast<uint8_t>(variables_.size());
    variables_.push_back(Variable{std::string(name)});
    return WriteNode(kVariable, std::span(&index, 1));
  }

  const ExpressionFunction* function = FindFunction(name);
  if (!function)
    throw std::runtime_error("function '" + std::string(name) + "' is not found");
  NextLexem();
  std::vector<int32_t> arguments;
  for (;;) {
    if (arguments.size() >= static_cast<size_t>(kMaxArguments))
      throw std::runtime_error("too many arguments");
    arguments.push_back(ParseBinary(0));
    if (lexem() != kLexemComma) break;
    NextLexem();
  }
  if (lexem() != kLexemClose) throw std::runtime_error("missing ')'");
  NextLexem();
  // A negative arity leaves the number of arguments open; the node then stores the count as a
  // fifth byte.
  if (function->arity >= 0 && arguments.size() != static_cast<size_t>(function->arity))
    throw std::runtime_error(base::IntToString(function->arity) + " parameters expected");

  // The node keeps the function's position in the built-in table, lowest byte first: 300 becomes
  // 2C 01 00 00. The subtraction needs FindFunction to point into that same table.
  const uint32_t index = static_cast<uint32_t>(function - BuiltinFunctions().data());
  uint8_t payload[5] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                        static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24),
                        static_cast<uint8_t>(arguments.size())};
  return WriteNode(kCallNode, std::span(payload, function->arity >= 0 ? 4 : 5), arguments);
}

CalcValue ItemFormula::CalculateLexem(int32_t offset, uint8_t code) const {
  switch (code) {
    case kVariable: {
      // The payload starts one byte after the node code. The index is checked because variables_
      // is kept apart from the nodes.
      const uint8_t index = ReadByte(offset + 1);
      if (index >= variables_.size()) throw std::runtime_error("read overflow");
      return CalcValue::Number(variables_[index].value);
    }
    case kTrue:
      return CalcValue::Number(1);
    case kFalse:
      return CalcValue::Number(0);
    default:
      return Expression::CalculateLexem(offset, code);
  }
}

void ItemFormula::FormatLexem(std::string* out, int32_t offset, uint8_t code) const {
  switch (code) {
    case kVariable: {
      const uint8_t index = ReadByte(offset + 1);
      if (index >= variables_.size()) throw std::runtime_error("read overflow");
      *out += variables_[index].name;
      return;
    }
    // Constants come out in full whatever was typed: "t" is written back as TRUE.
    case kTrue:
      *out += "TRUE";
      return;
    case kFalse:
      *out += "FALSE";
      return;
    default:
      Expression::FormatLexem(out, offset, code);
  }
}

}  // namespace model
