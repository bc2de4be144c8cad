// Network errors: the error currency of the communication stack. A NetError
// is 0 for success and negative for a failure; where a function moves bytes,
// a non-negative result is the byte count instead. Both programs carry the
// same table, so the names in their logs agree for the codes that travel in
// session packets.
//
// Thread contract: NetErrorName is pure; MapSystemError may be called from any
// thread (its one side effect is a line in the main logger).
#pragma once

#include <cstdint>

namespace base {

using NetError = int32_t;

namespace net {

inline constexpr NetError OK = 0;
#define NET_ERROR(label, value) inline constexpr NetError ERR_##label = value;
#include "common/base/net/net_error_list.h"
#undef NET_ERROR

}  // namespace net

// The code's name as printed in logs ("OK", "CONNECTION_REFUSED"), or
// "net::<unknown>" for a code outside the table. The text is static.
const char* NetErrorName(NetError error);

// The NetError for an errno value. Values without an equivalent give
// ERR_FAILED, after the line "Unknown error <n> mapped to net::ERR_FAILED" in
// the main logger; EAGAIN gives ERR_IO_PENDING (callers that treat a blocked
// call as 0 bytes moved check for it first).
NetError MapSystemError(int error);

}  // namespace base
