// The client's source of events: the feed behind the client's EventManager,
// over the server's "EventSource" service.
//
// Messages to the server (routing id = the service's handler):
//   52  send the open events (none)
//   53  acknowledge: vector<int32> event ids; int32 user id
// From the server: 51  one event record (event_feed.h), for every open event
// after a 52 and for every event as it comes.
//
// The feed is started by its reader (EventFeed::Start) and started again
// after every reconnection: the reader resets what it knew (events raised
// or acknowledged during the break are then not missed, and no
// acknowledgement queued before the break goes to the new server), and the
// server lists its open events anew. Acknowledgements made while the
// service is not connected are not sent.
//
// Thread contract: the connection's thread. The connection outlives the
// source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "client/link/service_channel.h"
#include "common/base/ipc/route_map.h"
#include "common/base/sequence_checker.h"
#include "common/model/event_feed.h"
#include "common/model/event_source_wire.h"

namespace client {

class ClientConnection;

class EventSource : public model::EventFeed, private base::IpcListener {
 public:
  // `arguments` names the server's event source (empty: its event manager).
  // The channel connects at once when the connection is up.
  EventSource(ClientConnection* connection, std::string arguments);
  ~EventSource() override;

  // model::EventFeed: 53 when connected, nothing otherwise.
  void Acknowledge(std::span<const int32_t> ids, int32_t user_id) override;

  bool IsConnected() const { return channel_.IsConnected(); }
  bool started() const { return started_; }

 protected:
  // 52 when connected; otherwise it goes out once the channel connects.
  void DoStart() override;

 private:
  // base::IpcListener.
  bool OnMessageReceived(const base::Pickle& message) override;
  void OnConnected() override;

  // Set by the first start: every connection from then on starts the feed.
  bool started_ = false;
  ServiceChannel channel_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
