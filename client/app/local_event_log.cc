/*
 * Keeps events in memory and tells listeners when one arrives or leaves. Add fills in a record,
 * appends it and then notifies; Acknowledge and Clear take records out of the list first, then
 * mark them acked and notify. A listener that reads Events() therefore finds a new event listed
 * and a removed one gone.
 */
#include "client/app/local_event_log.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/base/file_time.h"

namespace app {
int32_t LocalSeverity(int32_t severity_class) {
  switch (severity_class) {
    case 0:
      return 50;
    case 1:
      return 70;
    default:
      return 90;
  }
}

int32_t LocalEventLog::TakeId() {
  const int32_t id = next_id_;
  // After a long life the counter starts again at 1; listed ids are skipped.
  next_id_ = next_id_ == std::numeric_limits<int32_t>::max() ? 1 : next_id_ + 1;
  return id;
}

bool LocalEventLog::IsListed(int32_t id) const {
  return std::any_of(events_.begin(), events_.end(),
                     [id](const auto& event) { return event->ack_id == id; });
}

int32_t LocalEventLog::Add(int32_t severity_class, std::u16string text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t id = TakeId();
  while (IsListed(id)) id = TakeId();
  auto record = std::make_unique<model::EventRecord>();
  record->time = base::FileTimeNow();
  record->severity = LocalSeverity(severity_class);
  record->message = std::move(text);
  record->ack_id = id;
  // Refers to the heap object, which stays where it is when its pointer moves into the vector.
  const model::EventRecord& added = *record;
  events_.push_back(std::move(record));
  Notify(added);
  return id;
}

void LocalEventLog::Acknowledge(int32_t local_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = std::find_if(events_.begin(), events_.end(),
                         [local_id](const auto& event) { return event->ack_id == local_id; });
  if (it == events_.end()) return;
  // Ownership moves to this local so that the record outlives the erase and can still be passed to
  // the listeners.
  std::unique_ptr<model::EventRecord> record = std::move(*it);
  events_.erase(it);
  record->acked = true;
  Notify(*record);
}

void LocalEventLog::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An event that a listener adds during the loop goes into events_, not into this vector, so it
  // stays listed.
  std::vector<std::unique_ptr<model::EventRecord>> taken = std::move(events_);
  events_.clear();
  for (auto& record : taken) {
    record->acked = true;
    Notify(*record);
  }
}

void LocalEventLog::Notify(const model::EventRecord& record) {
  listeners_.ForEach([&record](LocalEventListener* listener) { listener->OnLocalEvent(record); });
}

}  // namespace app
