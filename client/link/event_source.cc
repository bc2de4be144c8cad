/*
 * Turns the reader's calls into messages on one service channel and hands arriving records to the
 * sink. DoStart sends its request at once if it can; started_ then lets OnConnected run Start
 * again whenever the channel gets a handler.
 */
#include "client/link/event_source.h"

#include <utility>
#include <vector>

#include "client/link/client_connection.h"

namespace client {

// started_ is declared before channel_, so it already holds false while the channel's constructor
// runs.
EventSource::EventSource(ClientConnection* connection, std::string arguments)
    : channel_(this, "EventSource", std::move(arguments), connection) {}

EventSource::~EventSource() = default;

void EventSource::Acknowledge(std::span<const int32_t> ids, int32_t user_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!channel_.IsConnected()) return;
  base::Pickle message;
  if (!message.WriteHeader(channel_.remote_id(), model::kEventAcknowledge) ||
      !base::WriteParams(&message, std::vector<int32_t>(ids.begin(), ids.end()), user_id)) {
    return;
  }
  channel_.Send(message);
}

void EventSource::DoStart() {
  started_ = true;
  if (!channel_.IsConnected()) return;
  base::Pickle message;
  if (message.WriteHeader(channel_.remote_id(), model::kEventSendOpen)) channel_.Send(message);
}

bool EventSource::OnMessageReceived(const base::Pickle& message) {
  if (message.type() != model::kEventRecordMessage) return false;
  base::HandleMessage<model::EventRecordParams>(message, [this](model::EventRecord&& record) {
    // Without a sink the record is dropped, yet the message still counts as handled.
    if (model::EventSink* reader = sink()) reader->OnEvent(record);
  });
  return true;
}

void EventSource::OnConnected() {
  // A new handler on the server: what the reader knew may be out of date.
  if (started_) Start();
}

}  // namespace client
