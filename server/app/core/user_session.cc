/*
 * Turns the messages of one logged-in user's channel into calls on service handlers, and creates
 * those handlers on request. OnMessageReceived passes each accepted message to Dispatch, which
 * either looks up a handler in the route map or hands a connect request to Connect. Connect
 * obtains a handler from the registry's factory, enters it in the route map and the stub host, and
 * answers the client. Init must come first, since Connect and Reply use the channel and the host
 * without checking them.
 */
#include "server/app/core/user_session.h"

#include <exception>
#include <utility>

#include "common/base/status.h"
#include "common/base/string_util.h"
#include "server/app/core/service_registry.h"
#include "server/app/core/session_manager.h"

namespace server {

UserSession::UserSession(SessionManager* manager, const ServiceRegistry* services,
                         int32_t user_id, std::string user_name, base::LogTarget* log)
    : logger_(log),
      manager_(manager),
      services_(services),
      user_id_(user_id),
      user_name_(std::move(user_name)) {
  logger_.SetPrefix(user_name_);
}

// Popping the parts from the back fixes their order: one made later may still use an earlier one
// while it is destroyed.
UserSession::~UserSession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_.Write("Destroying");
  // Each handler tells its client end with a release while the channel is
  // still there.
  stub_host_.reset();
  while (!parts_.empty()) parts_.pop_back();
  channel_.reset();
}

void UserSession::Init(std::unique_ptr<base::SessionChannel> channel) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  channel_ = std::move(channel);
  channel_->set_delegate(this);
  name_ = "Session:" + user_name_;
  logger_.Printf("Init %s", name_.c_str());
  stub_host_ = std::make_unique<base::StubHost>("StubHost", channel_.get(), &routes_, &logger_);
}

size_t UserSession::handler_count() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return stub_host_ ? stub_host_->size() : 0;
}

bool UserSession::OnMessageReceived(const base::Pickle& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (message.size() < base::Pickle::kHeaderSize || retired_) return false;
  // Counts depth, not just a flag, because a handler may run a nested loop that delivers another
  // message. With two levels the inner return leaves 1 and deletes nothing; only the outermost
  // return reaches 0.
  ++dispatching_;
  try {
    Dispatch(message);
  } catch (base::StatusCode code) {
    logger_.Printf("error on message processing - %s", base::StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    logger_.Printf("error on message processing - %s", e.what());
  }
  if (--dispatching_ == 0 && retired_) manager_->DeleteSession(this);  // gone now
  return true;
}

void UserSession::Retire() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  retired_ = true;
  // Before Init there is no channel, and then only the flag is set.
  if (channel_ && channel_->session()) channel_->session()->Close();
}

void UserSession::Dispatch(const base::Pickle& message) {
  if (message.routing_id() == base::kControlRoutingId) {
    // Other types on the control channel are dropped without an answer, like messages for an
    // unknown handler id below.
    if (message.type() != base::kConnectMessageType) return;
    base::HandleTypedMessage<int32_t, std::string, std::string>(
        message, [this](int32_t client_id, std::string&& service, std::string&& argument) {
          Connect(client_id, service, argument);
        });
    return;
  }
  // A handler may delete itself here (a release); nothing of it is touched
  // afterwards.
  if (base::IpcListener* handler = routes_.Find(message.routing_id()))
    handler->OnMessageReceived(message);
}

void UserSession::OnDisconnected() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  manager_->DeleteSession(this);
}

void UserSession::Connect(int32_t client_id, const std::string& service,
                          const std::string& argument) {
  logger_.Printf("Connect %s:%s", service.c_str(), argument.c_str());
  // With 9999 handlers open a connect still succeeds and makes 10000; the next one is refused
  // before its factory runs.
  if (handler_count() >= kMaxChannels) {
    logger_.Printf("Connect %s refused: the session has %zu channels open, the most it may",
                   service.c_str(), handler_count());
    Reply(client_id, base::kConnectFailedMessageType, kTooManyChannels);
    return;
  }
  std::unique_ptr<base::Stub> handler = CreateServiceHandler(service, argument);
  if (!handler) {
    Reply(client_id, base::kConnectFailedMessageType, base::kResultFail);
    return;
  }
  // The host takes ownership below, so the remaining steps go through this plain pointer.
  base::Stub* stub = handler.get();
  stub->set_connection(channel_.get());
  stub->set_route_map(&routes_);
  stub->set_local_id(routes_.Add(stub));
  stub_host_->Add(std::move(handler));
  stub->set_remote_id(client_id);
  // Sent before Start, so that the client learns the handler's id ahead of whatever Start sends. A
  // failed send is only logged by Reply, and Start still runs.
  Reply(client_id, base::kConnectedMessageType, stub->local_id());
  stub->Start();
}

std::unique_ptr<base::Stub> UserSession::CreateServiceHandler(const std::string& service,
                                                              const std::string& argument) {
  const ServiceRegistry::Factory* factory = services_ ? services_->Find(service) : nullptr;
  if (!factory) {
    logger_.Printf("Unknown service %s", service.c_str());
    return nullptr;
  }
  // An exception becomes a null result here, so Connect can still answer with a failure; further
  // up it would only be logged.
  try {
    return (*factory)(*this, argument);
  } catch (base::StatusCode code) {
    logger_.Printf("Error on connect %s - %s", service.c_str(), base::StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    logger_.Printf("Error on connect %s - %s", service.c_str(), e.what());
  }
  return nullptr;
}

void UserSession::Reply(int32_t client_id, uint8_t type, int32_t value) {
  base::Pickle reply;
  if (!reply.WriteHeader(client_id, type) || !base::WriteParam(&reply, value)) {
    logger_.Printf("Cannot write the answer to the connect of endpoint %d", client_id);
    return;
  }
  try {
    channel_->SendOwned(std::move(reply));
  } catch (base::StatusCode code) {
    // The session has failed; its closing is reported on a later turn.
    logger_.Printf("Cannot answer the connect of endpoint %d - %s", client_id,
                   base::StatusTextA(code).c_str());
  }
}

}  // namespace server
