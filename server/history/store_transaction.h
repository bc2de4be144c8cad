// The transaction a history store writes in: opened at the store's open,
// committed and opened again every 5000 ms by a timer on the store's
// thread, committed once more when the store closes.
//
// A failed commit that leaves the transaction open (the file is busy) keeps
// it, and the next tick tries again, so nothing is lost. When the library
// has already rolled the transaction back, the writes made since the last
// commit are gone: their number is logged and a new transaction begun.
//
// Thread contract: the store's thread; the timer runs on its loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/base/logging.h"
#include "common/base/message_loop.h"

namespace history {

inline constexpr uint32_t kCommitPeriodMs = 5000;

class StoreTransaction {
 public:
  struct Operations {
    std::function<void()> begin;
    std::function<void()> commit;
    std::function<bool()> in_transaction;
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
  // The timer's work: commit and begin again (see above). Never throws.
  void Tick();
  // Stops the timer and commits what is open; a failure is logged. Never
  // throws.
  void Finish();

  uint64_t uncommitted_writes() const { return writes_; }

 private:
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
};

}  // namespace history
