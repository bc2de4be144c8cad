// The abstract history store that the store manager talks to. A store keeps
// one database file in one directory: archived values of items, events with
// their acknowledgements, and the saved last values of items.
//
// Contract kept by every store:
// - Open creates or opens the store's file in the directory (which must
//   exist) and starts a 5000 ms commit timer on the calling thread's loop;
//   until the store is destroyed its writes go into a transaction that the
//   timer commits. Destruction commits and closes; it never throws.
// - CommitSoon commits what was written within a short bound: at the end
//   of the writes that arrived together (the pass of the store's loop),
//   not at the next period. CommitNow commits at once and tells whether
//   everything written so far is in the file.
// - Times are file times; a `to` of 0 means no upper bound.
// - ReadEvents filter bits: 1 selects events that await no acknowledgement,
//   2 those that do. An event written with acked false awaits
//   acknowledgement under its ack_id, which AcknowledgeEvent names.
// - Events that await acknowledgement are never removed by CleanupEvents or
//   Cleanup: an alarm stays until an operator has seen it.
// - Failures throw (platform::sql::Exception, which is also the object
//   store's ObjectStoreError, a result code, or another standard exception).
//
// Thread contract: a store is created, used and destroyed on one thread (the
// history worker) whose loop runs its commit timer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "common/model/event_feed.h"
#include "common/model/tvq.h"
#include "server/history/history_records.h"
#include "server/history/store_transaction.h"

namespace history {

// A count of rows as the stores report it: at most INT32_MAX.
inline int32_t ClampedCount(int64_t count) {
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

class HistoryStorage {
 public:
  virtual ~HistoryStorage() = default;

  // `directory` is a UTF-8 path.
  virtual void Open(const std::string& directory) = 0;
  // Appends the saved last values; nothing unless a store keeps them.
  virtual void ReadLastValues(std::vector<LastValueRecord>*) {}
  // Appends the item's archived values of the period, ascending by time;
  // nothing unless a store keeps them.
  virtual void ReadValues(uint8_t /*kind*/, uint32_t /*id*/, base::FileTime /*from*/,
                          base::FileTime /*to*/, std::vector<model::TVQ>*) {}
  // Replaces the saved last values with these.
  virtual void SaveLastValues(const std::vector<LastValueRecord>& records) = 0;
  virtual void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) = 0;
  // Appends the events of the period that pass the filter.
  virtual void ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                          std::deque<model::EventRecord>* out) = 0;
  virtual void WriteEvent(const model::EventRecord& event) = 0;
  virtual bool AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id) = 0;
  // AcknowledgeEvent committed within the short bound: `done` is told once,
  // on the store's thread, whether the acknowledgement reached the file.
  // When this throws, `done` may or may not have been told false.
  virtual void AcknowledgeEventCommitted(int32_t ack_id, base::FileTime time, int32_t user_id,
                                         CommitDone done) = 0;
  virtual void CommitSoon() = 0;
  // Commits what was written, at once; whether all of it is in the file.
  virtual bool CommitNow() = 0;
  // Removes acknowledged events older than the cut; returns how many.
  virtual int32_t CleanupEvents(base::FileTime cut) = 0;
  // Removes the item's archived values; returns how many records went.
  virtual int32_t DeleteItem(uint8_t kind, uint32_t id) = 0;
  // Removes values (and acknowledged events) older than the cut.
  virtual int32_t Cleanup(base::FileTime cut) = 0;
};

// Event filter bits of ReadEvents.
inline constexpr int32_t kEventsAcknowledged = 1;
inline constexpr int32_t kEventsUnacknowledged = 2;

}  // namespace history
