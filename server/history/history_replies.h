// The answer of a history read (or of a write that answers once it is in
// the file): a subscription that carries the caller's
// callback and the container the worker fills. Deliver hands both to the
// loop of the thread that made the read; the callback runs there, unless
// the read was cancelled meanwhile.
//
// Thread contract: made on the reading thread (its loop becomes the owner);
// the container is filled and Deliver called on the worker, which touches
// neither afterwards. cancelled() may be asked from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/base/message_loop.h"
#include "common/model/event_feed.h"
#include "common/model/subscription.h"
#include "common/model/tvq.h"
#include "server/history/history_records.h"

namespace history {

template <class Result, class... Extra>
class HistoryReply : public model::Subscription {
 public:
  using Callback = std::function<void(int32_t, Extra..., const Result&)>;

  // Throws std::logic_error on a thread without a loop: the answer could
  // never arrive.
  explicit HistoryReply(Callback callback)
      : model::Subscription(OwnerLoop()), callback_(std::move(callback)) {}

  Result& result() { return result_; }
  // Deliver was called (the worker's own question).
  bool delivered() const { return delivered_; }

  // Posts the callback with the result to the owner loop; nothing once
  // cancelled. At most once.
  void Deliver(Extra... extra) {
    if (cancelled() || delivered_) return;
    delivered_ = true;
    Dispatch([this, callback = std::move(callback_), extra...] { callback(id(), extra..., result_); },
             /*force=*/true);
  }

 protected:
  ~HistoryReply() override = default;

 private:
  static base::IoMessageLoop* OwnerLoop() {
    base::IoMessageLoop* loop = base::IoMessageLoop::Current();
    if (!loop) throw std::logic_error("history read on a thread without a message loop");
    return loop;
  }

  Callback callback_;
  Result result_;
  bool delivered_ = false;
};

using LastValuesReply = HistoryReply<std::vector<LastValueRecord>>;
using ValuesReply = HistoryReply<std::vector<model::TVQ>, base::FileTime, base::FileTime>;
using EventsReply = HistoryReply<std::deque<model::EventRecord>>;
// Whether a write reached the file.
using CommitReply = HistoryReply<bool>;

}  // namespace history
