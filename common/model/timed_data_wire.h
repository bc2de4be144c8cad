// The wire vocabulary of the "TimedData" service: the values of one item
// for one client connection. The server's handler
// (server/app/realtime/timed_data_session.h) and the client's item
// (client/link/timed_data.h) both speak it from here.
//
// To the server (routing id = the handler's id):
//   43  update   file time from: the history from then on (0: all of it)
//   2   release  the handler is deleted
// To the client (routing id = its endpoint's id):
//   46  current  uint8 state; block (uint32 n, n bytes): with state 4 one
//                value record, the new current value
//   44  history  file time mark; int32 n; n value records in ascending time:
//                history back to the mark
//   45  late     int32 n; n value records: values older than the current
//                one that arrived later
//   7   closed   the item was deleted on the server
// A value record is 28 bytes (tvq_wire.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"

namespace model {

enum TimedDataMessage : uint8_t {
  kTimedDataClosed = 7,
  kTimedDataUpdate = 43,
  kTimedDataHistory = 44,
  kTimedDataLate = 45,
  kTimedDataCurrent = 46,
};

// The state of a 46 that carries a value record.
inline constexpr uint8_t kTimedDataValueState = 4;

// 43: from (file time; 0 for the whole history).
using TimedDataUpdateParams = base::Tuple1<uint64_t>;
// 46: state, the block with the record.
using TimedDataCurrentParams = base::Tuple2<uint8_t, base::Pickle>;
// 44: the mark, the records.
using TimedDataHistoryParams = base::Tuple2<uint64_t, std::vector<TVQ>>;
// 45: the records.
using TimedDataLateParams = base::Tuple1<std::vector<TVQ>>;

}  // namespace model
