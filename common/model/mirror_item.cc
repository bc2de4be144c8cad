/*
 * Hands each record from cell to item in one synchronous call, each side judging lateness against
 * the time it holds itself.
 */
#include "common/model/mirror_item.h"

namespace model {

ValueCell::~ValueCell() = default;

void ValueCell::Update(const TVQ& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An equal time still replaces: holding 100, the cell takes 100 but only passes on 90.
  if (time_ == 0 || record.time >= time_) {
    value_ = record.value;
    qualifier_ = record.qualifier;
    time_ = record.time;
  }
  if (listener_) listener_->OnValue(this, record);
}

void ValueCell::NotifyClosed() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (listener_) listener_->OnClosed(this);
}

MirrorItem::MirrorItem(std::unique_ptr<ValueCell> cell) : cell_(std::move(cell)) {
  cell_->set_listener(this);
  TVQ tvq = cell_->record();
  tvq.collection_time = base::FileTimeNow();
  SetValue(tvq);
}

MirrorItem::~MirrorItem() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (cell_) cell_->set_listener(nullptr);
}

std::string MirrorItem::GetText(bool) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::string();
}

std::string MirrorItem::GetDisplayText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::string();
}

void MirrorItem::OnValue(ValueCell*, const TVQ& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Followers told below may drop the last link; the hold defers deletion of item and cell until
  // this returns.
  KeepAlive hold(this);
  TVQ tvq = record;
  tvq.collection_time = base::FileTimeNow();
  const base::FileTime now_time = current().time;
  // Time 0 means no value yet, so nothing is late; with 200 current, 150 is late and 200 is not.
  if (now_time != 0 && tvq.time < now_time) {
    // Late: it belongs in the past, not in place of the newer value.
    if (tvq.time != 0 && AsksFor(tvq.time) && AppendHistory(tvq))
      NotifyValues({&tvq, 1});
    return;
  }
  if (SetValue(tvq)) NotifyChange(kChangeValue);
}

void MirrorItem::OnClosed(ValueCell*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  KeepAlive hold(this);
  // Detached before Close, so the cell cannot call into a closing item.
  cell_->set_listener(nullptr);
  Close();
}

}  // namespace model
