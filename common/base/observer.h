// Observers of configuration tables and the subject side they attach to.
//
// A subject (a configuration table) keeps its observers ordered by priority,
// highest first, and among equal priorities by address; an observer keeps
// the subjects it watches. Either side unhooks the other when it goes away.
// A notification pass tolerates observers that stop observing, or are
// destroyed, during the pass: each is called only while it still observes.
//
// Thread contract: subjects, observers and notifications live on one thread
// ("Main" in the server); no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

namespace base {

class ObserverSubject;

// One field value of a row change: the field's index among the record
// type's fields (255 names no field), and its bytes (not owned; null when
// the length is 0).
struct FieldValue {
  uint8_t field_index = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
};

// What a subject hands its observers when a row changes; valid only during
// the notification.
struct RowChange {
  const ObserverSubject* table = nullptr;
  bool inserted = false;  // every field counts as changed
  int32_t row_id = 0;
  const void* row = nullptr;  // the row record after the change
  uint32_t count = 0;
  const FieldValue* values = nullptr;

  // True for an insertion, a change that lists no fields, or one that lists
  // the field with this id.
  bool HasField(uint8_t field_id) const;
};

class Observer {
 public:
  explicit Observer(int32_t priority = 0) : priority_(priority) {}
  virtual ~Observer();  // StopObservingAll
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  virtual void OnRowChanged(const RowChange& change);
  // Before the row is removed; `row` is its record.
  virtual void OnRowDeleting(const ObserverSubject& table, int32_t row_id, const void* row);
  virtual void OnRowDeleted(const ObserverSubject& table, int32_t row_id);

  // Hooks both sides; false when this observer already watches the subject.
  bool Observe(ObserverSubject* subject);
  void StopObserving(ObserverSubject* subject);
  void StopObservingAll();

  int32_t priority() const { return priority_; }
  bool IsObserving(const ObserverSubject* subject) const;

 private:
  friend class ObserverSubject;
  std::set<ObserverSubject*> subjects_;
  int32_t priority_;
};

// The subject side's ordered set of observers.
class ObserverSet {
 public:
  // False when the observer is in the set already.
  bool Insert(Observer* observer);
  void Erase(Observer* observer);
  bool Contains(Observer* observer) const;
  bool empty() const { return observers_.empty(); }
  size_t size() const { return observers_.size(); }
  // The observers in notification order.
  std::vector<Observer*> Snapshot() const;

 private:
  struct Order {
    bool operator()(const Observer* a, const Observer* b) const {
      if (a->priority() != b->priority()) return a->priority() > b->priority();
      return a < b;
    }
  };
  std::set<Observer*, Order> observers_;
  // Membership by address alone: asked about observers that may already be
  // gone, which the ordering could not compare.
  std::unordered_set<const Observer*> members_;
};

// The base of every observed table.
class ObserverSubject {
 public:
  ObserverSubject() = default;
  virtual ~ObserverSubject();  // unhooks every observer
  ObserverSubject(const ObserverSubject&) = delete;
  ObserverSubject& operator=(const ObserverSubject&) = delete;

  // The id of the field at this index of the subject's record type.
  virtual uint8_t FieldIdAt(uint8_t field_index) const = 0;

  const ObserverSet& observers() const { return observers_; }

 protected:
  // Calls fn(observer) in priority order, skipping observers that stopped
  // observing during the pass.
  template <class Fn>
  void NotifyObservers(Fn&& fn) {
    for (Observer* observer : observers_.Snapshot())
      if (observers_.Contains(observer)) fn(observer);
  }

 private:
  friend class Observer;
  ObserverSet observers_;
};

}  // namespace base
