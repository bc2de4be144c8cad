#include "server/app/events/event_session_handlers.h"

#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "common/base/status.h"
#include "common/base/string_util.h"
#include "server/history/history_service.h"

namespace server {

namespace {

base::LogTarget& HostLog(const base::Stub* stub) {
  if (stub->host()) return *stub->host();
  return *base::NullLogger::Instance();
}

// Runs the reading of one request; an exception out of it is logged and the
// message dropped.
template <class Fn>
void Guarded(base::LogTarget& log, Fn&& fn) {
  try {
    fn();
  } catch (base::StatusCode code) {
    log.Printf("error on message processing - %s", base::StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    log.Printf("error on message processing - %s", e.what());
  }
}

}  // namespace

namespace {

// Runs send(connection) for a message of that type; false, after a line in
// `log`, when there is no connection or it refuses.
template <class SendFn>
bool SendThrough(base::Stub* stub, uint8_t type, base::LogTarget& log, SendFn&& send) {
  try {
    if (!stub->connection()) throw base::kResultFail;
    send(*stub->connection());
    return true;
  } catch (base::StatusCode code) {
    log.Printf("Cannot send message %u - %s", type, base::StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    log.Printf("Cannot send message %u - %s", type, e.what());
  }
  return false;
}

}  // namespace

bool SendToPeer(base::Stub* stub, base::Pickle message, base::LogTarget& log) {
  const uint8_t type = message.type();
  return SendThrough(stub, type, log, [&](base::IpcConnection& connection) {
    connection.SendOwned(std::move(message));
  });
}

bool SendCopyToPeer(base::Stub* stub, const base::Pickle& message, base::LogTarget& log) {
  return SendThrough(stub, message.type(), log,
                     [&](base::IpcConnection& connection) { connection.Send(message); });
}

EventSourceSession::EventSourceSession(std::unique_ptr<model::EventFeed> feed, int32_t user_id)
    : feed_(std::move(feed)), user_id_(user_id) {
  feed_->set_sink(this);
}

EventSourceSession::~EventSourceSession() {
  feed_->set_sink(nullptr);
  feed_.reset();
}

base::LogTarget& EventSourceSession::log() const { return HostLog(this); }

bool EventSourceSession::OnMessageReceived(const base::Pickle& message) {
  switch (message.type()) {
    case model::kEventSendOpen:
      Guarded(log(), [this] { feed_->Start(); });
      return false;
    case model::kEventAcknowledge:
      Guarded(log(), [this, &message] {
        base::HandleMessage<model::EventAcknowledgeParams>(
            message, [this](std::vector<int32_t>&& ids, uint32_t user_id) {
              Acknowledge(ids, static_cast<int32_t>(user_id));
            });
      });
      return false;
    case base::kReleaseMessageType:
      return base::Stub::OnMessageReceived(message);  // deletes this session
    default:
      return false;
  }
}

void EventSourceSession::Acknowledge(std::span<const int32_t> ids, int32_t user_id) {
  if (user_id != user_id_) {
    log().Printf("Acknowledgement in the name of user %d refused: the session's user is %d",
                 user_id, user_id_);
    return;
  }
  feed_->Acknowledge(ids, user_id);
}

void EventSourceSession::OnEvent(const model::EventRecord& record) {
  base::Pickle message;
  if (!message.WriteHeader(remote_id(), model::kEventRecordMessage) ||
      !base::WriteParam(&message, record)) {
    log().Printf("Event %d cannot be sent: its message is too long", record.ack_id);
    return;
  }
  SendToPeer(this, std::move(message), log());
}

HistorySession::HistorySession(history::HistoryService* history) : history_(history) {}

HistorySession::~HistorySession() { pending_.CancelAll(); }

base::LogTarget& HistorySession::log() const { return HostLog(this); }

bool HistorySession::OnMessageReceived(const base::Pickle& message) {
  switch (message.type()) {
    case model::kHistoryReadEvents:
      Guarded(log(), [this, &message] {
        base::HandleMessage<model::HistoryReadEventsParams>(
            message, [this](uint32_t request, uint64_t from, uint64_t to, uint32_t filter) {
              ReadEvents(static_cast<int32_t>(request), from, to, static_cast<int32_t>(filter));
            });
      });
      return false;
    case base::kReleaseMessageType:
      return base::Stub::OnMessageReceived(message);  // deletes this session
    default:
      return false;
  }
}

void HistorySession::ReadEvents(int32_t request_id, base::FileTime from, base::FileTime to,
                                int32_t filter) {
  int32_t subscription;
  try {
    subscription = history_->ReadEvents(
        from, to, filter, &pending_,
        [this](int32_t id, const std::deque<model::EventRecord>& events) {
          const std::optional<int32_t> request = pending_.Find(history_, id);
          if (!request) return;
          base::Pickle reply;
          bool written = reply.WriteHeader(remote_id(), model::kHistoryEventsRead) &&
                         base::WriteParams(&reply, *request, static_cast<int32_t>(events.size()));
          for (auto it = events.begin(); written && it != events.end(); ++it)
            written = base::WriteParam(&reply, *it);
          if (!written) {
            // Nothing half written reaches the client: the read fails.
            log().Printf("Events of request %d cannot be sent: a message is too long",
                         *request);
            Refuse(*request, base::kResultFail);
            return;
          }
          SendToPeer(this, std::move(reply), log());
        });
  } catch (base::StatusCode code) {
    Refuse(request_id, code);
    return;
  } catch (const std::exception& e) {
    log().Printf("error on message processing - %s", e.what());
    Refuse(request_id, base::kResultFail);
    return;
  }
  // The completion is posted, so it always finds the request id here.
  pending_.SetValue(history_, subscription, request_id);
}

void HistorySession::Refuse(int32_t request_id, base::StatusCode code) {
  base::Pickle reply;
  if (!reply.WriteHeader(remote_id(), model::kHistoryReadRefused) ||
      !base::WriteParams(&reply, request_id, static_cast<int32_t>(code))) {
    log().Printf("Cannot write the refusal of request %d", request_id);
    return;
  }
  SendToPeer(this, std::move(reply), log());
}

}  // namespace server
