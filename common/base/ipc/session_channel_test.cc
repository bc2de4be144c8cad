#include "common/base/ipc/session_channel.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/comm_test_support.h"
#include "testing/session_test_support.h"
#include "common/base/status.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::PacketWire;

// The user session's side: writes down what the channel tells it.
class Delegate : public IpcListener {
 public:
  bool OnMessageReceived(const Pickle& message) override {
    messages.push_back(StringPrintf("%d/%u/%u", message.routing_id(), message.type(),
                                    message.size()));
    views.push_back(message.is_view());
    return true;
  }
  void OnDisconnected() override {
    ++disconnects;
    if (on_disconnected) on_disconnected();
  }
  std::vector<std::string> messages;
  std::vector<bool> views;
  int disconnects = 0;
  std::function<void()> on_disconnected;
};

// A logged-in session on the server side of a packet wire, given to a
// channel.
class SessionChannelTest : public ::testing::Test {
 protected:
  SessionChannelTest() {
    auto passive = std::make_unique<test::FakePassive>();
    wire_.passive = passive.get();
    listening_.SetTransport(std::move(passive));
    listening_.Open();
    client_.SetTransport(std::make_unique<test::PacketPipe>(&wire_, PacketWire::kClient, false));
    client_.set_listener(&client_events_);
    client_.Open();
    wire_.Pump();
    channel_ = std::make_unique<SessionChannel>(std::move(login_.sessions.at(0)));
    channel_->set_delegate(&delegate_);
  }

  test::ScopedFakeTicks clock_;
  MessagePumpLoop loop_;
  test::RecordingListener client_events_;
  Delegate delegate_;
  PacketWire wire_;
  test::FakeLoginHandler login_;
  ListeningSession listening_{&login_};
  Session client_;
  std::unique_ptr<SessionChannel> channel_;
};

TEST_F(SessionChannelTest, CarriesMessagesBothWays) {
  EXPECT_TRUE(channel_->IsOpen());
  EXPECT_TRUE(channel_->IsConnected());
  EXPECT_EQ(channel_->GetName(), "Session");
  Pickle message;
  ASSERT_TRUE(message.WriteHeader(7, 46));
  ASSERT_TRUE(WriteParam(&message, int32_t{5}));
  EXPECT_EQ(channel_->Send(message), 0);
  wire_.Pump();
  EXPECT_EQ(client_events_.events.back(), "data 07 00 00 00 2E 05 00 00 00");
  // A message given up goes out the same.
  Pickle given;
  ASSERT_TRUE(given.Append(message.data(), message.size()));
  EXPECT_EQ(channel_->SendOwned(std::move(given)), 0);
  wire_.Pump();
  EXPECT_EQ(client_events_.events.back(), "data 07 00 00 00 2E 05 00 00 00");

  client_.Send(message.data(), message.size());
  Pickle control;
  ASSERT_TRUE(control.WriteHeader(-1, 0x37));
  client_.Send(control.data(), control.size());
  wire_.Pump();
  EXPECT_EQ(delegate_.messages, (std::vector<std::string>{"7/46/9", "-1/55/5"}));
  EXPECT_EQ(delegate_.views, (std::vector<bool>{true, true}));
}

TEST_F(SessionChannelTest, AFailedSessionDisconnectsAndRefusesToSend) {
  // The client goes away for good with a close request; the delegate ends
  // the user session, channel and all, inside the notification.
  delegate_.on_disconnected = [this] { channel_.reset(); };
  client_.SetTransport(std::make_unique<test::PacketPipe>(&wire_, PacketWire::kClient, false));
  wire_.Pump();
  EXPECT_EQ(delegate_.disconnects, 1);
  EXPECT_EQ(channel_, nullptr);
  EXPECT_EQ(listening_.child_count(), 0u);
}

TEST_F(SessionChannelTest, SendOnAClosedSessionThrowsAndReleaseGivesTheSessionBack) {
  channel_->session()->Close();
  EXPECT_FALSE(channel_->IsOpen());
  Pickle message;
  ASSERT_TRUE(message.WriteHeader(1, 2));
  try {
    channel_->Send(message);
    ADD_FAILURE() << "no exception";
  } catch (StatusCode code) {
    EXPECT_EQ(code, kResultFail);
  }
  try {
    channel_->SendOwned(std::move(message));
    ADD_FAILURE() << "no exception";
  } catch (StatusCode code) {
    EXPECT_EQ(code, kResultFail);
  }
  std::unique_ptr<Session> session = channel_->ReleaseSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->listener(), nullptr);
  EXPECT_EQ(channel_->session(), nullptr);
  EXPECT_FALSE(channel_->IsOpen());
}

}  // namespace
}  // namespace base
