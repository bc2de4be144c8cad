// The one interface through which the server's components store and read
// history: tag values and their last values, values of a period, events and
// their acknowledgements.
//
// Every operation returns at once; the work runs later on the history
// worker. Writes answer nothing. A read registers a subscription in this
// registry for the caller's SubscriptionTarget, returns its id, and later
// runs the callback once, as a task on the loop of the thread that made the
// read (never inside the call), unless the subscription was cancelled
// first. Every read is answered: a store that fails answers with an empty
// result (the failure is logged). The containers handed to the callbacks
// are valid only during the call.
//
// Reads of one service are answered in the order they were made.
//
// Thread contract: call on a thread that runs a message loop ("Main"); the
// callbacks run there. A read made on a thread without a loop throws
// std::logic_error.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "common/base/file_time.h"
#include "common/model/event_feed.h"
#include "common/model/subscription.h"
#include "common/model/tvq.h"
#include "server/history/history_records.h"

namespace history {

class HistoryService : public model::SubscriptionRegistry {
 public:
  // The first argument of each callback is the read's subscription id.
  using LastValuesCallback =
      std::function<void(int32_t, const std::vector<LastValueRecord>& values)>;
  using ValuesCallback = std::function<void(int32_t, base::FileTime from, base::FileTime to,
                                            const std::vector<model::TVQ>& values)>;
  using EventsCallback = std::function<void(int32_t, const std::deque<model::EventRecord>& events)>;
  using CommittedCallback = std::function<void(int32_t, const bool& committed)>;

  // Every TS and TIT item history knows, ascending by kind then id, with its
  // last value (no value and zero times when none is known) and the time of
  // its last change of value or quality.
  virtual int32_t ReadLastValues(model::SubscriptionTarget* target,
                                 LastValuesCallback callback) = 0;
  // The archived values of the item with from <= time <= to (to 0: no upper
  // bound), ascending by time, from the store of the item's history
  // database; empty when it has none or that store is not open.
  virtual int32_t ReadValues(uint8_t kind, uint32_t id, base::FileTime from, base::FileTime to,
                             model::SubscriptionTarget* target, ValuesCallback callback) = 0;
  // A tag value: archived when it passes the archive test (a change of
  // value or quality, or a sporadic value; never one without time or
  // value); the item's last value follows it unless it is late.
  virtual void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) = 0;
  // The stored events with from <= time <= to (to 0: no upper bound) that
  // pass the filter: bit 1 (kEventsAcknowledged) those awaiting no
  // acknowledgement, bit 2 (kEventsUnacknowledged) those awaiting one.
  virtual int32_t ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                             model::SubscriptionTarget* target, EventsCallback callback) = 0;
  // Stores an event; one not acked awaits acknowledgement under its ack_id.
  // Events are in the file within a short bound of their arrival (well
  // under a second; those that arrive together share one commit), not at
  // the values' commit period.
  virtual void WriteEvent(const model::EventRecord& event) = 0;
  // The stored event awaiting acknowledgement under this id gets the time
  // and user and no longer awaits it. Answered like a read, once the
  // acknowledgement is in the file (committed true, within the same short
  // bound as events) or cannot be stored (false, logged). Without stores
  // (history left out by its setting) nothing is kept and the answer is
  // true.
  virtual int32_t AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id,
                                   model::SubscriptionTarget* target,
                                   CommittedCallback callback) = 0;
  // A manual value, before it is applied: stored at once as the item's
  // last value, which comes back at any start (after a crash too), whether
  // or not the item has an archive. Answered like a read, true once it is
  // in the file (synced), false when it cannot be stored (logged): the
  // item's last value is then what it was, and the value is not to be
  // applied. Applied, it is written as any value (WriteValue), and archived
  // so. The manual values stored together share one commit; other values
  // never wait for it. Without stores (history left out by its setting)
  // nothing is kept and the answer is true.
  virtual int32_t StoreManualValue(uint8_t kind, uint32_t id, const model::TVQ& value,
                                   model::SubscriptionTarget* target,
                                   CommittedCallback callback) = 0;
  // A manual value stored that is not to be applied after all (the lock
  // that must go with it was refused): the item gets back the last value
  // the value replaced, unless a later one took its place, and the list of
  // manual values goes to the file again without it. Answered true once
  // the file holds what it must, false when it could not take it (the list
  // goes again at the next cleanup tick). Without stores the answer is
  // true.
  virtual int32_t TakeBackManualValue(uint8_t kind, uint32_t id, const model::TVQ& value,
                                      model::SubscriptionTarget* target,
                                      CommittedCallback callback) = 0;
};

}  // namespace history
