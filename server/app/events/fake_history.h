// For tests of the event server and the event services: a history service
// in memory. Event reads answer with the events set in `stored` (in that
// order) through a real subscription, as the history service does; the
// writes and acknowledgements are kept; an acknowledgement is answered as
// in the file at once. A read or an acknowledgement may instead be held
// (answered later by AnswerHeld, with `committed` for acknowledgements) or
// a read refused with a result code.
//
// Thread contract: the test's thread, which runs a message loop.
#pragma once

#include <deque>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "server/history/history_replies.h"
#include "server/history/history_service.h"

namespace server::test {

class FakeHistory : public history::HistoryService {
 public:
  struct EventRead {
    base::FileTime from, to;
    int32_t filter;
    int32_t id;
  };
  struct Acknowledgement {
    int32_t ack_id;
    base::FileTime time;
    int32_t user_id;
  };

  std::deque<model::EventRecord> stored;
  bool hold = false;                       // keep reads unanswered
  bool hold_acks = false;                  // keep acknowledgements unanswered
  std::optional<base::StatusCode> refuse;  // thrown by the next reads
  std::vector<EventRead> reads;
  std::vector<model::EventRecord> written;
  std::vector<Acknowledgement> acks;

  // Answers the held reads and acknowledgements now (cancelled ones stay
  // silent).
  void AnswerHeld(bool committed = true) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    for (auto& reply : held_) Answer(reply.get());
    held_.clear();
    for (auto& reply : held_acks_) {
      reply->result() = committed;
      reply->Deliver();
    }
    held_acks_.clear();
  }

  int32_t ReadLastValues(model::SubscriptionTarget*, LastValuesCallback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    throw std::logic_error("not used");
  }
  int32_t ReadValues(uint8_t, uint32_t, base::FileTime, base::FileTime,
                     model::SubscriptionTarget*, ValuesCallback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    throw std::logic_error("not used");
  }
  void WriteValue(uint8_t, uint32_t, const model::TVQ&) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  }
  int32_t ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                     model::SubscriptionTarget* target, EventsCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (refuse) throw *refuse;
    auto reply = base::MakeRefCounted<history::EventsReply>(std::move(callback));
    const int32_t id = Subscribe(reply, target);
    reads.push_back({from, to, filter, id});
    if (hold) {
      held_.push_back(reply);
    } else {
      Answer(reply.get());
    }
    return id;
  }
  void WriteEvent(const model::EventRecord& event) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    written.push_back(event);
  }
  int32_t AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id,
                           model::SubscriptionTarget* target, CommittedCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    acks.push_back({ack_id, time, user_id});
    auto reply = base::MakeRefCounted<history::CommitReply>(std::move(callback));
    const int32_t id = Subscribe(reply, target);
    if (hold_acks) {
      held_acks_.push_back(reply);
    } else {
      reply->result() = true;
      reply->Deliver();
    }
    return id;
  }

  int32_t StoreManualValue(uint8_t, uint32_t, const model::TVQ&, model::SubscriptionTarget*,
                           CommittedCallback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    throw std::logic_error("not used");
  }
  int32_t TakeBackManualValue(uint8_t, uint32_t, const model::TVQ&, model::SubscriptionTarget*,
                              CommittedCallback) override {
    throw std::logic_error("not used");
  }

 private:
  void Answer(history::EventsReply* reply) {
    reply->result() = stored;
    reply->Deliver();
  }

  std::vector<base::RefPtr<history::EventsReply>> held_;
  std::vector<base::RefPtr<history::CommitReply>> held_acks_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// An event awaiting acknowledgement under `ack_id` (0: a new one).
inline model::EventRecord OpenEvent(int32_t ack_id, const std::u16string& message = u"Событие",
                                    base::FileTime time = 133000000000000000ull) {
  model::EventRecord event;
  event.time = time;
  event.change_mask = 3;
  event.severity = 100;
  event.item = {model::TABLE_TS, 5};
  event.value = 1;
  event.qualifier = 0x10;
  event.message = message;
  event.ack_id = ack_id;
  return event;
}

inline bool SameEvent(const model::EventRecord& a, const model::EventRecord& b) {
  auto fields = [](const model::EventRecord& e) {
    return std::tie(e.time, e.change_mask, e.severity, e.item, e.user_id, e.value, e.qualifier,
                    e.message, e.acked, e.ack_id, e.ack_time, e.ack_user_id);
  };
  return fields(a) == fields(b);
}

}  // namespace server::test
