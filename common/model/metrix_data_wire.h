// The wire vocabulary of the "MetrixData" service: requests that act on the
// field and on tags, each with a request id of the client's choosing and
// answered with 4 when it ends. The server's handler (server/app/realtime/
// metrix_data_session.h) and the client's proxy (client/link/
// metrix_data_proxy.h) both speak it from here.
//
// To the server (routing id = the handler's id):
//   3   cancel   int32 request: withdraws that request, without an answer
//   21  unlock   int32 request; uint8 kind; int32 row id
//   27  device   int32 request; string text; int32 request code; block
//                (uint32 n, n bytes): a raw device request
//   32  control  int32 request; uint8 kind; int32 row id; double value;
//                int32 flags (kControlSelect, kControlManual,
//                kControlLockFirst): a control command or a manual value
//   35  params   int32 request; string text: "word key=value ..."
//   2   release
// To the client (routing id = its endpoint's id):
//   4   done     int32 request; int32 result (0 success, 1 S_FALSE,
//                negative a failure)
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/base/ipc/pickle.h"

namespace model {

enum MetrixDataMessage : uint8_t {
  kMetrixCancel = 3,
  kMetrixDone = 4,
  kMetrixUnlock = 21,
  kMetrixDeviceRequest = 27,
  kMetrixControl = 32,
  kMetrixParams = 35,
};

// Flags of a control request (32).
inline constexpr uint32_t kControlSelect = 0x1;
inline constexpr uint32_t kControlManual = 0x2;
// With kControlManual: lock the tag first.
inline constexpr uint32_t kControlLockFirst = 0x4;

// 3: request id.
using MetrixCancelParams = base::Tuple1<uint32_t>;
// 21: request id, {kind, row id}.
using MetrixUnlockParams = base::Tuple2<uint32_t, std::pair<uint8_t, uint32_t>>;
// 27: request id, text, request code ("%d"), data ("Pickle(n)").
using MetrixDeviceRequestParams = base::Tuple4<uint32_t, std::string, int32_t, base::Pickle>;
// 32: request id, {kind, row id}, value, flags.
using MetrixControlParams = base::Tuple4<uint32_t, std::pair<uint8_t, uint32_t>, double, uint32_t>;
// 35: request id, text.
using MetrixParamsParams = base::Tuple2<uint32_t, std::string>;
// 4: request id, result.
using MetrixDoneParams = base::Tuple2<int32_t, int32_t>;

}  // namespace model
