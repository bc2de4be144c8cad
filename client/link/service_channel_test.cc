/*
 * Exercises ServiceChannel between a client connection and a test server, both supplied by the
 * shared fixture, with Pump waiting until a condition holds. The checks look at both ends: the
 * channel's state and ids, and the requests and messages the server received. Where a test needs a
 * channel that stays in kConnecting, it turns off answer_connects and, if it wants an answer,
 * sends one itself.
 */
#include "client/link/service_channel.h"

#include <memory>
#include <string>
#include <vector>

#include "client/link/client_connection.h"
#include "client/link/link_test_support.h"
#include "gtest/gtest.h"

namespace client::test {
namespace {

using ServiceChannelTest = LinkTest;

// An endpoint with its channel: it keeps what it hears and consumes the
// message types it is told to.
class Endpoint : public base::IpcListener {
 public:
  // The channel is built before the lists and counters declared after it. That works because the
  // ServiceChannel constructor registers and sends but does not itself call the endpoint.
  Endpoint(ClientConnection* connection, std::string service, std::string arguments = "")
      : channel(std::make_unique<ServiceChannel>(this, std::move(service), std::move(arguments),
                                                 connection)) {}
  bool OnMessageReceived(const base::Pickle& message) override {
    types.push_back(message.type());
    // Once the channel is gone the endpoint has to return true, so a test that sets destroy_on
    // lists the same type in consumed.
    if (message.type() == destroy_on) channel.reset();
    for (uint8_t type : consumed)
      if (type == message.type()) return true;
    return false;
  }
  void OnConnected() override { ++connects; }
  void OnDisconnected() override { ++disconnects; }

