#include "common/base/ipc/stub.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/session_test_support.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace base {
namespace {

Pickle Header(int32_t routing_id, uint8_t type) {
  Pickle message;
  EXPECT_TRUE(message.WriteHeader(routing_id, type));
  return message;
}

// A stub that counts what it is given and may take another stub with it.
class ProbeStub : public Stub {
 public:
  ~ProbeStub() override {
    if (also_delete != nullptr) host()->Delete(also_delete);
  }
  void Start() override { ++starts; }
  bool OnMessageReceived(const Pickle& message) override {
    ++messages;
    return Stub::OnMessageReceived(message);
  }
  int starts = 0;
  int messages = 0;
  Stub* also_delete = nullptr;
};

// A user session's routing as it wires stubs: registered, owned by the host,
// told the client's routing id.
class StubTest : public ::testing::Test {
 protected:
  ProbeStub* Connect(int32_t client_id) {
    auto stub = std::make_unique<ProbeStub>();
    ProbeStub* raw = stub.get();
    raw->set_connection(&connection_);
    raw->set_route_map(&routes_);
    raw->set_local_id(routes_.Add(raw));
    host_->Add(std::move(stub));
    raw->set_remote_id(client_id);
    raw->Start();
    return raw;
  }
  // What a user session does with a message that is not for the control
  // channel.
  bool Route(const Pickle& message) {
    IpcListener* listener = routes_.Find(message.routing_id());
    return listener != nullptr && listener->OnMessageReceived(message);
  }

  test_support::LogRecorder log_;
  test::RecordingConnection connection_;
  RouteMap routes_;
  std::unique_ptr<StubHost> host_ =
      std::make_unique<StubHost>("StubHost", &connection_, &routes_, &log_);
};

TEST_F(StubTest, AReleaseFromThePeerDeletesTheStubWhichAnswersInKind) {
  ProbeStub* stub = Connect(5);
  EXPECT_EQ(stub->local_id(), 0);
  EXPECT_EQ(stub->starts, 1);
  EXPECT_EQ(stub->host(), host_.get());
  // Another type is not the default handler's business.
  EXPECT_FALSE(Route(Header(0, 3)));
  EXPECT_EQ(stub->messages, 1);
  EXPECT_EQ(host_->size(), 1u);

  EXPECT_FALSE(Route(Header(0, kReleaseMessageType)));
  EXPECT_EQ(host_->size(), 0u);
  EXPECT_TRUE(routes_.empty());
  EXPECT_EQ(connection_.sent, std::vector<std::string>{"05 00 00 00 02"});
  // A message for the id just released is not handled.
  EXPECT_FALSE(Route(Header(0, 3)));
  EXPECT_EQ(connection_.sent.size(), 1u);
}

TEST_F(StubTest, DestroyingTheHostReleasesEveryStubOnce) {
  Connect(10);
  ProbeStub* second = Connect(11);
  ProbeStub* third = Connect(12);
  // A stub that takes another one with it as it goes.
  second->also_delete = third;
  EXPECT_EQ(routes_.size(), 3u);
  host_->PrefixedLogger::Write("three stubs");
  host_.reset();
  EXPECT_TRUE(routes_.empty());
  std::vector<std::string> sent = connection_.sent;
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent,
            (std::vector<std::string>{"0A 00 00 00 02", "0B 00 00 00 02", "0C 00 00 00 02"}));
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"[StubHost] three stubs"});
}

TEST_F(StubTest, AStubDeletedDirectlyLeavesItsHost) {
  ProbeStub* stub = Connect(3);
  delete stub;
  EXPECT_EQ(host_->size(), 0u);
  EXPECT_EQ(connection_.sent, std::vector<std::string>{"03 00 00 00 02"});
}

}  // namespace
}  // namespace base
