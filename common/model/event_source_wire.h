// The wire vocabulary of the "EventSource" service: the events of a feed as
// they come, and their acknowledgements. The server's handler
// (server/app/events/event_session_handlers.h) and the client's source
// (client/link/event_source.h) both speak it from here.
//
// To the server (routing id = the handler's id):
//   52  send the open events (no parameters)
//   53  acknowledge: vector<int32> event ids; int32 user id
//   2   release
// To the client (routing id = its endpoint's id):
//   51  one event record (event_feed.h)
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/model/event_feed.h"

namespace model {

enum EventSourceMessage : uint8_t {
  kEventRecordMessage = 51,
  kEventSendOpen = 52,
  kEventAcknowledge = 53,
};

// 53: event ids, user id.
using EventAcknowledgeParams = base::Tuple2<std::vector<int32_t>, uint32_t>;
// 51: the record.
using EventRecordParams = base::Tuple1<EventRecord>;

}  // namespace model
