// The SQLite history store: one database file "history" in its directory,
// on the platform's SQLite layer, with its text kept as UTF-16le (as a file
// opened by its UTF-16 name keeps it), locked exclusively for
// the store's whole life, with a journal limited to 100 MiB. Values go to
// `timed_data`, events to `events`, saved last values to `items_info`; all
// statement texts are fixed and every value is bound.
//
// Writes share one transaction that a 5000 ms timer commits
// (StoreTransaction); values written since the last tick are not in the
// file until then. Events and acknowledgements are committed by the caller's
// CommitSoon, within the pass they arrived in, and manual values by its
// CommitNow. Values, events, acknowledgements and saved last values are
// kept until committed and written again when a full disk lost their
// transaction. NaN values are kept as NULL and read back as NaN.
//
// Events that await acknowledgement (ack_id set) are kept by the cleanup;
// the unique index on ack_id refuses a second pending event under one id.
//
// Thread contract: created, used and destroyed on one thread that runs a
// message loop (the history worker).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "platform/sql_database.h"
#include "server/history/history_storage.h"
#include "server/history/store_transaction.h"

namespace history {

inline constexpr char kSqliteHistoryFile[] = "history";
inline constexpr int32_t kHistoryJournalSizeLimit = 104857600;

class SqliteHistoryStorage : public HistoryStorage {
 public:
  // `log` (not owned; null for none) receives commit failures.
  explicit SqliteHistoryStorage(base::LogTarget* log = nullptr);
  // Commits, then closes; never throws.
  ~SqliteHistoryStorage() override;

  // Throws platform::sql::Exception; the store is then closed.
  void Open(const std::string& directory) override;
  void ReadLastValues(std::vector<LastValueRecord>* out) override;
  void ReadValues(uint8_t kind, uint32_t id, base::FileTime from, base::FileTime to,
                  std::vector<model::TVQ>* out) override;
  void SaveLastValues(const std::vector<LastValueRecord>& records) override;
  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) override;
  void ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                  std::deque<model::EventRecord>* out) override;
  void WriteEvent(const model::EventRecord& event) override;
  // True when the update ran, whether or not an event matched.
  bool AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id) override;
  void AcknowledgeEventCommitted(int32_t ack_id, base::FileTime time, int32_t user_id,
                                 CommitDone done) override;
  void CommitSoon() override;
  bool CommitNow() override;
  // Acknowledged events with time <= cut.
  int32_t CleanupEvents(base::FileTime cut) override;
  // The item's values and the item's events.
  int32_t DeleteItem(uint8_t kind, uint32_t id) override;
  // Values with time <= cut, then CleanupEvents.
  int32_t Cleanup(base::FileTime cut) override;

  // Reaches past the store, for tests.
  platform::SqlDatabase* database_for_testing() { return &db_; }
  const StoreTransaction& transaction() const { return transaction_; }

 private:
  enum StatementId {
    kInsertValue,
    kSelectValues,
    kDeleteItemValues,
    kDeleteValuesUpTo,
    kInsertEvent,
    kSelectEvents,
    kSelectAckedEvents,
    kSelectUnackedEvents,
    kAcknowledgeEvent,
    kDeleteItemEvents,
    kDeleteEventsUpTo,
    kStatementCount
  };

  void Close();
  // Runs a write statement whose parameters are bound: steps it to its end
  // and resets it; counts the write. Returns the rows it changed.
  int32_t RunWrite(platform::SqlStatement* statement);
  // The acknowledgement as a kept write.
  void WriteAcknowledgement(int32_t ack_id, base::FileTime time, int32_t user_id, CommitDone done);
  // The insert of one value (WriteValue keeps it until committed).
  void InsertValue(uint8_t kind, uint32_t id, const model::TVQ& value);

  platform::SqlDatabase db_;
  std::array<platform::SqlStatement, kStatementCount> statements_;
  StoreTransaction transaction_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace history
