// The wire vocabulary of the "TimedData" service: the values of one item
// for one client connection. The server's handler
// (server/app/realtime/timed_data_session.h) and the client's item
// (client/link/timed_data.h) both speak it from here.
//
// To the server (routing id = the handler's id):
//   43  update   file time from: the history from then on (0: all of it;
//                kNever, the "Current" mark: none). Sent again whenever the
//                client's from-time moves, also on: the server keeps for
//                the client only what it still asks for
//   2   release  the handler is deleted
// To the client (routing id = its endpoint's id):
//   46  current  uint8 state; block (uint32 n, n bytes): with state 4 one
//                value record, the new current value
//   44  history  file time mark; int32 n; n value records in ascending time:
//                history back to the mark
//   45  late     int32 n; n value records: values older than the current
//                one that arrived later
//   7   closed   the item was deleted on the server
// A value record is 28 bytes (tvq_wire.h). A 46 with a value is written
// with StoreTimedDataCurrent and its block read with ReadTimedDataCurrent.
//
// Thread contract: plain values and pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/byte_order.h"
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

// Message 46 with a value: the header, the state, the block's length, the
// record.
inline constexpr uint32_t kTimedDataCurrentSize =
    base::Pickle::kHeaderSize + 1 + 4 + base::ParamTraits<TVQ>::kMinSize;

// Lays out message 46 with `value` for `routing_id` in the
// kTimedDataCurrentSize bytes at `bytes`, as a Pickle would write it: for a
// sender that lays out runs of messages in a buffer of its own.
inline void StoreTimedDataCurrent(uint8_t* bytes, int32_t routing_id, const TVQ& value) {
  base::StoreLE32(bytes, static_cast<uint32_t>(routing_id));
  bytes[4] = kTimedDataCurrent;
  bytes[5] = kTimedDataValueState;
  base::StoreLE32(bytes + 6, base::ParamTraits<TVQ>::kMinSize);
  base::ParamTraits<TVQ>::Store(bytes + 10, value);
}

// The record in the block of a 46 with state kTimedDataValueState. False,
// with *value unchanged, when the block is shorter than a record; bytes
// behind the record are ignored.
[[nodiscard]] inline bool ReadTimedDataCurrent(const base::Pickle& block, TVQ* value) {
  if (block.size() < base::ParamTraits<TVQ>::kMinSize) return false;
  *value = base::ParamTraits<TVQ>::Load(block.data());
  return true;
}

// 43: from (file time; 0 for the whole history, kNever for none).
using TimedDataUpdateParams = base::Tuple1<uint64_t>;
// 46: state, the block with the record.
using TimedDataCurrentParams = base::Tuple2<uint8_t, base::Pickle>;
// 44: the mark, the records.
using TimedDataHistoryParams = base::Tuple2<uint64_t, std::vector<TVQ>>;
// 45: the records.
using TimedDataLateParams = base::Tuple1<std::vector<TVQ>>;

}  // namespace model
