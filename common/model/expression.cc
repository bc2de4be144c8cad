/*
 * Turns a formula text into a flat array of nodes, then calculates, prints or walks that array.
 * Compile drives a recursive descent: ParseBinary takes its operands from ParseUnary, NextLexem
 * keeps one lexem of lookahead in the CompileState, and WriteNode appends each finished node and
 * returns its offset, which the parent node then stores. The bytes reach code_ only when the whole
 * text has parsed. Evaluate, Format and Visit each read the code byte at an offset and recurse
 * through the stored operand offsets. Codes outside the core's own set go to the virtual hooks.
 * The parsing methods dereference compile_, so they may run only inside Compile.
 */
#include "common/model/expression.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/base/string_util.h"
#include "common/model/expression_functions.h"

namespace model {
namespace {

// Node codes.
constexpr uint8_t kParenthesis = '(';
// The code byte of a constant fixes what follows it: one byte for kInt8, two for kInt16, four for
// kInt32, eight for kDouble, and bytes up to a zero byte for kString.
constexpr uint8_t kInt8 = '1';
constexpr uint8_t kInt16 = '2';
constexpr uint8_t kInt32 = '4';
constexpr uint8_t kDouble = 'd';
constexpr uint8_t kString = 's';
// kNot and kNegate are followed by one operand offset, the operators below them by two, so a
// binary node takes 1 + 4 + 4 = 9 bytes. A code of a subclass must differ from all of these, since
// Evaluate, Format and Visit test the core's codes before they call a hook.
constexpr uint8_t kNot = 0xA1;
constexpr uint8_t kNegate = 0xAD;
constexpr uint8_t kMultiply = '*';
constexpr uint8_t kAdd = '+';
constexpr uint8_t kSubtract = '-';
constexpr uint8_t kDivide = '/';
constexpr uint8_t kPower = '^';
constexpr uint8_t kLess = '<';
constexpr uint8_t kEqual = '=';
constexpr uint8_t kGreater = '>';
constexpr uint8_t kLessEqual = 'l';
constexpr uint8_t kGreaterEqual = 'g';

// Being [[noreturn]] lets functions with a result, such as ParseUnary or ReadLexem, end in a call
// of it without a return statement.
[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

// Decides whether a node is read as two operand offsets or passed to a subclass hook. A new binary
// operator has to be listed here as well as in BinaryPrecedence, OperatorText and Evaluate.
bool IsBinary(uint8_t code) {
  switch (code) {
    case kMultiply: case kAdd: case kSubtract: case kDivide: case kPower:
    case kLess: case kEqual: case kGreater: case kLessEqual: case kGreaterEqual:
      return true;
    default:
      return false;
  }
}

// The node code and precedence of a binary operator lexem; -1 for others.
int BinaryPrecedence(int lexem, uint8_t* code) {
  switch (lexem) {
    case Expression::kLexemEqual: *code = kEqual; return 0;
    case Expression::kLexemLess: *code = kLess; return 0;
    case Expression::kLexemLessEqual: *code = kLessEqual; return 0;
    case Expression::kLexemGreater: *code = kGreater; return 0;
    case Expression::kLexemGreaterEqual: *code = kGreaterEqual; return 0;
    case Expression::kLexemAdd: *code = kAdd; return 1;
    case Expression::kLexemSubtract: *code = kSubtract; return 1;
    case Expression::kLexemMultiply: *code = kMultiply; return 2;
    case Expression::kLexemDivide: *code = kDivide; return 2;
    case Expression::kLexemPower: *code = kPower; return 3;
    // Ends the operator loop in ParseBinary; *code is left untouched.
    default: return -1;
  }
}

// Takes only codes that IsBinary accepts: the default branch stands for kGreater, so any other
// code would print as ">".
const char* OperatorText(uint8_t code) {
  switch (code) {
    case kLessEqual: return "<=";
    case kGreaterEqual: return ">=";
    case kMultiply: return "*";
    case kAdd: return "+";
    case kSubtract: return "-";
    case kDivide: return "/";
    case kPower: return "^";
    case kLess: return "<";
    case kEqual: return "=";
    default: return ">";
  }
}

// Converts a number lexem (digits with at most one '.', optional exponent).
// A value too large for a double is refused; one too small becomes 0.
double ConvertNumber(std::string_view text) {
  // from_chars ignores the locale, so the decimal separator is '.' everywhere. On a range error it
  // leaves the value unset and does not say on which side the number fell, hence the second pass
  // below.
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc() && end == text.data() + text.size()) return value;
  if (error != std::errc::result_out_of_range) Fail("bad number");
  // Out of range either way: the decimal exponent of the first significant
  // digit tells overflow from underflow.
  int64_t magnitude = 0;
  // Until the first nonzero digit, zeros before the point count for nothing and zeros after it
  // lower the magnitude. From then on each digit before the point raises it, zeros included.
  // "12e400" gives 2 and "0.001e-400" gives -2 before the exponent is added.
  bool significant = false;
  bool point = false;
  size_t i = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      point = true;
    } else if (!significant && c == '0') {
      if (point) --magnitude;
    } else {
      significant = true;
      if (!point) ++magnitude;
    }
  }
  if (i < text.size()) {
    int64_t exponent = 0;
    size_t j = i + 1;
    const bool negative = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    // The cap keeps a very long exponent from overflowing the integer while staying far beyond the
    // range of a double.
    for (; j < text.size(); ++j) exponent = std::min<int64_t>(exponent * 10 + (text[j] - '0'), 1'000'000'000);
    magnitude += negative ? -exponent : exponent;
  }
  // Continuing the examples, 2 + 400 = 402 is an overflow and is refused, while -2 - 400 = -402 is
  // an underflow and yields 0.
  if (magnitude > 0) Fail("bad number");
  return 0;
}

}  // namespace

