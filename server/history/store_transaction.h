// The transaction a history store writes in: opened at the store's open,
// committed and opened again every 5000 ms by a timer on the store's
// thread, committed once more when the store closes.
//
// A failed commit that leaves the transaction open (the file is busy) keeps
// it, and the next tick tries again, so nothing is lost. When the library
// has already rolled the transaction back, the writes made since the last
// commit are gone: their number is logged and a new transaction begun.
//
// CommitSoon asks for a commit at the end of the current pass of the
// store's loop, after every write that arrived with this one (a batch of
// the worker's tasks): the writes that matter at a failure (events,
// acknowledgements) reach the file within that short bound, one commit for
// what arrived together, while the rest wait for the period.
//
// Writes made through WriteValue and WriteKept are also kept in memory
// until a commit takes them. When their transaction is lost (a full disk
// rolls it back, or one of them fails), the store waits: what is written
// meanwhile is only kept, and every tick begins a transaction, writes all
// that was kept in its order and commits; the first commit that succeeds
// ends the wait, and nothing kept is lost. At most kMaxKeptWrites writes
// (about 20 MB of values) are kept; past that the oldest are dropped,
// which the log counts.
//
// Thread contract: the store's thread; the timer runs on its loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/pool_resource.h"
#include "common/base/sequence_checker.h"
#include "common/model/tvq.h"

namespace history {

inline constexpr uint32_t kCommitPeriodMs = 5000;
inline constexpr size_t kMaxKeptWrites = 400'000;

// Told once, on the store's thread, whether a write reached the file.
using CommitDone = std::function<void(bool committed)>;

class StoreTransaction : private base::PassEndHandler {
 public:
  struct Operations {
    std::function<void()> begin;
    std::function<void()> commit;
    std::function<bool()> in_transaction;
    // For the stores that keep writes: ends the open transaction without
    // its writes, and writes one value.
    std::function<void()> rollback;
    std::function<void(uint8_t kind, uint32_t id, const model::TVQ& value)> write_value;
    // Called while a kept write's failure is being handled: whether it is
    // the storage's (a full disk, an I/O error), so that the write is to
    // be made again, rather than the write's own (a constraint).
    std::function<bool()> storage_failed;
  };

  // `log` (not owned; null for none) receives the failures.
  StoreTransaction(base::LogTarget* log, Operations operations);
  ~StoreTransaction();  // stops the timer; Finish is the owner's to call
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  // Begins the transaction (throws what begin throws) and starts the timer
  // on the calling thread's loop.
  void Start();
  // One write went into the transaction.
  void CountWrite() { ++writes_; }
  // After a failed write: a transaction the library rolled back loses the
  // writes counted so far, logged, and a new one is begun.
  void CheckAfterFailure();
  // Runs a write; when it throws, CheckAfterFailure, then the failure
  // passes on.
  template <class Fn>
  auto Write(Fn&& fn) {
    try {
      return fn();
    } catch (...) {
      CheckAfterFailure();
      throw;
    }
  }
  // A value written through Operations::write_value and kept until
  // committed. A failure of the storage makes the store wait (above); any
  // other failure of the write passes on, and the write is not kept.
  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value);
  // Any other write, kept the same way: `write` is run now (unless the
  // store waits) and again whenever its transaction was lost. `done` (may
  // be empty) is told true once a commit has taken the write, false when
  // it failed by itself (the failure passes on too), was dropped over the
  // limit or lost at the close.
  void WriteKept(std::function<void()> write, CommitDone done = {});
  // A commit at the end of the current pass of the calling thread's loop
  // (at once without a loop). While the store waits for its storage the
  // period's tick goes on trying instead.
  void CommitSoon();
  // The timer's work: commit and begin again, or while the store waits,
  // write what was kept and commit it (see above). Never throws.
  void Tick() { Commit(); }
  // The same at once; whether everything written so far is in the file.
  bool CommitNow() { return Commit(); }
  // Stops the timer and commits what is open; a failure is logged. Never
  // throws.
  void Finish();

  uint64_t uncommitted_writes() const { return writes_; }
  size_t kept_writes() const { return kept_.size(); }
  bool waiting() const { return waiting_; }
  void set_kept_limit_for_testing(size_t limit) { kept_limit_ = limit; }

 private:
  // A kept write other than a value; tells its `done` as it goes.
  struct KeptWrite {
    std::function<void()> write;
    CommitDone done;
    bool committed = false;
    ~KeptWrite();
  };
  // A kept write: a value, or any other write.
  struct Kept {
    uint8_t kind = 0;
    uint32_t id = 0;
    model::TVQ value;
    std::unique_ptr<KeptWrite> write;
  };
  void OnPassEnd() override { Commit(); }
  // Tick's work; true when what was written is in the file.
  bool Commit();
  void Keep(Kept kept);
  // Empties the kept writes, telling their `done` whether they were
  // committed.
  void ClearKept(bool committed);
  void RunKept(const Kept& kept);
  // Operations::storage_failed, for the failure being handled.
  bool StorageFailed();
  // Runs the write just kept; see WriteValue for its failures.
  void RunNewest();
  // A kept write failed, or the transaction of kept writes was lost: rolls
  // back what is open and waits.
  void StartWaiting(const std::string& reason);
  // Begins, writes everything kept and commits; false when that failed.
  bool WriteAllKept();
  void Log(const std::string& line);
  // False also when the question itself fails.
  bool InTransaction();
  // Begins a transaction; a failure is logged and the writes go on in the
  // library's autocommit mode until the next tick.
  void BeginLogged();
  void ReportLost(const std::string& reason);

  base::LogTarget* log_;
  Operations operations_;
  base::MethodTimer<StoreTransaction> timer_;
  bool open_ = false;  // a transaction was begun and not yet ended by us
  uint64_t writes_ = 0;
  // The kept writes' blocks come from a pool of their own and go back to it
  // at each commit: the next period's writes reuse that memory instead of
  // taking (and first touching) it from the heap anew. It holds what the
  // most writes kept at once took, at most about kMaxKeptWrites entries.
  base::PoolResource kept_pool_;
  std::pmr::deque<Kept> kept_{&kept_pool_};
  uint64_t kept_in_transaction_ = 0;  // of the writes_, those that are kept
  size_t kept_limit_ = kMaxKeptWrites;
  bool waiting_ = false;
  bool kept_done_ = false;        // some kept write has a `done`
  uint64_t failed_attempts_ = 0;  // while waiting
  uint64_t dropped_ = 0;          // kept writes dropped over the limit since the last commit
  bool drop_reported_ = false;    // while waiting

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace history
