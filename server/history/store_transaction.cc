#include "server/history/store_transaction.h"

#include <string>

#include "common/base/string_util.h"
#include "server/history/failure_text.h"

namespace history {
namespace {

unsigned long long Count(uint64_t count) { return static_cast<unsigned long long>(count); }

}  // namespace

StoreTransaction::StoreTransaction(base::LogTarget* log, Operations operations)
    : log_(log), operations_(std::move(operations)), timer_(this, &StoreTransaction::Tick) {}

StoreTransaction::~StoreTransaction() = default;

void StoreTransaction::Start() {
  operations_.begin();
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
  if (!open_ || InTransaction()) return;
  ReportLost("a write failed");
  BeginLogged();
}

void StoreTransaction::Tick() {
  if (!InTransaction()) {
    if (open_)
      ReportLost("the transaction ended");
    else
      writes_ = 0;  // made without a transaction, each committed at once
    BeginLogged();
    return;
  }
  try {
    operations_.commit();
  } catch (...) {
    const std::string reason = CurrentFailureText();
    if (InTransaction()) {
      Log(base::StringPrintf("Commit of %llu writes failed, trying again at the next tick: %s",
                             Count(writes_), reason.c_str()));
      return;
    }
    ReportLost(reason);
    BeginLogged();
    return;
  }
  writes_ = 0;
  open_ = false;
  BeginLogged();
}

void StoreTransaction::Finish() {
  timer_.Stop();
  if (!InTransaction()) return;
  try {
    operations_.commit();
    writes_ = 0;
    open_ = false;
  } catch (...) {
    Log(base::StringPrintf("Commit at close failed, %llu writes lost: %s", Count(writes_),
                           CurrentFailureText().c_str()));
  }
}

}  // namespace history
