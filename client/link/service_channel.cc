/*
 * Moves one endpoint's channel between idle, connecting and connected as its route on the
 * connection reports events. RouteSide receives them: a connection coming up sends the connect
 * request, the type-8 answer stores the handler's id, and a loss clears it.
 */
#include "client/link/service_channel.h"

#include "client/link/client_connection.h"
#include "common/base/logging.h"

namespace client {

ServiceChannel::ServiceChannel(base::IpcListener* endpoint, std::string service,
                               std::string arguments, ClientConnection* connection)
    : endpoint_(endpoint),
      service_(std::move(service)),
      arguments_(std::move(arguments)),
      connection_(connection) {
  // The local id must be in place before Connect, which writes it into the request. If the
  // connection is down, RouteSide::OnConnected sends the request later.
  route_.set_connection(connection_);
  route_.set_route_map(&connection_->routes());
  route_.set_local_id(connection_->routes().Add(&route_side_));
  if (connection_->IsConnected()) Connect();
}

ServiceChannel::~ServiceChannel() = default;

void ServiceChannel::Send(const base::Pickle& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  connection_->Send(message);
}

void ServiceChannel::Connect() {
  base::Pickle request;
  if (!request.WriteHeader(base::kControlRoutingId, base::kConnectMessageType) ||
      !base::WriteParams(&request, local_id(), service_, arguments_)) {
    // A name with no Windows-1251 form: nothing can go out.
    base::LogMessage(4)
        .Append("Cannot write the connect request of ")
        .Append(service_)
        .Append(":")
        .Append(arguments_);
    // The endpoint is not told; the next login tries again.
    state_ = kIdle;
    return;
  }
  state_ = kConnecting;
  connection_->Send(request);
}

void ServiceChannel::OnChannelConnected(int32_t remote_id) {
  // State and remote id are set first, so the endpoint can already send from inside OnConnected.
  state_ = kConnected;
  route_.set_remote_id(remote_id);
  endpoint_->OnConnected();
}

bool ServiceChannel::RouteSide::OnMessageReceived(const base::Pickle& message) {
  // The endpoint may destroy the channel while it handles the message.
  if (channel_->endpoint_->OnMessageReceived(message)) return true;
  // An endpoint that destroyed the channel must have returned true, because channel_ may be used
  // from here on.
  if (message.type() == base::kConnectedMessageType) {
    base::HandleTypedMessage<int32_t>(
        message, [this](int32_t remote_id) { channel_->OnChannelConnected(remote_id); });
  }
  return false;
}

void ServiceChannel::RouteSide::OnConnected() { channel_->Connect(); }

void ServiceChannel::RouteSide::OnDisconnected() {
  // The endpoint is called last: it then sees an idle channel, and it may destroy that channel in
  // the call.
  channel_->state_ = kIdle;
  channel_->route_.set_remote_id(-1);
  channel_->endpoint_->OnDisconnected();
}

}  // namespace client
