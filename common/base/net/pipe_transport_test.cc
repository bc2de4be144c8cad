/*
 * Runs both ends of a pipe on one thread and one loop, each made from an address string as a
 * program would make it. Opening and writing act at once, but the creating end takes its client
 * and hears of data only while the loop turns, so the tests turn it by hand until a recorder has
 * heard the expected event. Each test starts with a data folder that has no pipe folder in it yet.
 */
#include "common/base/net/pipe_transport.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/comm_test_support.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/transport_address.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace base {
namespace {

using test::RecordingListener;
using test_support::RunTurns;
using test_support::RunUntil;

// A loop and a fresh data folder, so that the pipe folder is the test's own.
class PipeTransportTest : public ::testing::Test {
 protected:
  // The pipe keeps only a pointer to the recorder, so each test declares the recorder first;
  // locals go in reverse order and the pipe is destroyed before it.
  std::unique_ptr<Transport> Make(const char* address, RecordingListener* events) {
    std::unique_ptr<Transport> pipe = TransportAddress::Parse(address).CreateTransport();
    EXPECT_NE(pipe, nullptr);
    if (pipe) pipe->set_listener(events);
    return pipe;
  }

  // Order matters: the variable takes its value from the folder's path, and all three members
  // outlive the pipes, which are locals of the test bodies.
  test_support::ScopedTempDir data_{"pipe"};
  test_support::ScopedEnv env_{"SCADA_DATA_DIR", data_.path().c_str()};
  MessagePumpLoop loop_;
};

TEST_F(PipeTransportTest, CreatingEndIsOpenAtOnceAndWaitsForItsClient) {
  RecordingListener server_events;
  auto server = Make("PIPE;Name=link;Passive", &server_events);
  EXPECT_EQ(server->GetName(), "PIPE " + data_.path() + "/pipes/link");
  EXPECT_EQ(server->Open(), net::OK);
  EXPECT_EQ(server_events.events, std::vector<std::string>{"opened"});
  EXPECT_TRUE(server->is_open());
  struct stat folder;
  ASSERT_EQ(stat((data_.path() + "/pipes").c_str(), &folder), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  uint8_t buffer[16];
  const uint8_t hello[] = {'h', 'i'};
  EXPECT_EQ(server->Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(server->Write(hello, 2), net::ERR_FAILED);

  RecordingListener client_events;
  auto client = Make("PIPE;Name=link", &client_events);
  // Succeeds although the server has not accepted yet: the system queues the connection, and the
  // bytes written below wait in it until the loop runs.
  ASSERT_EQ(client->Open(), net::OK);
  EXPECT_EQ(client_events.events, std::vector<std::string>{"opened"});
  EXPECT_EQ(client->Read(buffer, sizeof buffer), 0);  // nothing waits: no waiting either
  EXPECT_EQ(client->Write(hello, 2), 2);
  std::vector<uint8_t> got;
  server_events.on_readable = [&] {
    int n = server->Read(buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  };
  // These turns let the server accept the client, stop listening and then read both bytes.
  ASSERT_TRUE(RunUntil(loop_, [&] { return got.size() == 2; }));
  EXPECT_EQ(got, std::vector<uint8_t>(hello, hello + 2));

  // Joined: the name is gone, so a second client finds no pipe.
  RecordingListener third_events;
  auto third = Make("PIPE;Name=link", &third_events);
  EXPECT_EQ(third->Open(), net::ERR_FAILED);
  EXPECT_TRUE(third_events.events.empty());
}

TEST_F(PipeTransportTest, PeerThatGoesAwayIsReportedClosed) {
  struct Case {
    const char* what;
    bool server_leaves;
  };
  const Case kCases[] = {{"the client leaves", false}, {"the creating end leaves", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RecordingListener server_events;
    // Both cases use the name "p"; the second can, because the first gave the name up when its
    // client joined.
    auto server = std::make_unique<StreamTransportAdapter>(
        Make("PIPE;Name=p;Passive", &server_events), std::make_unique<PacketFramer>());
    // Listening to the adapter instead of the bare pipe gives whole packets as events.
    server->set_listener(&server_events);
    ASSERT_EQ(server->Open(), net::OK);
    RecordingListener client_events;
    auto client = std::make_unique<StreamTransportAdapter>(Make("PIPE;Name=p", &client_events),
                                                           std::make_unique<PacketFramer>());
    client->set_listener(&client_events);
    ASSERT_EQ(client->Open(), net::OK);
    // A two-byte length, low byte first, and then the payload: 1, 0 announces one byte, 'x', which
    // is recorded as 78.
    const uint8_t packet[] = {1, 0, 'x'};
    ASSERT_EQ(client->Write(packet, 3), 3);
    // Proves that the server has taken its client before either end leaves.
    ASSERT_TRUE(RunUntil(loop_, [&] { return server_events.Heard("data 01 00 78"); }));

    RecordingListener& stays = c.server_leaves ? client_events : server_events;
    (c.server_leaves ? server : client).reset();
    ASSERT_TRUE(RunUntil(loop_, [&] { return stays.Heard("closed OK"); }));
    EXPECT_FALSE((c.server_leaves ? client : server)->is_open());
    // Further turns must not bring a different event after the close.
    RunTurns(loop_, 10);
    EXPECT_EQ(stays.events.back(), "closed OK");
  }
}

TEST_F(PipeTransportTest, RefusesFoldersThatAreNotPrivateAndMissingPipes) {
  RecordingListener events;
  auto client = Make("PIPE;Name=none", &events);
  EXPECT_EQ(client->Open(), net::ERR_FAILED);  // no folder, no pipe

  ASSERT_EQ(mkdir((data_.path() + "/pipes").c_str(), 0755), 0);
  auto server = Make("PIPE;Name=open;Passive", &events);
  // The creating end does not tighten a folder that already exists with a wider mode; it refuses
  // it.
  EXPECT_EQ(server->Open(), net::ERR_FAILED);
  EXPECT_EQ(client->Open(), net::ERR_FAILED);
  EXPECT_TRUE(events.events.empty());

  // Only the mode changes, so the success that follows shows that the mode was the reason for the
  // refusal. The same object can be opened again after a failure.
  ASSERT_EQ(chmod((data_.path() + "/pipes").c_str(), 0700), 0);
  EXPECT_EQ(server->Open(), net::OK);
  // A second creator of a live pipe is refused; after Close the name is free.
  auto rival = Make("PIPE;Name=open;Passive", &events);
  EXPECT_EQ(rival->Open(), net::ERR_FAILED);
  server->Close();
  EXPECT_EQ(rival->Open(), net::OK);
}

TEST_F(PipeTransportTest, NoReadinessAfterClose) {
  RecordingListener server_events;
  auto server = Make("PIPE;Name=q;Passive", &server_events);
  ASSERT_EQ(server->Open(), net::OK);
  RecordingListener client_events;
  auto client = Make("PIPE;Name=q", &client_events);
  ASSERT_EQ(client->Open(), net::OK);
  const uint8_t byte = 7;
  ASSERT_EQ(client->Write(&byte, 1), 1);
  // The byte is heard of but not read, so the server's descriptor still has data waiting when
  // Close comes.
  ASSERT_TRUE(RunUntil(loop_, [&] { return server_events.Heard("readable"); }));
  server->Close();
  // Counted after Close, so that any event from here on shows up as a difference.
  size_t heard = server_events.events.size();
  client->Write(&byte, 1);  // the pipe is broken now: the write may fail
  RunTurns(loop_, 10);
  EXPECT_EQ(server_events.events.size(), heard);
  uint8_t buffer[4];
  // An open end without a client would give 0 here; a closed one gives an error.
  EXPECT_EQ(server->Read(buffer, sizeof buffer), net::ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace base
