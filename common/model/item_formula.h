// A formula over items: the expression core (expression.h) with names,
// calls of the built-in functions, ',' and the constants true and false.
// Every text an item link resolves is compiled as one; a single name is the
// smallest formula.
//
// Names start with a Latin letter, a Cyrillic letter (а-я, А-Я, ё, Ё, in
// UTF-8) or '_' and go on over those, digits, '_', '.' and '!'
// ("TIT.12", "Насос_1!Quality"); "{...}" is a name too, braces included (a
// device channel path). A name that, without regard to case, is the start
// of "true" or "false" (t, Tr, FALSE) is that constant. A name followed by
// '(' calls a built-in function; any other name is a variable.
//
// Variables are the seam to the items: each occurrence of a name is a
// variable of its own, in the order of the text, and its index is its
// place in variables(). The owner binds each to an item by name, stores the
// item's value in it before evaluating, and may keep its own binding in
// `owner`. At most kMaxVariables per formula ("too many variables").
//
// Thread contract: one thread at a time, like Expression.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/model/expression.h"
#include "common/model/record_types.h"

namespace model {

class ItemFormula : public Expression {
 public:
  static constexpr int kMaxVariables = 128;

  struct Variable {
    std::string name;
    // The value the formula is evaluated with; kNoValue until the owner
    // sets one.
    double value = kNoValue;
    // Left to the owner (a formula item keeps its link to the item here);
    // never read or freed by the formula.
    void* owner = nullptr;
  };

  ItemFormula();
  ~ItemFormula() override;

  std::span<Variable> variables() { return variables_; }
  std::span<const Variable> variables() const { return variables_; }

  // True when the whole formula is one variable (the text is a single
  // name): an item link then opens that item instead of a formula item.
  bool IsSingleVariable() const;

  // The number a formula item shows: kNoValue when any variable has no
  // value (without evaluating); otherwise Evaluate(), which must give a
  // number ("bad type"). Throws what Evaluate throws.
  double EvaluateNumber() const;

 protected:
  LexemRead ReadLexem(std::string_view text) override;
  int32_t ParsePrimary() override;
  CalcValue CalculateLexem(int32_t offset, uint8_t code) const override;
  void FormatLexem(std::string* out, int32_t offset, uint8_t code) const override;
  void Reset() override;

 private:
  std::vector<Variable> variables_;
};

}  // namespace model