// Scratch data of one Compile call, living on its stack. The views point into the caller's text,
// so whatever must outlast the compile has to be copied into the code.
struct Expression::CompileState {
  std::string_view text;
  size_t position = 0;
  int lexem = kLexemEnd;
  std::string_view lexem_text;
  double number = 0;
  int nesting = 0;
  std::vector<uint8_t> code;
  // Per code byte: the depth of the subtree of the node that starts there.
  std::vector<uint16_t> depth;
};

// Arguments

CalcValue Expression::Arguments::Evaluate(int index) const {
  // The stored offsets lie four bytes apart from offsets_ on, so index 2 reads the one at offsets_
  // + 8. Without this check an index past the count would take the bytes of a following node for
  // an offset.
  if (index < 0 || index >= count_) Fail("read overflow");
  return expression_->Evaluate(expression_->ReadInt32(offsets_ + 4 * index));
}

double Expression::Arguments::Number(int index) const {
  const CalcValue value = Evaluate(index);
  if (value.type != CalcValue::NUMBER) Fail("bad type");
  return value.number;
}

// Expression

Expression::Expression() = default;
Expression::~Expression() = default;

// Clears the old code first, so a failure at any later step leaves the expression empty instead of
// holding the previous formula. An empty text fails too, as ParseUnary finds no operand in it.
void Expression::Compile(std::string_view text) {
  code_.clear();
  root_ = 0;
  Reset();
  CompileState state;
  state.text = text;
  state.code.reserve(kMaxCodeSize);
  compile_ = &state;
  try {
    NextLexem();
    const int32_t root = ParseBinary(0);
    // ParseBinary stops at the first lexem that cannot continue the expression. Unless that is the
    // end, text is left over, as in "1 2" or "1)".
    if (state.lexem != kLexemEnd) Fail("expression expected");
    root_ = root;
    // Copied rather than moved, so that the expression does not hold on to the kMaxCodeSize bytes
    // reserved for the scratch buffer.
    code_.assign(state.code.begin(), state.code.end());
  } catch (...) {
    // The state is about to go out of scope, so the pointer must be cleared on this path as well
    // as on the normal one.
    compile_ = nullptr;
    root_ = 0;
    Reset();
    throw;
  }
  compile_ = nullptr;
}

