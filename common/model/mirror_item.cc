#include "common/model/mirror_item.h"

namespace model {

ValueCell::~ValueCell() = default;

void ValueCell::Update(const TVQ& record) {
  if (time_ == 0 || record.time >= time_) {
    value_ = record.value;
    qualifier_ = record.qualifier;
    time_ = record.time;
  }
  if (listener_) listener_->OnValue(this, record);
}

void ValueCell::NotifyClosed() {
  if (listener_) listener_->OnClosed(this);
}

MirrorItem::MirrorItem(std::unique_ptr<ValueCell> cell) : cell_(std::move(cell)) {
  cell_->set_listener(this);
  TVQ tvq = cell_->record();
  tvq.collection_time = base::FileTimeNow();
  SetValue(tvq);
}

MirrorItem::~MirrorItem() {
  if (cell_) cell_->set_listener(nullptr);
}

std::string MirrorItem::GetText(bool) const { return std::string(); }

std::string MirrorItem::GetDisplayText() const { return std::string(); }

void MirrorItem::OnValue(ValueCell*, const TVQ& record) {
  KeepAlive hold(this);
  TVQ tvq = record;
  tvq.collection_time = base::FileTimeNow();
  const base::FileTime now_time = current().time;
  if (now_time != 0 && tvq.time < now_time) {
    // Late: it belongs in the past, not in place of the newer value.
    if (tvq.time != 0 && history_from() != kNever && tvq.time >= history_from() &&
        AppendHistory(tvq))
      NotifyValues({&tvq, 1});
    return;
  }
  if (SetValue(tvq)) NotifyChange(kChangeValue);
}

void MirrorItem::OnClosed(ValueCell*) {
  KeepAlive hold(this);
  cell_->set_listener(nullptr);
  Close();
}

}  // namespace model
