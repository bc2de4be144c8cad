// The wire vocabulary of the "History" service: reads of stored events. The
// server's handler (server/app/events/event_session_handlers.h) and the
// client's proxy (client/link/history_proxy.h) both speak it from here.
//
// To the server (routing id = the handler's id):
//   36  read events: int32 request; file time from; file time to (0: no
//       upper bound); int32 filter (1 acknowledged, 2 awaiting
//       acknowledgement)
//   2   release
// To the client (routing id = its endpoint's id):
//   39  int32 request; int32 n; n event records (event_feed.h)
//   4   int32 request; int32 result: the read was refused
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/model/event_feed.h"

namespace model {

enum HistoryMessage : uint8_t {
  kHistoryReadRefused = 4,
  kHistoryReadEvents = 36,
  kHistoryEventsRead = 39,
};

// 36: request id, from, to (file times), filter.
using HistoryReadEventsParams = base::Tuple4<uint32_t, uint64_t, uint64_t, uint32_t>;
// 39: request id, the records.
using HistoryEventsReadParams = base::Tuple2<int32_t, std::vector<EventRecord>>;
// 4: request id, result.
using HistoryRefusedParams = base::Tuple2<int32_t, int32_t>;

}  // namespace model
