/*
 * Links observers and subjects in both directions: an observer keeps a set of its subjects, a
 * subject an ObserverSet, and hooking or unhooking changes both. ObserverSet holds each pointer
 * twice, ordered for notification and hashed for membership, so Insert and Erase must keep the two
 * in step.
 */
#include "common/base/observer.h"

namespace base {

bool RowChange::HasField(uint8_t field_id) const {
  if (inserted || count == 0) return true;
  // Without a table no index can be turned into an id, so the answer is then false.
  for (uint32_t i = 0; i < count; ++i)
    if (table && table->FieldIdAt(values[i].field_index) == field_id) return true;
  return false;
}

Observer::~Observer() { StopObservingAll(); }

void Observer::OnRowChanged(const RowChange&) {}
void Observer::OnRowDeleting(const ObserverSubject&, int32_t, const void*) {}
void Observer::OnRowDeleted(const ObserverSubject&, int32_t) {}

bool Observer::Observe(ObserverSubject* subject) {
  if (!subjects_.insert(subject).second) return false;
  subject->observers_.Insert(this);
  return true;
}

void Observer::StopObserving(ObserverSubject* subject) {
  if (subjects_.erase(subject)) subject->observers_.Erase(this);
}

void Observer::StopObservingAll() {
  // Erases on the subject's side directly, as StopObserving would remove elements from subjects_
  // while this loop walks it.
  for (ObserverSubject* subject : subjects_) subject->observers_.Erase(this);
  subjects_.clear();
}

bool Observer::IsObserving(const ObserverSubject* subject) const {
  return subjects_.count(const_cast<ObserverSubject*>(subject)) != 0;
}

bool ObserverSet::Insert(Observer* observer) {
  if (!members_.insert(observer).second) return false;
  observers_.insert(observer);
  return true;
}

void ObserverSet::Erase(Observer* observer) {
  if (members_.erase(observer)) observers_.erase(observer);
}

bool ObserverSet::Contains(Observer* observer) const {
  return members_.count(observer) != 0;
}

std::vector<Observer*> ObserverSet::Snapshot() const {
  return std::vector<Observer*>(observers_.begin(), observers_.end());
}

ObserverSubject::~ObserverSubject() {
  // Only the observers' side needs undoing, since observers_ goes away with the subject.
  for (Observer* observer : observers_.Snapshot()) observer->subjects_.erase(this);
}

}  // namespace base
