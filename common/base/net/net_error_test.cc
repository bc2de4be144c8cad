#include "common/base/net/net_error.h"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "testing/comm_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {


TEST(NetErrorTest, NamesTheTableAndNothingElse) {
  struct Case {
    NetError code;
    const char* name;
  };
  const Case kCases[] = {
      {0, "OK"},
      {-1, "IO_PENDING"},
      {-20, "BLOCKED_BY_CLIENT"},
      {-100, "CONNECTION_CLOSED"},
      {-149, "SSL_BAD_PEER_PUBLIC_KEY"},
      {-152, "ORIGIN_BOUND_CERT_GENERATION_TYPE_MISMATCH"},
      {-212, "CERT_END"},
      {-310, "TOO_MANY_REDIRECTS"},
      {-406, "CACHE_RACE"},
      {-607, "FTP_BAD_COMMAND_SEQUENCE"},
      {-804, "DNS_CACHE_MISS"},
      {-900, "PIPELINE_EVICTION"},
      {-153, "net::<unknown>"},
      {-303, "net::<unknown>"},
      {1, "net::<unknown>"},
      {-1000, "net::<unknown>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(NetErrorName(c.code), c.name);
  }
  std::set<std::string> names;
  for (NetError code = 0; code >= -1000; --code)
    if (std::string(NetErrorName(code)) != "net::<unknown>") names.insert(NetErrorName(code));
  EXPECT_EQ(names.size(), 161u);
}

TEST(NetErrorTest, MapsSystemErrors) {
  struct Case {
    int error;
    NetError mapped;
  };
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
  test::MainLogRecorder log;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(MapSystemError(c.error), c.mapped);
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(MapSystemError(1234), net::ERR_FAILED);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Unknown error 1234 mapped to net::ERR_FAILED"});
}

}  // namespace
}  // namespace base
