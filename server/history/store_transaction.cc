/*
 * Gathers a store's writes into one open transaction and holds the kept ones in memory until a
 * commit takes them, so that a lost transaction can be replayed. WriteValue and WriteKept put a
 * write in the queue first and run it second; ticks, pass ends and CommitNow all lead to Commit.
 * Comparing open_ with what the library answers shows a transaction that ended by itself. Losing
 * one with kept writes sets waiting_, after which writes are only queued and Commit replays the
 * queue through WriteAllKept. Start comes first and Finish last.
 */
#include "server/history/store_transaction.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/base/string_util.h"
#include "server/history/failure_text.h"

namespace history {
namespace {

// uint64_t is unsigned long on some platforms, while %llu needs unsigned long long.
unsigned long long Count(uint64_t count) { return static_cast<unsigned long long>(count); }

}  // namespace

StoreTransaction::StoreTransaction(base::LogTarget* log, Operations operations)
    : log_(log), operations_(std::move(operations)), timer_(this, &StoreTransaction::Tick) {}

StoreTransaction::~StoreTransaction() = default;

// The sole caller of `done`: however an entry leaves the queue, its destruction tells the outcome
// once, false unless ClearKept marked it first. An exception leaving a destructor would end the
// process, hence the catch.
StoreTransaction::KeptWrite::~KeptWrite() {
  if (!done) return;
  try {
    done(committed);
  } catch (...) {
    // Nobody to tell.
  }
}

// The flags must be set before clear(), because the entries' destructors read them. Without any
// `done` in the queue the pass over it is skipped.
void StoreTransaction::ClearKept(bool committed) {
  if (kept_done_) {
    for (Kept& kept : kept_)
      if (kept.write) kept.write->committed = committed;
    kept_done_ = false;
  }
  kept_.clear();
}

void StoreTransaction::CommitSoon() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (waiting_) return;
  if (base::IoMessageLoop* loop = base::IoMessageLoop::Current())
    loop->RunAtPassEnd(this);
  else
    Commit();
}

void StoreTransaction::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  operations_.begin();
  // Set only once begin has returned: if it throws, open_ stays false and the timer is not
  // started.
  open_ = true;
  timer_.Start(kCommitPeriodMs);
}

void StoreTransaction::Log(const std::string& line) {
  if (log_) log_->Write(line.c_str());
}

bool StoreTransaction::InTransaction() {
  try {
    return operations_.in_transaction();
  } catch (...) {
    return false;
  }
}

void StoreTransaction::ReportLost(const std::string& reason) {
  Log(base::StringPrintf("Transaction rolled back, %llu writes lost: %s", Count(writes_),
                         reason.c_str()));
  writes_ = 0;
  open_ = false;
}

void StoreTransaction::BeginLogged() {
  try {
    operations_.begin();
    open_ = true;
  } catch (...) {
    Log("Can't begin a transaction: " + CurrentFailureText());
  }
}

void StoreTransaction::CheckAfterFailure() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With open_ false the writes were made outside a transaction, so a failure takes none of the
  // earlier ones with it.
  if (!open_ || InTransaction()) return;
  if (!kept_.empty()) {
    StartWaiting("a write failed");
    return;
  }
  ReportLost("a write failed");
  BeginLogged();
}

void StoreTransaction::Keep(Kept kept) {
  if (kept_.size() >= kept_limit_) {
    // Before a loss the dropped writes are still in the open transaction;
    // while the store waits they are gone.
    kept_.pop_front();
    // Counted even while the transaction is open, since the loss becomes real if that transaction
    // is rolled back later.
    ++dropped_;
    if (waiting_ && !drop_reported_) {
      drop_reported_ = true;
      Log(base::StringPrintf("More than %zu writes wait for a commit: the oldest are dropped",
                             kept_limit_));
    }
  }
  kept_.push_back(std::move(kept));
}

void StoreTransaction::RunKept(const Kept& kept) {
  if (kept.write)
    kept.write->write();
  else
    operations_.write_value(kept.kind, kept.id, kept.value);
}

bool StoreTransaction::StorageFailed() {
  try {
    return operations_.storage_failed && operations_.storage_failed();
  } catch (...) {
    return false;
  }
}

void StoreTransaction::RunNewest() {
  if (waiting_) return;
  try {
    RunKept(kept_.back());
    ++kept_in_transaction_;
  } catch (...) {
    // Asked inside the handler because storage_failed may look at the exception in flight. In the
    // other case the write stays queued and the caller sees no exception.
    if (InTransaction() && !StorageFailed()) {
      // The write alone failed and the transaction goes on without it.
      kept_.pop_back();
      throw;
    }
    StartWaiting(CurrentFailureText());
  }
}

void StoreTransaction::WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Keep(Kept{kind, id, value, nullptr});
  RunNewest();
}

void StoreTransaction::WriteKept(std::function<void()> write, CommitDone done) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Read before `done` is moved from below; stays set until ClearKept resets it.
  kept_done_ = kept_done_ || done != nullptr;
  auto kept = std::make_unique<KeptWrite>();
  kept->write = std::move(write);
  kept->done = std::move(done);
  Keep(Kept{0, 0, {}, std::move(kept)});
  RunNewest();
}

