/*
 * Checks the address parser and the life of an AF_UNIX socket file with real sockets in a
 * temporary folder. The listener test is one sequence in which each step relies on the file the
 * step before left: live, abandoned, taken over, removed. No connection is ever accepted; the
 * kernel completes a connect as soon as it is queued at the listener.
 */
#include "platform/socket_ops.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "platform/descriptor_io.h"
#include "testing/test_support.h"

namespace platform {
namespace {

TEST(SocketOpsTest, OnlyDottedAddressesParse) {
  struct Case {
    const char* text;
    bool parsed;
    uint32_t address;
  };
  const Case kCases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"10.1.2.3", true, 0x0A010203},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"256.1.1.1", false, 0},
      {"10.1", false, 0},
      {"localhost", false, 0},
      {"", false, 0},
      {"1.2.3.4 ", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0;
    EXPECT_EQ(ParseIPv4(c.text, &address), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(address, c.address);
    }
  }
}

TEST(SocketOpsTest, UnixListenerReplacesOnlyAStaleSocketFile) {
  test_support::ScopedTempDir temp("unix");
  const std::string path = temp.path() + "/p";
  int first;
  FileId first_id;
  ASSERT_EQ(ListenUnix(path, &first, &first_id), 0);
  int rival;
  FileId rival_id;
  EXPECT_EQ(ListenUnix(path, &rival, &rival_id), EADDRINUSE);

  int client;
  ASSERT_EQ(ConnectUnix(path, &client), 0);
  CloseDescriptor(client);
  // The listener dies without removing its file: the next one takes over.
  CloseDescriptor(first);
  // Closing a listener leaves its name in the folder, which is what makes the file stale.
  ASSERT_EQ(access(path.c_str(), F_OK), 0);
  int second;
  FileId second_id;
  ASSERT_EQ(ListenUnix(path, &second, &second_id), 0);
  // Another file's identity does not match: the file stays.
  RemoveUnixSocketFile(path, FileId{second_id.device, second_id.inode + 1});
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  RemoveUnixSocketFile(path, second_id);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  CloseDescriptor(second);

  // ENOENT and not ECONNREFUSED: the file itself is gone.
  EXPECT_EQ(ConnectUnix(path, &client), ENOENT);
  EXPECT_EQ(ListenUnix(temp.path() + "/" + std::string(200, 'x'), &rival, &rival_id),
            ENAMETOOLONG);
}

}  // namespace
}  // namespace platform
