/*
 * Checks both translations against tables of cases: codes to names, and errno values to codes
 * together with what the second writes to the log.
 */
#include "common/base/net/net_error.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace base {
namespace {


TEST(NetErrorTest, NamesKnownCodesAndOnlyThose) {
  struct Case {
    NetError code;
    const char* name;
  };
  // Rows given as bare numbers pin the value that belongs to a name. A row given as a constant
  // would still pass if its value moved, since constant and name come from one list.
  const Case kCases[] = {
      // Codes of every range, the ends of the table among them.
      {net::OK, "OK"},
      {net::ERR_IO_PENDING, "IO_PENDING"},
      {-20, "BLOCKED_BY_CLIENT"},
      {net::ERR_CONNECTION_CLOSED, "CONNECTION_CLOSED"},
      {net::ERR_TIMED_OUT, "TIMED_OUT"},
      {-149, "SSL_BAD_PEER_PUBLIC_KEY"},
      {-152, "ORIGIN_BOUND_CERT_GENERATION_TYPE_MISMATCH"},
      {-212, "CERT_END"},
      {-310, "TOO_MANY_REDIRECTS"},
      {-406, "CACHE_RACE"},
      {-607, "FTP_BAD_COMMAND_SEQUENCE"},
      {-804, "DNS_CACHE_MISS"},
      {-900, "PIPELINE_EVICTION"},
      // Gaps between the ranges, past the ends, and positive numbers (byte
      // counts, not errors).
      {-153, "net::<unknown>"},
      {-303, "net::<unknown>"},
      {-901, "net::<unknown>"},
      {-1000, "net::<unknown>"},
      {INT32_MIN, "net::<unknown>"},
      {1, "net::<unknown>"},
      {INT32_MAX, "net::<unknown>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(NetErrorName(c.code), c.name);
  }
  // The text is static: the same pointer every time.
  EXPECT_EQ(NetErrorName(net::ERR_TIMED_OUT), NetErrorName(net::ERR_TIMED_OUT));
}

TEST(NetErrorTest, MapsSystemErrors) {
  struct Case {
    int error;
    NetError mapped;
  };
  // EIO must reach ERR_FAILED by its own case: falling to the default would give the same code but
  // fail the check for an empty log below.
  const Case kCases[] = {
      {0, net::OK},
      {ECONNRESET, net::ERR_CONNECTION_RESET},
      {EAGAIN, net::ERR_IO_PENDING},
      {EINPROGRESS, net::ERR_IO_PENDING},
      {ECONNREFUSED, net::ERR_CONNECTION_REFUSED},
      {EADDRINUSE, net::ERR_ADDRESS_IN_USE},
      {EADDRNOTAVAIL, net::ERR_ADDRESS_INVALID},
      {ENETUNREACH, net::ERR_ADDRESS_UNREACHABLE},
      {ETIMEDOUT, net::ERR_TIMED_OUT},
      {ENOTCONN, net::ERR_SOCKET_NOT_CONNECTED},
      {EPIPE, net::ERR_CONNECTION_CLOSED},
      {ENOENT, net::ERR_FILE_NOT_FOUND},
      {EACCES, net::ERR_ACCESS_DENIED},
      {EMFILE, net::ERR_INSUFFICIENT_RESOURCES},
      {EIO, net::ERR_FAILED},
  };
  // Made before the first mapping, so that a line logged by any row is caught.
  test_support::MainLogRecorder log;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(MapSystemError(c.error), c.mapped);
  }
  EXPECT_TRUE(log.lines().empty());
  // 1234 is no errno value, so it takes the default path.
  EXPECT_EQ(MapSystemError(1234), net::ERR_FAILED);
  // Compares the whole log: exactly one line, and none from the rows before.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Unknown error 1234 mapped to net::ERR_FAILED"});
}

}  // namespace
}  // namespace base