int Expression::lexem() const { return compile_->lexem; }

std::string_view Expression::lexem_text() const { return compile_->lexem_text; }

// Reads one lexem at the position and moves past it. Quotes, operators and numbers are tried
// first; what remains goes to ReadLexem. The lexem text is cleared each time, so a caller that
// needs it must copy or use it before advancing.
void Expression::NextLexem() {
  CompileState& s = *compile_;
  const std::string_view text = s.text;
  size_t& pos = s.position;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n'))
    ++pos;
  s.lexem_text = {};
  if (pos == text.size()) {
    s.lexem = kLexemEnd;
    return;
  }
  const char c = text[pos];
  // The zero byte stands in at the end of the text, so a final '<' or '>' becomes the
  // single-character operator.
  const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  int single = -1;
  switch (c) {
    case '(': single = kLexemOpen; break;
    case ')': single = kLexemClose; break;
    case '!': single = kLexemNot; break;
    case '*': single = kLexemMultiply; break;
    case '/': single = kLexemDivide; break;
    case '+': single = kLexemAdd; break;
    case '-': single = kLexemSubtract; break;
    case '=': single = kLexemEqual; break;
    case '^': single = kLexemPower; break;
    case '<':
    case '>':
      if (next == '=') {
        s.lexem = c == '<' ? kLexemLessEqual : kLexemGreaterEqual;
        pos += 2;
        return;
      }
      single = c == '<' ? kLexemLess : kLexemGreater;
      break;
    case '"': {
      // A zero byte ends the text for a string as it would in C: a string
      // node cannot hold one.
      size_t end = pos + 1;
      while (end < text.size() && text[end] != '"' && text[end] != '\0') ++end;
      // The loop stops at a closing quote, a zero byte or the end of the text; only the quote
      // completes a string.
      if (end == text.size() || text[end] != '"') Fail("unterminated string");
      s.lexem = kLexemString;
      s.lexem_text = text.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      return;
    }
    default:
      break;
  }
  if (single >= 0) {
    s.lexem = single;
    ++pos;
    return;
  }
  // A point may come first or last, as in ".5" or "5.", but at least one digit is needed. A lone
  // "." falls through to ReadLexem, while a second point is refused at once.
  if (base::IsAsciiDigit(c) || c == '.') {
    size_t end = pos;
    bool point = false;
    bool digit = false;
    for (; end < text.size(); ++end) {
      if (base::IsAsciiDigit(text[end])) {
        digit = true;
      } else if (text[end] == '.') {
        if (point) Fail("bad number");
        point = true;
      } else {
        break;
      }
    }
    if (digit) {
      // The exponent is read only when digits follow it, so that the
      // shortest form of any double ("1e+21", "5e-324") reads back.
      if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t digits = end + 1;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
        // Without a digit here the 'e' is not consumed: "1e" gives the number 1, and the next call
        // starts at the 'e'.
        if (digits < text.size() && base::IsAsciiDigit(text[digits])) {
          end = digits;
          while (end < text.size() && base::IsAsciiDigit(text[end])) ++end;
        }
      }
      s.number = ConvertNumber(text.substr(pos, end - pos));
      s.lexem = kLexemNumber;
      pos = end;
      return;
    }
  }
  const LexemRead read = ReadLexem(text.substr(pos));
  // An override that took no bytes would return the same lexem forever, and one that took too many
  // would move the position past the end. Either is a programming error and not a bad formula,
  // hence logic_error.
  if (read.length == 0 || read.length > text.size() - pos) throw std::logic_error("ReadLexem");
  s.lexem = read.kind;
  s.lexem_text = read.text;
  pos += read.length;
}

// Bounds the recursion of the parser itself, before any node exists: "((((" or "----" would
// otherwise use stack for every character. The matching decrement is skipped when something
// throws, which does no harm because the state is discarded.
void Expression::EnterNesting() {
  if (++compile_->nesting > kMaxDepth) Fail("nesting too deep");
}