void StoreTransaction::StartWaiting(const std::string& reason) {
  try {
    if (InTransaction()) operations_.rollback();
  } catch (...) {
    // Closing or the next begin ends it.
  }
  // Only writes outside the queue are lost: 5 counted with 3 of them kept gives 2. The min holds
  // the unsigned difference at 0 when fewer writes were counted than kept.
  const uint64_t unkept = writes_ - std::min(writes_, kept_in_transaction_);
  if (unkept != 0)
    Log(base::StringPrintf("Transaction rolled back, %llu writes lost: %s", Count(unkept),
                           reason.c_str()));
  writes_ = 0;
  kept_in_transaction_ = 0;
  open_ = false;
  waiting_ = true;
  failed_attempts_ = 0;
  Log(base::StringPrintf("Writes failed, %zu kept to be written again at the next tick: %s",
                         kept_.size(), reason.c_str()));
  // Writes dropped while the transaction was open were still in it; the rollback has now lost
  // them. Setting drop_reported_ stops Keep from logging the same overflow again during this wait.
  if (dropped_ != 0) {
    drop_reported_ = true;
    Log(base::StringPrintf("More than %zu writes waited for the commit: %llu older ones dropped",
                           kept_limit_, Count(dropped_)));
  }
}

// The queue is left untouched on failure, so the next attempt replays all of it from the start, in
// order.
bool StoreTransaction::WriteAllKept() {
  try {
    operations_.begin();
    open_ = true;
    for (const Kept& kept : kept_) RunKept(kept);
    operations_.commit();
  } catch (...) {
    const std::string reason = CurrentFailureText();
    try {
      if (InTransaction()) operations_.rollback();
    } catch (...) {
    }
    open_ = false;
    writes_ = 0;
    // 1, 2, 4, 8...: a disk that stays full does not fill the log.
    ++failed_attempts_;
    // Zero only for powers of two: attempt 4 gives 4 & 3 = 0 and is logged, attempt 6 gives 6 & 5
    // = 4 and returns silently.
    if (failed_attempts_ & (failed_attempts_ - 1)) return false;
    Log(base::StringPrintf("Writing %zu kept writes failed again (%llu attempts, %llu dropped): %s",
                           kept_.size(), Count(failed_attempts_), Count(dropped_),
                           reason.c_str()));
    return false;
  }
  Log(base::StringPrintf("Archiving resumed: %zu kept writes committed, %llu dropped",
                         kept_.size(), Count(dropped_)));
  open_ = false;
  writes_ = 0;
  ClearKept(true);
  kept_in_transaction_ = 0;
  dropped_ = 0;
  drop_reported_ = false;
  waiting_ = false;
  return true;
}

bool StoreTransaction::Commit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (waiting_) {
    if (!WriteAllKept()) return false;
    BeginLogged();
    return true;
  }
  if (!InTransaction()) {
    if (open_ && !kept_.empty()) {
      StartWaiting("the transaction ended");
      return false;
    }
    // Copied because ReportLost clears open_, and both ClearKept and the result still need the
    // answer.
    const bool lost = open_;
    if (lost)
      ReportLost("the transaction ended");
    else
      writes_ = 0;  // made without a transaction, each committed at once
    ClearKept(!lost);
    kept_in_transaction_ = 0;
    BeginLogged();
    return !lost;
  }
  try {
    operations_.commit();
  } catch (...) {
    const std::string reason = CurrentFailureText();
    // A busy file lets the same commit go through later; a full disk is
    // waited out with the writes kept.
    if (InTransaction() && !(StorageFailed() && !kept_.empty())) {
      Log(base::StringPrintf("Commit of %llu writes failed, trying again at the next tick: %s",
                             Count(writes_), reason.c_str()));
      // open_, writes_ and the queue stay as they are, so the next tick commits this same
      // transaction.
      return false;
    }
    if (!kept_.empty()) {
      StartWaiting(reason);
      return false;
    }
    ReportLost(reason);
    BeginLogged();
    return false;
  }
  writes_ = 0;
  open_ = false;
  ClearKept(true);
  kept_in_transaction_ = 0;
  // The writes dropped from the queue were in the transaction just committed, so they no longer
  // count as lost.
  dropped_ = 0;
  BeginLogged();
  return true;
}

void StoreTransaction::Finish() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  timer_.Stop();
  // One last attempt, with no new transaction begun after it. If it fails, the entries stay queued
  // and their `done` hears false when the queue is destroyed.
  if (waiting_) {
    if (!WriteAllKept())
      Log(base::StringPrintf("Writing kept writes at close failed, %zu writes lost",
                             kept_.size()));
    return;
  }
  if (!InTransaction()) {
    // Written without a transaction, each at once; or lost with it.
    ClearKept(!open_);
    return;
  }
  try {
    operations_.commit();
    writes_ = 0;
    open_ = false;
    ClearKept(true);
  } catch (...) {
    Log(base::StringPrintf("Commit at close failed, %llu writes lost: %s", Count(writes_),
                           CurrentFailureText().c_str()));
  }
}

}  // namespace history
