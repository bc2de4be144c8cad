#include "server/app/tags/tag_item.h"

#include "common/model/config_store.h"
#include "common/model/record_types.h"
#include "server/history/history_service.h"

namespace tags {
namespace {

// The row's path without alias, also without a store.
std::string RowPath(const model::ConfigStore* store, model::RowRef ref) {
  if (store) return store->FormatObjectPath(ref.kind, ref.id, false);
  return std::string(model::KindName(ref.kind)) + "." + std::to_string(ref.id);
}

}  // namespace

TagItem::TagItem(Tag* tag, const model::ConfigStore* config, history::HistoryService* history,
                 model::EventManager* events, base::LogTarget* parent_logger)
    : ref_(tag->ref()),
      tag_(tag),
      node_(tag->node()),
      config_(config),
      history_(history),
      event_manager_(events ? events->GetWeakPtr() : nullptr),
      logger_(parent_logger) {
  logger_.SetPrefix(RowPath(config_, ref_));
  if (node_) node_->AddObserver(this);
  tag_->set_observer(this);
  SetValue(tag_->current());
  set_change_time(tag_->change_time());
  if (event_manager_) {
    model::EventState* state = event_manager_->AddStateObserver(ref_, this);
    set_event_flag(state->has_events());
  }
}

TagItem::~TagItem() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DetachFromTag();
  if (event_manager_) event_manager_->RemoveStateObserver(ref_, this);
  pending_.CancelAll();
}

std::string TagItem::GetText(bool use_alias) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return config_ ? config_->FormatObjectPath(ref_.kind, ref_.id, use_alias)
                 : RowPath(config_, ref_);
}

std::string TagItem::GetDisplayText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return model::GetObjectName(config_, ref_.kind, ref_.id);
}

void TagItem::DetachFromTag() {
  if (node_) {
    node_->RemoveObserver(this);
    node_ = nullptr;
  }
  if (tag_) {
    if (tag_->observer() == static_cast<TagObserver*>(this)) tag_->set_observer(nullptr);
    tag_ = nullptr;
  }
}

void TagItem::OnValue(Tag*, const model::TVQ& tvq) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  KeepAlive hold(this);
  const base::FileTime current_time = current().time;
  if (current_time != 0 && tvq.time < current_time) {
    // Late: it belongs in the past, not in place of the newer value. Only a
    // history that is kept takes it, and a time of 0 has no place there.
    if (tvq.time != 0 && AsksFor(tvq.time) && AppendHistory(tvq))
      NotifyValues({&tvq, 1});
    return;
  }
  if (SetValue(tvq)) NotifyChange(model::kChangeValue);
}

void TagItem::OnClosed(Tag*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  KeepAlive hold(this);
  DetachFromTag();
  Close();
}

void TagItem::OnObjectRemoved(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The node goes before the tag may: it must not be touched afterwards.
  if (node == node_) {
    node_->RemoveObserver(this);
    node_ = nullptr;
  }
}

void TagItem::OnObjectChanged(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Bit 0 of the mask: the item's name.
  if (node == node_) NotifyChange(0x1);
}

void TagItem::OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (node == node_) NotifySourceRowChanged(change);
}

void TagItem::OnEventStateChanged(model::EventState* state, model::RowRef item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (item != ref_) return;
  set_event_flag(state->has_events());
  NotifyState(state);
}

void TagItem::LoadHistory() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const base::FileTime from = history_from();
  if (from == model::kNever) {
    // Asked by none any more: a read on its way is given up, so that the
    // next request reads again up to its own present (the values between
    // were not recorded meanwhile).
    pending_.CancelAll();
    loading_ = false;
    return;
  }
  if (loading_) return;
  const base::FileTime complete = history_complete_from();
  if (from >= complete) return;
  // Up to where the history is complete already, or up to the present.
  const base::FileTime to = complete == model::kNever ? 0 : complete;
  logger_.Printf("Querying history from {%s} to {%s}", base::FormatFileTime(from).c_str(),
                 to == 0 ? "Current" : base::FormatFileTime(to).c_str());
  loading_ = true;
  requested_from_ = from;
  try {
    history_->ReadValues(
        ref_.kind, static_cast<uint32_t>(ref_.id), from, to, &pending_,
        [this](int32_t, base::FileTime answer_from, base::FileTime,
               const std::vector<model::TVQ>& values) { OnHistoryRead(answer_from, values); });
  } catch (...) {
    loading_ = false;
    throw;
  }
}

void TagItem::OnHistoryRead(base::FileTime from, const std::vector<model::TVQ>& values) {
  // The links told below may drop the item; it goes when this ends.
  KeepAlive hold(this);
  loading_ = false;
  // Only what the links ask for now: they may have moved on meanwhile.
  const bool moved = TakeHistory(from, values);

  // Again while links want older values: after progress, or when a link
  // asked further back meanwhile.
  if (moved || history_from() < requested_from_) LoadHistory();
  NotifyHistoryReset();
}

}  // namespace tags
