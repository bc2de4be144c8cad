// Turns the connection's changes into local events for the operator: the
// login after a loss, the loss itself (with the network error's name, or
// the server's own closing), and the session's breaks and restorations.
// It follows the connection from construction to destruction; the page
// container owns one for its whole life.
//
// Thread contract: the connection's (user-interface) thread; the
// connection outlives the notifier.
#pragma once

#include <cstdint>

#include "client/link/client_connection.h"

namespace app {

class ConnectionNotifier : public client::ConnectionObserver {
 public:
  explicit ConnectionNotifier(client::ClientConnection* connection);
  ~ConnectionNotifier() override;
  ConnectionNotifier(const ConnectionNotifier&) = delete;
  ConnectionNotifier& operator=(const ConnectionNotifier&) = delete;

  void OnConnected() override;
  void OnDisconnected(int32_t error) override;
  void OnSessionState(int32_t error) override;

 private:
  client::ClientConnection* const connection_;
};

}  // namespace app
