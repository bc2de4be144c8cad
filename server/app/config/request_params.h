// The parameters of the request messages that service handlers and the
// event server read, and how an unreadable one is reported.
//
// ReadRequest<Params>(message, handler) reads the message's parameters in
// order, bounds-checked, and calls handler(params...) when all of them could
// be read. When one runs past the end of the message, the handler is not
// called: one error line "routing_id=<id>, type=<type> [<description>]" (the
// values read so far) goes to the main logger, the message is dropped, and
// the caller keeps its connection. Passwords never appear in that line.
//
// Thread contract: pure reading; the field values read point into the
// message and are valid only while it is.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/observer.h"
#include "common/base/ipc/pickle.h"

namespace server {

// Field values on the wire: uint8 count, then per value uint8 field index,
// uint8 length and the bytes. Logged as "vector<FieldValue>(<count>)".
struct RequestFieldValues {
  std::vector<base::FieldValue> values;
};

// A password: a string on the wire, an empty place in a log line.
struct RequestPassword {
  std::string text;
};

// Configuration 5: table kind.
using SubscribeTableParams = base::Tuple1<uint8_t>;
// Configuration 9: request id, table kind, values.
using InsertRowParams = base::Tuple3<uint32_t, uint8_t, RequestFieldValues>;
// Configuration 10: request id, {table kind, row id}, values.
using UpdateRowParams = base::Tuple3<uint32_t, std::pair<uint8_t, uint32_t>, RequestFieldValues>;
// Configuration 11: request id, {table kind, row id}, list-dependents flag.
using DeleteRowParams = base::Tuple3<uint32_t, std::pair<uint8_t, uint32_t>, bool>;
// Configuration 28: request id, user id, old password, new password.
using SetPasswordParams = base::Tuple4<uint32_t, uint32_t, RequestPassword, RequestPassword>;
// EventSource 53: event ids, user id.
using AcknowledgeEventsParams = base::Tuple2<std::vector<int32_t>, uint32_t>;
// History 36: request id, from, to (file times), filter.
using ReadEventsParams = base::Tuple4<uint32_t, uint64_t, uint64_t, uint32_t>;
// TimedData 43: from (file time; 0 for the whole history).
using TimedDataUpdateParams = base::Tuple1<uint64_t>;
// MetrixData 3: request id.
using MetrixCancelParams = base::Tuple1<uint32_t>;
// MetrixData 21: request id, {kind, row id}.
using MetrixUnlockParams = base::Tuple2<uint32_t, std::pair<uint8_t, uint32_t>>;
// MetrixData 27: request id, text, request code ("%d"), data ("Pickle(n)").
using MetrixDeviceRequestParams = base::Tuple4<uint32_t, std::string, int32_t, base::Pickle>;
// MetrixData 32: request id, {kind, row id}, value, flags.
using MetrixControlParams =
    base::Tuple4<uint32_t, std::pair<uint8_t, uint32_t>, double, uint32_t>;
// MetrixData 35: request id, text.
using MetrixParamsParams = base::Tuple2<uint32_t, std::string>;

namespace request_internal {
template <class Params>
struct Reader;
template <class... Args>
struct Reader<std::tuple<Args...>> {
  template <class Handler>
  static bool Run(const base::Pickle& message, Handler&& handler) {
    return base::HandleTypedMessage<Args...>(message, std::forward<Handler>(handler));
  }
};
}  // namespace request_internal

// True when the handler was called.
template <class Params, class Handler>
bool ReadRequest(const base::Pickle& message, Handler&& handler) {
  return request_internal::Reader<Params>::Run(message, std::forward<Handler>(handler));
}

}  // namespace server

namespace base {

template <>
struct ParamTraits<server::RequestFieldValues> {
  static constexpr uint32_t kMinSize = 1;
  // False, with nothing appended, for more than 255 values or a value longer
  // than 255 bytes.
  [[nodiscard]] static bool Write(Pickle* pickle, const server::RequestFieldValues& value);
  [[nodiscard]] static bool Read(PickleReader* reader, server::RequestFieldValues* value);
  static void Log(const server::RequestFieldValues& value, std::string* out);
};

template <>
struct ParamTraits<server::RequestPassword> {
  static constexpr uint32_t kMinSize = 2;
  [[nodiscard]] static bool Write(Pickle* pickle, const server::RequestPassword& value) {
    return ParamTraits<std::string>::Write(pickle, value.text);
  }
  [[nodiscard]] static bool Read(PickleReader* reader, server::RequestPassword* value) {
    return reader->ReadString(&value->text);
  }
  static void Log(const server::RequestPassword&, std::string*) {}
};

}  // namespace base
