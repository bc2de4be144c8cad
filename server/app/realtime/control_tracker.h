// Journals operator control commands that go to a device: one event when a
// command is issued and one when it ends, with the outcome.
//
// The data provider, right after a device accepted a command, hands the
// tracker the command's event record and the key of the command's
// operation at its publisher. The tracker joins that operation as a second
// subscriber and sends the record to its sink at once with the message
// "Управление - ". When the operation ends it sends it again, with
// "Управление - Выполнено" (status not negative), "Управление - " and the
// status's text (a failure), or "Управление - Прервано" (withdrawn, as when
// the client's session goes first). Each event carries the time of its
// hand-over; everything else is the record as given.
//
// Destroying the tracker drops its records without events and then, as
// every subscription set does, withdraws the operations it is still in.
//
// Thread contract: "Main" only. The sink is not owned and outlives the
// tracker.
#pragma once

#include <map>
#include <string_view>

#include "common/base/sequence_checker.h"
#include "common/model/event_feed.h"
#include "common/model/item_publisher.h"

namespace server {

class ControlTracker : public model::ItemSubscriptionSet {
 public:
  explicit ControlTracker(model::EventSink* sink);
  // Drops the records, then leaves the operations still held.
  ~ControlTracker() override;

  // Starts tracking a command: joins the operation and emits the record
  // with an empty outcome. False, with nothing kept or emitted, when the
  // key names no open operation (the command has ended already).
  bool Track(const model::EventRecord& record, const Key& key);

  size_t tracked_count() const { return records_.size(); }

 private:
  void OnCompleted(model::ItemPublisher* publisher, uint32_t id, base::StatusCode status) override;
  void OnRemoved(model::ItemPublisher* publisher, uint32_t id) override;

  // Hands a copy of the key's record to the sink, stamped now and with
  // " - " and the outcome behind its message; erases the record when asked.
  // A key without a record is ignored.
  void Emit(const Key& key, std::u16string_view outcome, bool erase);

  model::EventSink* const sink_;
  std::map<Key, model::EventRecord> records_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
