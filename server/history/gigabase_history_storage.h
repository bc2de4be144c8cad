// The object-store history store (store kind 0, kGigabaseStore; the class
// keeps the name the rest of the system knows it by): values, events and
// last values in one file
// "history.gb" of the object store that "configuration.gb" uses too, in five
// tables: ArchiveTs and ArchiveTit (values of TS and of TIT items), LastTvq
// (saved last values), ArchiveEvent (events; an event's id is its object
// id) and UnackedEvent (one record per event awaiting acknowledgement).
//
// Where it differs from the SQLite store:
// - ReadValues also returns the value in force at `from` (the newest one
//   older than it); only kinds 1 and 2 are kept, other kinds read nothing
//   and are not stored.
// - ReadLastValues removes what it read; the collection time of a last
//   value is not kept (reads back 0).
// - AcknowledgeEvent answers whether an event awaited that id; an
//   acknowledged event keeps its ack_id.
// - CleanupEvents removes events strictly older than the cut, for at most
//   50 ms per call; the rest waits for the next call.
// - DeleteItem removes the item's values only; its events stay, and so do
//   their pending acknowledgements.
// - Cleanup is not supported: it throws std::runtime_error("Not
//   implemented").
// - Messages are kept as UTF-8 of at most 100 bytes, cut at a character.
//
// Failures: an open that fails throws the result code kResultFail (after
// logging the reason); other failures throw what the object store throws.
//
// Thread contract: created, used and destroyed on one thread that runs a
// message loop (the history worker).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "platform/object_store.h"
#include "server/history/history_storage.h"
#include "server/history/store_transaction.h"

namespace history {

inline constexpr char kGigabaseHistoryFile[] = "history.gb";
// The longest message kept, in bytes.
inline constexpr size_t kGigabaseMessageBytes = 100;

class GigabaseHistoryStorage : public HistoryStorage {
 public:
  // `log` (not owned; null for none) receives failures.
  explicit GigabaseHistoryStorage(base::LogTarget* log = nullptr);
  // Commits, then closes; never throws.
  ~GigabaseHistoryStorage() override;

  void Open(const std::string& directory) override;
  void ReadLastValues(std::vector<LastValueRecord>* out) override;
  void ReadValues(uint8_t kind, uint32_t id, base::FileTime from, base::FileTime to,
                  std::vector<model::TVQ>* out) override;
  void SaveLastValues(const std::vector<LastValueRecord>& records) override;
  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) override;
  void ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                  std::deque<model::EventRecord>* out) override;
  void WriteEvent(const model::EventRecord& event) override;
  bool AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id) override;
  void AcknowledgeEventCommitted(int32_t ack_id, base::FileTime time, int32_t user_id,
                                 CommitDone done) override;
  void CommitSoon() override;
  bool CommitNow() override;
  int32_t CleanupEvents(base::FileTime cut) override;
  int32_t DeleteItem(uint8_t kind, uint32_t id) override;
  int32_t Cleanup(base::FileTime cut) override;

  const StoreTransaction& transaction() const { return transaction_; }

 private:
  // The values table of a kind; -1 for kinds without one.
  platform::TableId ValuesTable(uint8_t kind) const;

  base::LogTarget* log_;
  platform::ObjectStore store_;
  platform::TableId ts_values_ = -1;
  platform::TableId tit_values_ = -1;
  platform::TableId last_values_ = -1;
  platform::TableId events_ = -1;
  platform::TableId unacked_ = -1;
  StoreTransaction transaction_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace history
