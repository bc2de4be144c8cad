// An item whose value is a formula over other items. ItemLink::Resolve makes
// one for every text that is more than a single name, and hands it the data
// source that opens the variables' items.
//
// Each variable of the formula follows its item through a link of its own.
// The current value is recomputed whenever a source's value changes: its
// time is the latest of the sources' times (the present for a formula
// without variables), its qualifier bad when any source with a value is
// bad or the result is not a finite number (1/0, 0/0), and it has no value
// when any source has none or the evaluation fails.
//
// History is rebuilt from the sources' histories by a merge in time order:
// at every time at which any source has an entry, each variable takes the
// entry of its source in force then (the latest not after it), and the
// result is stored under that time. History is rebuilt only where every
// source's history is complete, and there a rebuilt entry never replaces one
// that the item stored from its own current value. Late values of a source
// rebuild the stretch they change (where the history is complete), which
// followers then receive as late values of the formula.
//
// Ownership: like every item, owned by its links (it is never cached); its
// own links keep its sources alive.
//
// Thread contract: the thread that owns the data model.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "common/model/item_formula.h"

namespace model {

class FormulaItem : public Item, private ItemLinkListener {
 public:
  // Resolves a link for each variable by its name through `data` (not
  // kept), then computes the current value. What resolving throws passes on
  // (nothing is kept).
  FormulaItem(MetrixData* data, std::unique_ptr<ItemFormula> formula);

  // Both texts are the formula's canonical text.
  std::string GetText(bool use_alias) const override;
  std::string GetDisplayText() const override;
  // Acknowledges the events of every source.
  void AcknowledgeEvents(EventManager* events) override;

  const ItemFormula& formula() const { return *formula_; }

 protected:
  ~FormulaItem() override;
  // Asks the sources for history from history_from() on (none when it is
  // kNever, so that they let theirs go too), then rebuilds what lies
  // between the time from which all of them are complete and the time from
  // which this item already was.
  void LoadHistory() override;

 private:
  void OnValues(ItemLink* link, std::span<const TVQ> values) override;
  void OnHistoryReset(ItemLink* link) override;
  void OnChange(ItemLink* link, uint32_t mask) override;

  // Computes the current value; true when SetValue stored it.
  bool ComputeCurrent();
  // The value of the formula with the variables as set; kNoValue when any
  // has none or the evaluation fails.
  double Evaluate() const;
  // The latest of the sources' history-complete-from times; kNever when
  // any link has no source or there are no variables.
  base::FileTime SourcesCompleteFrom() const;
  // Rebuilds the history between `from` and `to` (exclusive; kNever: no
  // bound) and returns the results in time order. Entries present are kept.
  std::vector<TVQ> Rebuild(base::FileTime from, base::FileTime to);
  // Rebuilds from the sources' common complete-from time back to where this
  // item's history was complete, and lowers that bound to it, keeping only
  // what the links ask for. False when the sources are not complete from
  // any time.
  bool ExtendHistory();

  // Destroyed after the links, which it names.
  std::unique_ptr<ItemFormula> formula_;
  // One per variable, in variable order.
  std::vector<std::unique_ptr<ItemLink>> links_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model
