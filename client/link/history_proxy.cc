/*
 * Turns calls for stored events into request messages and matches the server's replies to them. A
 * read draws an id from the connection's counter, goes out on the channel, and waits in reads_
 * under that id until an answer or refusal carrying it arrives, or the channel reports the
 * connection lost. Failures before sending end through reads_ as well, so callers hear every
 * outcome through their callback.
 */
#include "client/link/history_proxy.h"

#include <utility>

#include "client/link/client_connection.h"
#include "common/base/status.h"

namespace client {

// The channel may connect during its construction, so it must stay declared after connection_ and
// reads_.
HistoryProxy::HistoryProxy(ClientConnection* connection)
    : connection_(connection), channel_(this, "History", "", connection) {}

HistoryProxy::~HistoryProxy() = default;

int32_t HistoryProxy::ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                                 model::SubscriptionTarget* waiter, EventsCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!channel_.IsConnected())
    return reads_.Fail(waiter, std::move(callback), base::kResultAbort);
  const int32_t request_id = connection_->NextRequestId();
  base::Pickle message;
  if (!message.WriteHeader(channel_.remote_id(), model::kHistoryReadEvents) ||
      !base::WriteParams(&message, request_id, static_cast<uint64_t>(from),
                         static_cast<uint64_t>(to), filter)) {
    return reads_.Fail(waiter, std::move(callback), base::kResultInvalidArg);
  }
  channel_.Send(message);
  return reads_.Add(request_id, waiter, std::move(callback));
}

bool HistoryProxy::OnMessageReceived(const base::Pickle& message) {
  switch (message.type()) {
    case model::kHistoryEventsRead:
      base::HandleMessage<model::HistoryEventsReadParams>(
          message, [this](int32_t request_id, std::vector<model::EventRecord>&& events) {
            reads_.Complete(request_id, 0, std::move(events));
          });
      // The message type alone decides the result: an answer whose parameters cannot be read still
      // counts as handled.
      return true;
    case model::kHistoryReadRefused:
      base::HandleMessage<model::HistoryRefusedParams>(
          message, [this](int32_t request_id, int32_t result) {
            // A refusal that claims success still ends the read, without events.
            reads_.Complete(request_id, result != 0 ? result : base::kResultFail, {});
          });
      return true;
    default:
      return false;
  }
}

void HistoryProxy::OnDisconnected() { reads_.AbortAll(); }

}  // namespace client