// Precedence climbing: parses one operand, then absorbs operators that bind at least as tightly as
// min_precedence. On entry the current lexem is the first of the expression; on return it is the
// first one not used.
int32_t Expression::ParseBinary(int min_precedence) {
  EnterNesting();
  int32_t left = ParseUnary();
  for (;;) {
    uint8_t code = 0;
    const int precedence = BinaryPrecedence(compile_->lexem, &code);
    if (precedence < 0 || precedence < min_precedence) break;
    NextLexem();
    // ^ groups to the right, everything else to the left.
    const int32_t right = ParseBinary(code == kPower ? precedence : precedence + 1);
    const int32_t operands[] = {left, right};
    left = WriteNode(code, {}, operands);
  }
  --compile_->nesting;
  return left;
}

// Handles prefix operators by calling itself, so signs may be stacked, and never looks at a binary
// operator. That is why "-2^2" negates the 2 before ParseBinary sees the ^.
int32_t Expression::ParseUnary() {
  const int lexem = compile_->lexem;
  if (lexem == kLexemNot || lexem == kLexemSubtract) {
    EnterNesting();
    NextLexem();
    const int32_t operand = ParseUnary();
    --compile_->nesting;
    return WriteNode(lexem == kLexemNot ? kNot : kNegate, {}, std::span(&operand, 1));
  }
  // The subclass is asked first and can thus claim any lexem. When it returns -1 it must not have
  // advanced, because the switch below relies on the lexem saved above.
  int32_t node = ParsePrimary();
  if (node >= 0) return node;
  switch (lexem) {
    case kLexemOpen: {
      NextLexem();
      const int32_t inner = ParseBinary(0);
      if (compile_->lexem != kLexemClose) Fail("missing ')'");
      NextLexem();
      // Parentheses get a node of their own, although they do not change the value, so that Format
      // can print them back and needs no precedence rules.
      return WriteNode(kParenthesis, {}, std::span(&inner, 1));
    }
    case kLexemNumber:
      // The node is written before advancing, since the next lexem may be a number too and would
      // overwrite this one.
      node = WriteNumber(compile_->number);
      NextLexem();
      return node;
    case kLexemString: {
      const std::string_view bytes = compile_->lexem_text;
      std::vector<uint8_t> payload(bytes.begin(), bytes.end());
      // The terminating zero is what ReadString searches for; no length is stored.
      payload.push_back(0);
      node = WriteNode(kString, payload);
      NextLexem();
      return node;
    }
    default:
      Fail("unexpected primary token");
  }
}

// Picks the shortest form that holds the value exactly: 5 takes one payload byte, 300 takes two
// (0x2C, 0x01), 70000 takes four, and 0.5 or 3000000000 is stored as a double. Range tests come
// before the cast to int32, which would be undefined for a value outside it.
int32_t Expression::WriteNumber(double value) {
  uint8_t payload[8];
  // -0 keeps its sign as a double.
  const bool integral = value == std::trunc(value) && value >= -2147483648.0 &&
                        value <= 2147483647.0 && !(value == 0 && std::signbit(value));
  if (integral) {
    const int32_t i = static_cast<int32_t>(value);
    if (i >= 0 && i <= 127) {
      payload[0] = static_cast<uint8_t>(i);
      return WriteNode(kInt8, std::span(payload, 1));
    }
    // The limit is 32767 and not 65535 because ReadInteger reads the two bytes back as a signed
    // number.
    if (i >= 0 && i <= 32767) {
      payload[0] = static_cast<uint8_t>(i);
      payload[1] = static_cast<uint8_t>(i >> 8);
      return WriteNode(kInt16, std::span(payload, 2));
    }
    const uint32_t u = static_cast<uint32_t>(i);
    for (int b = 0; b < 4; ++b) payload[b] = static_cast<uint8_t>(u >> (8 * b));
    return WriteNode(kInt32, std::span(payload, 4));
  }
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int b = 0; b < 8; ++b) payload[b] = static_cast<uint8_t>(bits >> (8 * b));
  return WriteNode(kDouble, std::span(payload, 8));
}