  std::unique_ptr<ServiceChannel> channel;
  std::vector<uint8_t> consumed;
  std::vector<uint8_t> types;
  int connects = 0;
  int disconnects = 0;
  // No message type equals -1, so by default nothing destroys the channel.
  int destroy_on = -1;
};

TEST_F(ServiceChannelTest, ConnectsOnceTheConnectionIsUpAndSendsToTheHandler) {
  Endpoint endpoint(connection_.get(), "TimedData", "TIT.1");
  // The route and its local id exist from construction on, before any login.
  const int32_t local_id = endpoint.channel->local_id();
  EXPECT_EQ(connection_->routes().Find(local_id) != nullptr, true);
  EXPECT_EQ(endpoint.channel->state(), ServiceChannel::kIdle);
  EXPECT_EQ(endpoint.channel->remote_id(), -1);

  // Holds the server's answer back so that kConnecting can be observed; the answer with handler id
  // 42 is sent by hand below.
  server_.answer_connects = false;
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_TRUE(Pump([&] { return server_.connects().size() == 1; }));
  EXPECT_EQ(server_.connects()[0].local_id, local_id);
  EXPECT_EQ(server_.connects()[0].service, "TimedData");
  EXPECT_EQ(server_.connects()[0].arguments, "TIT.1");
  EXPECT_EQ(endpoint.channel->state(), ServiceChannel::kConnecting);
  EXPECT_FALSE(endpoint.channel->IsConnected());

  server_.Send(local_id, base::kConnectedMessageType, int32_t{42});
  ASSERT_TRUE(Pump([&] { return endpoint.channel->IsConnected(); }));
  EXPECT_EQ(endpoint.channel->remote_id(), 42);
  EXPECT_EQ(endpoint.connects, 1);
  // The endpoint saw the answer first and left it to the channel.
  EXPECT_EQ(endpoint.types, std::vector<uint8_t>{8});

  base::Pickle message;
  ASSERT_TRUE(message.WriteHeader(endpoint.channel->remote_id(), 43));
  endpoint.channel->Send(message);
  // The message arriving under routing id 42 shows that the id from the answer is the one to
  // address.
  ASSERT_TRUE(Pump([&] { return server_.CountMessages(42, 43) == 1; }));
}

TEST_F(ServiceChannelTest, AChannelMadeWhileConnectedConnectsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Endpoint endpoint(connection_.get(), "Configuration");
  // Checked without pumping first: the constructor itself sent the request.
  EXPECT_EQ(endpoint.channel->state(), ServiceChannel::kConnecting);
  ASSERT_TRUE(Pump([&] { return endpoint.channel->IsConnected(); }));
  EXPECT_EQ(endpoint.channel->remote_id(), server_.last_handler_id());
}

// Three ways to stay unconnected: the endpoint consumes the type-8 answer before the channel can
// read it, the server refuses with type 56, or the answer holds one byte where a four-byte id is
// needed.
TEST_F(ServiceChannelTest, AnswersOtherThanAGoodType8LeaveItConnecting) {
  server_.answer_connects = false;
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Endpoint consuming(connection_.get(), "MetrixData");
  consuming.consumed = {8};
  Endpoint refused(connection_.get(), "NoSuchService");
  Endpoint malformed(connection_.get(), "History");
  ASSERT_TRUE(Pump([&] { return server_.connects().size() == 3; }));

  server_.Send(consuming.channel->local_id(), 8, int32_t{5});
  server_.Send(refused.channel->local_id(), base::kConnectFailedMessageType, int32_t(0x80004005u));
  server_.Send(malformed.channel->local_id(), 8, uint8_t{1});
  // Waits for the message sent last; the two sent before it have been delivered by then.
  ASSERT_TRUE(Pump([&] { return malformed.types.size() == 1; }));
  EXPECT_EQ(refused.types, std::vector<uint8_t>{56});
  EXPECT_EQ(consuming.types, std::vector<uint8_t>{8});
  for (Endpoint* endpoint : {&consuming, &refused, &malformed}) {
    EXPECT_EQ(endpoint->channel->state(), ServiceChannel::kConnecting);
    EXPECT_EQ(endpoint->channel->remote_id(), -1);
    EXPECT_EQ(endpoint->connects, 0);
  }
}

// The channel accepts a type-8 answer in any state, so a further one overwrites the remote id and
// notifies the endpoint again.
TEST_F(ServiceChannelTest, ASecondType8ReplacesTheHandler) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Endpoint endpoint(connection_.get(), "EventSource");
  ASSERT_TRUE(Pump([&] { return endpoint.channel->IsConnected(); }));
  server_.Send(endpoint.channel->local_id(), 8, int32_t{77});
  ASSERT_TRUE(Pump([&] { return endpoint.connects == 2; }));
  EXPECT_EQ(endpoint.channel->remote_id(), 77);
}

TEST_F(ServiceChannelTest, DestructionReleasesTheHandlerOnlyWhenItHasOne) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  auto connected = std::make_unique<Endpoint>(connection_.get(), "TimedData", "TIT.2");
  ASSERT_TRUE(Pump([&] { return connected->channel->IsConnected(); }));
  const int32_t handler = connected->channel->remote_id();
  const int32_t connected_id = connected->channel->local_id();

  // Turned off only after the first channel has its handler, so that one channel has something to
  // release and the other does not.
  server_.answer_connects = false;
  auto waiting = std::make_unique<Endpoint>(connection_.get(), "TimedData", "TIT.3");
  const int32_t waiting_id = waiting->channel->local_id();
  ASSERT_TRUE(Pump([&] { return server_.connects().size() == 2; }));

  connected.reset();
  waiting.reset();
  EXPECT_EQ(connection_->routes().Find(connected_id), nullptr);
  EXPECT_EQ(connection_->routes().Find(waiting_id), nullptr);
  ASSERT_TRUE(Pump([&] { return server_.CountMessages(handler, base::kReleaseMessageType) == 1; }));
  // An unanswered channel has remote id -1, so a release sent for it by mistake would go there.
  EXPECT_EQ(server_.CountMessages(-1, base::kReleaseMessageType), 0u);
  // Leaves time for a stray release to arrive; without the wait, the count below could be right
  // merely because it was taken early.
  PumpFor(200);
  size_t releases = 0;
  // Counts by type alone (byte 4, after the routing id), so a release under any id would show.
  for (const auto& bytes : server_.messages()) releases += bytes[4] == base::kReleaseMessageType;
  EXPECT_EQ(releases, 1u);
}

