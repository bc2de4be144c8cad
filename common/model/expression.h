// The core of the formula language: a text is compiled once into compact
// byte code, which is then evaluated as often as needed, turned back into
// its canonical text and walked by visitors. ItemFormula (item_formula.h)
// adds names, function calls and true/false; the core knows numbers,
// "strings", parentheses and the operators.
//
// Operators, loosest first: comparisons (= < > <= >=), then + -, then * /,
// then ^, then the unary ! and -. Everything groups to the left
// ("10-4-3" is 3, "8/4/2" is 1) except ^, which groups to the right
// ("2^3^2" is 512). A unary operator binds tighter than every binary one
// ("-2^2" is 4). Numbers are digits with at most one '.' and an optional
// exponent ("1.5e-07"), never signed. Strings have no escapes.
//
// Byte code: every node is a code byte and its operands' offsets (int32,
// little-endian), written after the operands, so the last node is the root.
// The code never leaves memory.
//
// Compiling is bounded, since formula texts come from any logged-in client:
// at most kMaxCodeSize bytes of code, a tree at most kMaxDepth nodes deep
// (which also bounds the recursion of evaluating, formatting and visiting)
// and at most kMaxArguments arguments per call. Every refusal and every
// evaluation error is a std::runtime_error with one of the texts
// "unterminated string", "bad number" (also for a literal too large for a
// double), "incorrect lexem", "missing '}'", "unexpected primary token",
// "missing ')'", "function '<name>' is not found", "<n> parameters
// expected", "expression expected", "nesting too deep", "too many
// arguments", "too many variables", "write overflow", "read overflow",
// "bad type", "multi_fun::Calculate" (Or, And, Min, Max with fewer than two
// arguments), "ReadLexem", "CalculateLexem", "FormatLexem".
//
// Thread contract: an expression belongs to one thread at a time. The
// function table is constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model {

// A value during evaluation: a number or a byte string.
struct CalcValue {
  enum Type : uint32_t { NUMBER = 0, STRING = 1 };

  static CalcValue Number(double value) { return CalcValue{NUMBER, value, {}}; }
  static CalcValue String(std::string value) {
    return CalcValue{STRING, 0, std::move(value)};
  }

  Type type = NUMBER;
  double number = 0;
  std::string string;
};

class Expression {
 public:
  static constexpr size_t kMaxCodeSize = 4096;
  static constexpr int kMaxDepth = 256;
  static constexpr int kMaxArguments = 60;

  // Lexems of the core; a subclass numbers its own from kLexemSubclass on.
  enum Lexem : int {
    kLexemEnd,
    kLexemOpen,
    kLexemClose,
    kLexemNot,
    kLexemString,
    kLexemMultiply,
    kLexemDivide,
    kLexemAdd,
    kLexemSubtract,
    kLexemEqual,
    kLexemLess,
    kLexemLessEqual,
    kLexemGreater,
    kLexemGreaterEqual,
    kLexemPower,
    kLexemNumber,
    kLexemSubclass,
  };

  // Called for each node of a walk with its offset and code byte. Its result
  // matters only for a call: false skips the call's arguments.
  using Visitor = std::function<bool(int32_t offset, uint8_t code)>;

  // The arguments of a call node, as a built-in function evaluates them.
  class Arguments {
   public:
    int size() const { return count_; }
    // Evaluates argument `index` (0 <= index < size()).
    CalcValue Evaluate(int index) const;
    // The same, and the value must be a number ("bad type").
    double Number(int index) const;

   private:
    friend class Expression;
    Arguments(const Expression* expression, int32_t offsets, int count)
        : expression_(expression), offsets_(offsets), count_(count) {}

    const Expression* expression_;
    int32_t offsets_;  // code position of the first argument's offset
    int count_;
  };

  Expression();
  virtual ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Compiles the text, replacing what was compiled before. On failure
  // throws std::runtime_error and leaves the expression empty.
  void Compile(std::string_view text);

  bool empty() const { return code_.empty(); }
  int32_t root() const { return root_; }
  std::span<const uint8_t> code() const { return code_; }

  // The value of the root, or of the node at `offset`. Throws
  // std::runtime_error ("bad type", "read overflow" for an empty
  // expression, and the errors of the functions).
  CalcValue Evaluate() const { return Evaluate(root_); }
  CalcValue Evaluate(int32_t offset) const;

  // The canonical text: blanks dropped, parentheses kept, numbers in their
  // shortest form. It compiles again to the same code.
  std::string Format() const;
  void Format(int32_t offset, std::string* out) const;

  // Walks the nodes below `offset` in pre-order, left before right.
  void Visit(int32_t offset, const Visitor& visitor) const;

 protected:
  // What ReadLexem found: its kind, how many bytes it took (at least one)
  // and its text (a name).
  struct LexemRead {
    int kind;
    size_t length;
    std::string_view text;
  };

  // Reads a lexem the core does not know from `text`, the unread rest of
  // the formula (blanks skipped, never empty). The core throws "ReadLexem".
  virtual LexemRead ReadLexem(std::string_view text);
  // Parses a primary expression the core does not know at the current
  // lexem and returns its node's offset, or -1 to leave it to the core.
  virtual int32_t ParsePrimary();
  // Evaluates, formats and visits the nodes the core does not know. The
  // core throws "CalculateLexem" and "FormatLexem"; its VisitLexem calls
  // the visitor.
  virtual CalcValue CalculateLexem(int32_t offset, uint8_t code) const;
  virtual void FormatLexem(std::string* out, int32_t offset, uint8_t code) const;
  virtual void VisitLexem(int32_t offset, uint8_t code, const Visitor& visitor) const;
  // Forgets what a subclass keeps of the last compile; called before
  // compiling and after a failed compile.
  virtual void Reset() {}

  // Only while compiling: the current lexem and its text (the bytes of a
  // string, a name); reading the next one; parsing.
  int lexem() const;
  std::string_view lexem_text() const;
  void NextLexem();
  int32_t ParseBinary(int min_precedence);

  // Writes a node: its code byte, the payload bytes, then the operands'
  // offsets. Refuses code past kMaxCodeSize ("write overflow") and trees
  // deeper than kMaxDepth. Returns the node's offset.
  int32_t WriteNode(uint8_t code, std::span<const uint8_t> payload,
                    std::span<const int32_t> operands = {});

  // Bounds-checked reads of the code ("read overflow").
  uint8_t ReadByte(int32_t offset) const;
  int32_t ReadInt32(int32_t offset) const;

 private:
  struct CompileState;

  int32_t ParseUnary();
  int32_t WriteNumber(double value);
  void EnterNesting();
  // The value of an integer constant node.
  int32_t ReadInteger(int32_t offset) const;
  double ReadDouble(int32_t offset) const;
  // The bytes from `offset` up to the next zero byte.
  std::string_view ReadString(int32_t offset) const;
  // A call node's function index, argument count and the position of its
  // argument offsets.
  void ReadCall(int32_t offset, uint32_t* function, int* count, int32_t* offsets) const;

  int32_t root_ = 0;
  std::vector<uint8_t> code_;
  CompileState* compile_ = nullptr;  // only during Compile
};

}  // namespace model
