/*
 * Carries events and history reads between client connections and the server. An event session is
 * its feed's sink, so what the feed reports, on request or live, leaves through one sending
 * method. A history session starts reads that complete later, and its registry turns a finished
 * read's subscription id back into the client's request number. A release deletes either session,
 * and the destructors cut the callbacks that point back at it.
 */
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

// Runs the reading of one request; an exception out of it is logged and the
// message dropped.
template <class Fn>
void Guarded(base::LogTarget& log, Fn&& fn) {
  // Only status codes and standard exceptions stop here; anything else passes on to the caller.
  try {
    fn();
  } catch (base::StatusCode code) {
    log.Printf("error on message processing - %s", base::StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    log.Printf("error on message processing - %s", e.what());
  }
}

}  // namespace

EventSourceSession::EventSourceSession(std::unique_ptr<model::EventFeed> feed, int32_t user_id)
    : feed_(std::move(feed)), user_id_(user_id) {
  // Live events may arrive from here on; the open ones wait until the client asks for them.
  feed_->set_sink(this);
}

EventSourceSession::~EventSourceSession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The feed holds a bare pointer to this session, so it is taken back before the feed goes.
  feed_->set_sink(nullptr);
  feed_.reset();
}

bool EventSourceSession::OnMessageReceived(const base::Pickle& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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
  // The id comes from the client and is compared with the one fixed at construction. With session
  // user 11 and a message naming 12, the whole list is dropped before the feed sees it.
  if (user_id != user_id_) {
    log().Printf("Acknowledgement in the name of user %d refused: the session's user is %d",
                 user_id, user_id_);
    return;
  }
  feed_->Acknowledge(ids, user_id);
}

void EventSourceSession::OnEvent(const model::EventRecord& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::Pickle message;
  // An event that cannot be written is lost to this connection only; later events are still sent.
  if (!message.WriteHeader(remote_id(), model::kEventRecordMessage) ||
      !base::WriteParam(&message, record)) {
    log().Printf("Event %d cannot be sent: its message is too long", record.ack_id);
    return;
  }
  SendToPeer(std::move(message));
}

HistorySession::HistorySession(history::HistoryService* history) : history_(history) {}

HistorySession::~HistorySession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The completions capture this session, so a late answer must not find them still subscribed.
  pending_.CancelAll();
}

bool HistorySession::OnMessageReceived(const base::Pickle& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (message.type()) {
    case model::kHistoryReadEvents:
      // ReadEvents turns its own failures into refusals. A message with unreadable parameters
      // never gets that far, so the client hears nothing about it.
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
          // The count goes ahead of the records, so a read that finds nothing is still answered,
          // with a count of 0. The first record that cannot be written ends the loop.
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
          SendToPeer(std::move(reply));
        });
  } catch (base::StatusCode code) {
    // When the call throws there is no subscription to register, and the code goes to the client
    // unchanged.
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
  SendToPeer(std::move(reply));
}

}  // namespace server
