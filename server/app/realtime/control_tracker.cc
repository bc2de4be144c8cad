#include "server/app/realtime/control_tracker.h"

#include "common/base/file_time.h"
#include "common/base/status.h"

namespace server {

ControlTracker::ControlTracker(model::EventSink* sink) : sink_(sink) {}

ControlTracker::~ControlTracker() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The base then withdraws the operations; its own empty handlers hear
  // that, so a tracker that goes emits nothing.
  records_.clear();
}

bool ControlTracker::Track(const model::EventRecord& record, const Key& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (key.publisher == nullptr || !key.publisher->AddSubscriber(key.id, this)) return false;
  records_[key] = record;
  Emit(key, u"", false);
  return true;
}

void ControlTracker::OnCompleted(model::ItemPublisher* publisher, uint32_t id,
                                 base::StatusCode status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Emit({publisher, id}, status < 0 ? base::StatusText(status) : u"Выполнено", true);
}

void ControlTracker::OnRemoved(model::ItemPublisher* publisher, uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Emit({publisher, id}, u"Прервано", true);
}

void ControlTracker::Emit(const Key& key, std::u16string_view outcome, bool erase) {
  auto it = records_.find(key);
  if (it == records_.end()) return;
  model::EventRecord event = it->second;
  event.time = base::FileTimeNow();
  event.message.append(u" - ").append(outcome);
  // Erased before the hand-over, so that a sink that reaches back finds the
  // tracker in its final state.
  if (erase) records_.erase(it);
  sink_->OnEvent(event);
}

}  // namespace server