// Appends to the scratch code. Operands must already be written, so their offsets are smaller than
// this node's and following them always ends. For "1+2*3" the constants land at 0, 2 and 4, the
// product at 6 and the sum at 15, which is the root of 24 bytes of code.
int32_t Expression::WriteNode(uint8_t code, std::span<const uint8_t> payload,
                              std::span<const int32_t> operands) {
  CompileState& s = *compile_;
  const size_t size = 1 + payload.size() + 4 * operands.size();
  // The code never exceeds kMaxCodeSize, so the subtraction cannot wrap around.
  if (size > kMaxCodeSize - s.code.size()) Fail("write overflow");
  const int32_t offset = static_cast<int32_t>(s.code.size());
  int depth = 0;
  s.code.push_back(code);
  s.code.insert(s.code.end(), payload.begin(), payload.end());
  for (int32_t operand : operands) {
    // at() also rejects an operand offset beyond the depth table, such as a negative one after the
    // cast.
    depth = std::max<int>(depth, s.depth.at(static_cast<size_t>(operand)));
    const uint32_t u = static_cast<uint32_t>(operand);
    for (int b = 0; b < 4; ++b) s.code.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  // The nesting count does not cover this: "1+1+1+..." is parsed in a loop yet grows a tree one
  // level deeper per operator. With 255 additions the depth is 256 and the code 2 + 255 * 11 =
  // 2807 bytes; one more addition is refused here, well before the size limit.
  if (++depth > kMaxDepth) Fail("nesting too deep");
  // Bytes inside a node get depth 0; only the entry at its first byte is set.
  s.depth.resize(s.code.size());
  s.depth[static_cast<size_t>(offset)] = static_cast<uint16_t>(depth);
  return offset;
}

// Reading code

uint8_t Expression::ReadByte(int32_t offset) const {
  if (offset < 0 || static_cast<size_t>(offset) >= code_.size()) Fail("read overflow");
  return code_[static_cast<size_t>(offset)];
}

// Adding 4 after the conversion to size_t keeps an offset near the int32 maximum from overflowing.
int32_t Expression::ReadInt32(int32_t offset) const {
  if (offset < 0 || static_cast<size_t>(offset) + 4 > code_.size()) Fail("read overflow");
  const uint8_t* p = code_.data() + offset;
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

// Expects the offset of an integer node's code byte, unlike ReadDouble and ReadString, which take
// the offset of the payload. Any code other than kInt8 and kInt16 is read as four bytes.
int32_t Expression::ReadInteger(int32_t offset) const {
  switch (ReadByte(offset)) {
    case kInt8:
      return ReadByte(offset + 1);
    case kInt16:
      return static_cast<int16_t>(ReadByte(offset + 1) | ReadByte(offset + 2) << 8);
    default:
      return ReadInt32(offset + 1);
  }
}

double Expression::ReadDouble(int32_t offset) const {
  if (offset < 0 || static_cast<size_t>(offset) + 8 > code_.size()) Fail("read overflow");
  uint64_t bits = 0;
  // Goes from the last byte down, as the most significant byte is stored last.
  for (int b = 7; b >= 0; --b) bits = bits << 8 | code_[static_cast<size_t>(offset + b)];
  return std::bit_cast<double>(bits);
}

// The view points into code_ and is valid only until the next Compile. An offset equal to the code
// size passes the first test but finds no zero byte and fails below.
std::string_view Expression::ReadString(int32_t offset) const {
  if (offset < 0 || static_cast<size_t>(offset) > code_.size()) Fail("read overflow");
  const auto begin = code_.begin() + offset;
  const auto end = std::find(begin, code_.end(), uint8_t{0});
  if (end == code_.end()) Fail("read overflow");
  return std::string_view(reinterpret_cast<const char*>(code_.data()) + offset,
                          static_cast<size_t>(end - begin));
}

// Layout of a call node: code byte, function index in four bytes, a count byte only when the
// function's arity is negative, then the argument offsets. For a node at 20 the offsets start at
// 25 with a fixed arity and at 26 with a stored count.
void Expression::ReadCall(int32_t offset, uint32_t* function, int* count,
                          int32_t* offsets) const {
  const std::span<const ExpressionFunction> table = BuiltinFunctions();
  *function = static_cast<uint32_t>(ReadInt32(offset + 1));
  // As an unsigned number a negative index becomes a huge one, so a single comparison covers both
  // ends.
  if (*function >= table.size()) Fail("read overflow");
  const int arity = table[*function].arity;
  if (arity >= 0) {
    *count = arity;
    *offsets = offset + 5;
  } else {
    *count = ReadByte(offset + 5);
    *offsets = offset + 6;
  }
}

// Evaluating

CalcValue Expression::Evaluate(int32_t offset) const {
  const uint8_t code = ReadByte(offset);
  switch (code) {
    case kParenthesis:
      return Evaluate(ReadInt32(offset + 1));
    case kInt8:
    case kInt16:
    case kInt32:
      return CalcValue::Number(ReadInteger(offset));
    case kDouble:
      return CalcValue::Number(ReadDouble(offset + 1));
    case kString:
      return CalcValue::String(std::string(ReadString(offset + 1)));
    case kNot:
    case kNegate: {
      const CalcValue operand = Evaluate(ReadInt32(offset + 1));
      if (operand.type != CalcValue::NUMBER) Fail("bad type");
      if (code == kNegate) return CalcValue::Number(-operand.number);
      return CalcValue::Number(operand.number < kZeroTolerance ? 1 : 0);
    }
    case kCallNode: {
      uint32_t function = 0;
      int count = 0;
      int32_t offsets = 0;
      ReadCall(offset, &function, &count, &offsets);
      const ExpressionFunction& entry = BuiltinFunctions()[function];
      // The arguments are passed unevaluated: the function calculates one when it asks for it, and
      // again each time it asks.
      return entry.calculate(entry, Arguments(this, offsets, count));
    }
    default:
      break;
  }
  if (!IsBinary(code)) return CalculateLexem(offset, code);

  // Both sides are evaluated before the operator is looked at, so an error on either side surfaces
  // whatever the other holds.
  CalcValue left = Evaluate(ReadInt32(offset + 1));
  CalcValue right = Evaluate(ReadInt32(offset + 5));
  const bool numbers = left.type == CalcValue::NUMBER && right.type == CalcValue::NUMBER;
  const bool strings = left.type == CalcValue::STRING && right.type == CalcValue::STRING;
  const double a = left.number;
  const double b = right.number;
  switch (code) {
    case kEqual:
      // Exactly equal counts too, so that an infinity equals itself.
      if (numbers) return CalcValue::Number(a == b || std::fabs(a - b) < kZeroTolerance ? 1 : 0);
      // A number and a string are simply unequal and give 0, whereas the ordering comparisons
      // below refuse mixed types.
      return CalcValue::Number(strings && left.string == right.string ? 1 : 0);
    case kLess:
    case kGreater:
    case kLessEqual:
    case kGreaterEqual: {
      bool result = false;
      if (numbers) {
        // The tolerance widens only <= and >=; the strict comparisons are exact.
        const bool near = std::fabs(a - b) < kZeroTolerance;
        result = code == kLess        ? a < b
                 : code == kGreater   ? a > b
                 : code == kLessEqual ? a <= b || near
                                      : a >= b || near;
      } else if (strings) {
        // Bytewise order: "Z" comes before "a", and a string before any longer one that begins
        // with it.
        const int order = left.string.compare(right.string);
        result = code == kLess        ? order < 0
                 : code == kGreater   ? order > 0
                 : code == kLessEqual ? order <= 0
                                      : order >= 0;
      } else {
        Fail("bad type");
      }
      return CalcValue::Number(result ? 1 : 0);
    }
    default:
      break;
  }
  // Arithmetic has no meaning for strings, so + does not join them.
  if (!numbers) Fail("bad type");
  switch (code) {
    case kMultiply: return CalcValue::Number(a * b);
    case kAdd: return CalcValue::Number(a + b);
    case kSubtract: return CalcValue::Number(a - b);
    // A zero divisor does not throw: 1/0 gives an infinity and 0/0 a NaN, which pass on into the
    // rest of the calculation.
    case kDivide: return CalcValue::Number(a / b);
    default: return CalcValue::Number(std::pow(a, b));
  }
}

// Formatting

std::string Expression::Format() const {
  std::string out;
  Format(root_, &out);
  return out;
}

// Appends to *out, so one string collects the whole tree. Operators are printed without adding
// parentheses; the parenthesis nodes already stand wherever the source text needed them.
void Expression::Format(int32_t offset, std::string* out) const {
  const uint8_t code = ReadByte(offset);
  switch (code) {
    case kParenthesis:
      out->push_back('(');
      Format(ReadInt32(offset + 1), out);
      out->push_back(')');
      return;
    case kInt8:
    case kInt16:
    case kInt32:
      *out += base::IntToString(ReadInteger(offset));
      return;
    case kDouble:
      *out += base::DoubleToString(ReadDouble(offset + 1));
      return;
    case kString:
      out->push_back('"');
      *out += ReadString(offset + 1);
      out->push_back('"');
      return;
    case kNot:
    case kNegate:
      out->push_back(code == kNot ? '!' : '-');
      Format(ReadInt32(offset + 1), out);
      return;
    case kCallNode: {
      uint32_t function = 0;
      int count = 0;
      int32_t offsets = 0;
      ReadCall(offset, &function, &count, &offsets);
      *out += BuiltinFunctions()[function].name;
      out->push_back('(');
      for (int i = 0; i < count; ++i) {
        if (i > 0) out->push_back(',');
        Format(ReadInt32(offsets + 4 * i), out);
      }
      out->push_back(')');
      return;
    }
    default:
      break;
  }
  if (!IsBinary(code)) {
    FormatLexem(out, offset, code);
    return;
  }
  Format(ReadInt32(offset + 1), out);
  *out += OperatorText(code);
  Format(ReadInt32(offset + 5), out);
}

// Visiting

void Expression::Visit(int32_t offset, const Visitor& visitor) const {
  const uint8_t code = ReadByte(offset);
  switch (code) {
    case kInt8:
    case kInt16:
    case kInt32:
    case kDouble:
    case kString:
      visitor(offset, code);
      return;
    case kParenthesis:
    case kNot:
    case kNegate:
      visitor(offset, code);
      Visit(ReadInt32(offset + 1), visitor);
      return;
    case kCallNode: {
      uint32_t function = 0;
      int count = 0;
      int32_t offsets = 0;
      ReadCall(offset, &function, &count, &offsets);
      // The one place where the visitor's result counts: it can handle a call's arguments itself,
      // or leave them out, by returning false.
      if (!visitor(offset, code)) return;
      for (int i = 0; i < count; ++i) Visit(ReadInt32(offsets + 4 * i), visitor);
      return;
    }
    default:
      break;
  }
  if (!IsBinary(code)) {
    // Operands of a subclass node are not known here, so an override has to walk them itself.
    VisitLexem(offset, code, visitor);
    return;
  }
  visitor(offset, code);
  Visit(ReadInt32(offset + 1), visitor);
  Visit(ReadInt32(offset + 5), visitor);
}

// Hooks of the core

Expression::LexemRead Expression::ReadLexem(std::string_view) { Fail("ReadLexem"); }

// With -1 ParseUnary goes on to the core's own primaries, so an override can return it for every
// lexem it does not handle.
int32_t Expression::ParsePrimary() { return -1; }

CalcValue Expression::CalculateLexem(int32_t, uint8_t) const { Fail("CalculateLexem"); }

void Expression::FormatLexem(std::string*, int32_t, uint8_t) const { Fail("FormatLexem"); }

// Reports the node as a leaf, which is enough for subclass nodes without operands.
void Expression::VisitLexem(int32_t offset, uint8_t code, const Visitor& visitor) const {
  visitor(offset, code);
}

}  // namespace model
