// An item that shows whether another item's value is usable: 1.0 when the
// source's qualifier has none of QUALITY_UNUSABLE_MASK, else 0.0, with the
// source's time and collection time and qualifier 0. It follows its source
// through a link of its own and closes when the source closes.
//
// Thread contract: the thread that owns the data model.
#pragma once

#include <string>

#include "common/base/sequence_checker.h"
#include "common/model/item.h"

namespace model {

class QualityItem : public Item, private ItemLinkListener {
 public:
  // Follows the source (may be null: then the value is that of the empty
  // TVQ) and computes the first value.
  explicit QualityItem(Item* source);

  // No text of its own.
  std::string GetText(bool use_alias) const override;
  // The source's display text; "#ИМЯ?" without a source.
  std::string GetDisplayText() const override;

  const ItemLink& link() const { return link_; }

 protected:
  ~QualityItem() override;

 private:
  void OnChange(ItemLink* link, uint32_t mask) override;
  void OnSourceClosed(ItemLink* link) override;

  // True when SetValue stored the new value.
  bool Compute();

  ItemLink link_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model