TEST_F(ServiceChannelTest, AfterALossEveryChannelConnectsAgainWithItsLocalId) {
  Endpoint first(connection_.get(), "Configuration");
  Endpoint second(connection_.get(), "TimedData", "TIT.1");
  Endpoint third(connection_.get(), "EventSource");
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_TRUE(Pump([&] { return third.channel->IsConnected(); }));

  server_.EndSession();
  // The channels must be checked while the connection is still down, before the next login sends
  // their requests again.
  ASSERT_TRUE(Pump([&] { return !connection_->IsConnected(); }));
  for (Endpoint* endpoint : {&first, &second, &third}) {
    EXPECT_EQ(endpoint->channel->state(), ServiceChannel::kIdle);
    EXPECT_EQ(endpoint->channel->remote_id(), -1);
    EXPECT_EQ(endpoint->disconnects, 1);
  }
  ASSERT_TRUE(Pump([&] { return third.connects == 2; }));
  ASSERT_EQ(server_.connects().size(), 6u);
  // Entries 0 to 2 come from the first login and 3 to 5 from the second. For i = 1, entry 4 must
  // repeat the local id, service and arguments of entry 1.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(server_.connects()[3 + i].local_id, server_.connects()[i].local_id);
    EXPECT_EQ(server_.connects()[3 + i].service, server_.connects()[i].service);
    EXPECT_EQ(server_.connects()[3 + i].arguments, server_.connects()[i].arguments);
  }
  // Within one login, the connect requests go out in ascending order of local id.
  EXPECT_LT(server_.connects()[0].local_id, server_.connects()[1].local_id);
  EXPECT_LT(server_.connects()[1].local_id, server_.connects()[2].local_id);
  EXPECT_TRUE(first.channel->IsConnected());
  EXPECT_TRUE(second.channel->IsConnected());
}

// Unlike the end of a session, this break must stay invisible to the channel: the handler id is
// kept, the endpoint hears no disconnect, and no second connect request is sent.
TEST_F(ServiceChannelTest, AShortBreakKeepsTheChannelsConnected) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Endpoint endpoint(connection_.get(), "MetrixData");
  ASSERT_TRUE(Pump([&] { return endpoint.channel->IsConnected(); }));
  const int32_t handler = endpoint.channel->remote_id();
  server_.BreakConnection();
  ASSERT_TRUE(Pump([&] { return observer_.events.back() == "state 0"; }));
  EXPECT_TRUE(endpoint.channel->IsConnected());
  EXPECT_EQ(endpoint.channel->remote_id(), handler);
  EXPECT_EQ(endpoint.disconnects, 0);
  EXPECT_EQ(server_.connects().size(), 1u);
}

TEST_F(ServiceChannelTest, AnEndpointMayDestroyItsChannelInsideANotification) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Endpoint endpoint(connection_.get(), "History");
  // Both settings belong together: the endpoint drops the channel while handling type 44 and then
  // reports the message as consumed, so the channel's code does not go on.
  endpoint.destroy_on = 44;
  endpoint.consumed = {44};
  ASSERT_TRUE(Pump([&] { return endpoint.channel && endpoint.channel->IsConnected(); }));
  // Copied now, because the channel no longer exists when these ids are checked.
  const int32_t local_id = endpoint.channel->local_id();
  const int32_t handler = endpoint.channel->remote_id();
  server_.Send(local_id, 44);
  ASSERT_TRUE(Pump([&] { return !endpoint.channel; }));
  EXPECT_EQ(connection_->routes().Find(local_id), nullptr);
  // Destruction inside the notification still releases the handler.
  ASSERT_TRUE(Pump([&] { return server_.CountMessages(handler, base::kReleaseMessageType) == 1; }));
}

}  // namespace
}  // namespace client::test
