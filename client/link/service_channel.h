// A service channel ties one client end (the endpoint: a proxy of a
// service) to one per-connection handler on the server. It registers a
// route on the connection for the endpoint and, whenever the connection is
// up, asks the server for the handler: the connect request (routing id -1,
// type 55) carries the channel's local routing id, the service name and its
// argument; the answer (type 8, on the local id) gives the handler's routing
// id, where the endpoint's messages go from then on.
//
// Every message on the local id is first offered to the endpoint; the
// channel reads only what the endpoint leaves (the type-8 answer). A
// refusal (type 56) is the endpoint's to handle: otherwise the channel
// stays connecting. When the connection goes down the channel goes idle and
// tells the endpoint; when it comes back the channel asks again with the
// same local id. Destroying the channel releases the handler (type 2) when
// it has one and unregisters the route.
//
// Thread contract: the connection's thread only. Neither the endpoint nor
// the connection is owned; the connection must outlive the channel. The
// endpoint may destroy the channel (itself) inside its notifications.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/ipc/pickle.h"
#include "common/base/ipc/route_map.h"
#include "common/base/sequence_checker.h"

namespace client {

class ClientConnection;

class ServiceChannel {
 public:
  enum State { kIdle = 0, kConnecting = 1, kConnected = 2 };

  // Registers the route; connects at once when the connection is up.
  ServiceChannel(base::IpcListener* endpoint, std::string service, std::string arguments,
                 ClientConnection* connection);
  // Sends the release (type 2) when the handler is known and unregisters
  // the route; never throws.
  virtual ~ServiceChannel();
  ServiceChannel(const ServiceChannel&) = delete;
  ServiceChannel& operator=(const ServiceChannel&) = delete;

  State state() const { return state_; }
  bool IsConnected() const { return state_ == kConnected; }
  // Hands a message the endpoint built (its routing id remote_id()) to the
  // connection, whatever the state; a message sent before the channel is
  // connected goes nowhere useful, so endpoints check IsConnected first.
  void Send(const base::Pickle& message);
  int32_t local_id() const { return route_.local_id(); }
  // The server handler's routing id; -1 until connected.
  int32_t remote_id() const { return route_.remote_id(); }
  ClientConnection* connection() const { return connection_; }
  const std::string& service() const { return service_; }
  const std::string& arguments() const { return arguments_; }

 private:
  // What the connection's route map holds for this channel.
  class RouteSide : public base::IpcListener {
   public:
    explicit RouteSide(ServiceChannel* channel) : channel_(channel) {}
    bool OnMessageReceived(const base::Pickle& message) override;
    void OnConnected() override;
    void OnDisconnected() override;

   private:
    ServiceChannel* channel_;
  };

  // Sends the connect request.
  void Connect();
  void OnChannelConnected(int32_t remote_id);

  base::IpcListener* endpoint_;
  std::string service_;
  std::string arguments_;
  ClientConnection* connection_;
  State state_ = kIdle;
  RouteSide route_side_{this};
  // Goes before route_side_: releases the handler and removes the route.
  base::RouteHandle route_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
