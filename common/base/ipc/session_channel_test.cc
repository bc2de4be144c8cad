#include "common/base/ipc/session_channel.h"

#include <cstring>
#include <functional>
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

// Inside a batch short messages wait in the channel and reach the session
// as runs: each run when one of another size, a longer message, any other
// send or the outermost end of the batch comes, and always in the order
// given.
TEST_F(SessionChannelTest, ABatchHoldsShortMessagesAndHandsThemOnInOrder) {
  const std::vector<test::Bytes>& written = wire_.written[PacketWire::kServer];
  std::vector<std::string> expected;
  uint32_t number = 0;
  // Sends message `number` of `size` bytes (given up when `owned`) and
  // answers how many packets the server wrote by then.
  auto send = [&](uint32_t size, bool owned = false) {
    const test::Bytes bytes = test::Message(number++, size);
    expected.push_back("data " + HexDump(bytes.data(), size));
    const uint32_t before = static_cast<uint32_t>(written.size());
    if (owned) {
      Pickle given;
      EXPECT_TRUE(given.Append(bytes.data(), size));
      EXPECT_EQ(channel_->SendOwned(std::move(given)), 0);
    } else {
      EXPECT_EQ(channel_->Send(Pickle(bytes.data(), size)), 0);
    }
    return static_cast<uint32_t>(written.size()) - before;
  };
  struct Step {
    const char* what;
    uint32_t size;
    bool owned;
    uint32_t packets;  // written by the send
  };
  const Step kSteps[] = {
      {"held", 40, false, 0},
      {"held behind it", 40, false, 0},
      {"another size: the two go, this one is held", 60, false, 2},
      {"longer than a short one: the held one, then this", 500, false, 2},
      {"the longest held", 128, false, 0},
      {"one byte longer: the held one, then this", 129, false, 2},
      {"held again", 40, false, 0},
      {"a message given up goes behind the held one", 40, true, 2},
      {"held", 40, false, 0},
  };
  const size_t before_batch = client_events_.events.size();
  channel_->BeginBatch();
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(send(step.size, step.owned), step.packets);
  }
  // A batch inside it ends without handing anything on; the outer end does.
  channel_->BeginBatch();
  EXPECT_EQ(send(40), 0u);
  size_t at_inner_end = written.size();
  channel_->EndBatch();
  EXPECT_EQ(written.size(), at_inner_end);
  channel_->EndBatch();
  EXPECT_EQ(written.size(), at_inner_end + 2);
  // Outside a batch a message goes at once.
  EXPECT_EQ(send(40), 1u);
  wire_.Pump();
  EXPECT_EQ(std::vector<std::string>(client_events_.events.begin() + before_batch,
                                     client_events_.events.end()),
            expected);
}

// A message written into the run's room goes on as one given to Send: the
// room is there only inside a batch, behind a run of the message's size
// with room left, and the messages keep the order they were given in.
TEST_F(SessionChannelTest, TheRunsRoomTakesWhatSendWouldHold) {
  const std::vector<test::Bytes>& written = wire_.written[PacketWire::kServer];
  std::vector<std::string> expected;
  uint32_t number = 0;
  auto next = [&](uint32_t size) {
    test::Bytes bytes = test::Message(number++, size);
    expected.push_back("data " + HexDump(bytes.data(), size));
    return bytes;
  };
  // Writes the next message into the room: false when there is none.
  auto hold = [&](uint32_t size) {
    uint8_t* room = channel_->HoldingRoom(size);
    if (room == nullptr) return false;
    const test::Bytes bytes = next(size);
    std::memcpy(room, bytes.data(), size);
    return true;
  };
  auto send = [&](uint32_t size) {
    const test::Bytes bytes = next(size);
    EXPECT_EQ(channel_->Send(Pickle(bytes.data(), size)), 0);
  };
  const size_t before = client_events_.events.size();
  const size_t first = written.size();
  EXPECT_FALSE(hold(40)) << "outside a batch";
  channel_->BeginBatch();
  EXPECT_FALSE(hold(40)) << "no run yet";
  send(40);
  EXPECT_FALSE(hold(60)) << "a run of another size";
  for (int i = 1; i < 64; ++i) ASSERT_TRUE(hold(40)) << i;
  EXPECT_FALSE(hold(40)) << "the run is full";
  EXPECT_EQ(written.size(), first);
  // The full run goes; the message that starts the next one has room
  // behind it, also after a message given up has sent what was held.
  send(40);
  EXPECT_EQ(written.size() - first, Session::kWindowSize);
  EXPECT_TRUE(hold(40));
  Pickle given;
  const test::Bytes bytes = next(200);
  ASSERT_TRUE(given.Append(bytes.data(), 200));
  EXPECT_EQ(channel_->SendOwned(std::move(given)), 0);
  EXPECT_TRUE(hold(40));
  channel_->EndBatch();
  EXPECT_FALSE(hold(40)) << "outside a batch again";
  // The client takes them all, in order.
  for (int i = 0; i < 3; ++i) {
    wire_.Pump();
    clock_.Advance(Session::kTimerPeriodMs);
    loop_.DoWork();
  }
  wire_.Pump();
  EXPECT_EQ(std::vector<std::string>(client_events_.events.begin() + before,
                                     client_events_.events.end()),
            expected);
  // A session given back takes nothing more.
  channel_->BeginBatch();
  send(40);
  std::unique_ptr<Session> session = channel_->ReleaseSession();
  EXPECT_FALSE(hold(40));
}

// A run of 64 is handed on when the 65th message comes: the session's
// congestion, which the channel reports, counts it from then on.
TEST_F(SessionChannelTest, AFullRunGoesOnAndTheSessionsCongestionIsTheChannels) {
  SessionLimits limits = channel_->session()->limits();
  limits.congestion_bytes = 1000;
  channel_->session()->set_limits(limits);
  const std::vector<test::Bytes>& written = wire_.written[PacketWire::kServer];
  const size_t first = written.size();
  channel_->BeginBatch();
  for (uint32_t i = 0; i < 64; ++i) {
    const test::Bytes bytes = test::Message(i, 40);
    ASSERT_EQ(channel_->Send(Pickle(bytes.data(), 40)), 0);
  }
  EXPECT_EQ(written.size(), first);
  EXPECT_FALSE(channel_->IsCongested());
  const test::Bytes last = test::Message(64, 40);
  ASSERT_EQ(channel_->Send(Pickle(last.data(), 40)), 0);
  // The window's 50 went; 14 wait in the session, over the bound.
  EXPECT_EQ(written.size() - first, Session::kWindowSize);
  EXPECT_EQ(channel_->session()->queued_fragments(), 14u);
  EXPECT_TRUE(channel_->IsCongested());
  channel_->EndBatch();
  EXPECT_EQ(written.size() - first, Session::kWindowSize);
  // The client takes them all; the acknowledgements bring the rest out.
  wire_.Pump();
  clock_.Advance(Session::kTimerPeriodMs);
  loop_.DoWork();
  wire_.Pump();
  EXPECT_EQ(written.size() - first, 65u);
  EXPECT_FALSE(channel_->IsCongested());
  EXPECT_EQ(client_events_.events.back(), "data " + HexDump(last.data(), 40));
}

// A refused run throws where it is handed on: at the message that starts
// the next run (which is held all the same) and at the end of the batch,
// after the write.
TEST_F(SessionChannelTest, ARefusedRunThrowsWhereItIsHandedOn) {
  channel_->session()->Close();
  auto refused = [](const std::function<void()>& call) {
    try {
      call();
    } catch (StatusCode code) {
      return code == kResultFail;
    }
    return false;
  };
  const test::Bytes bytes = test::Message(1, 40);
  channel_->BeginBatch();
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(channel_->Send(Pickle(bytes.data(), 40)), 0);
  EXPECT_TRUE(refused([&] { channel_->Send(Pickle(bytes.data(), 40)); }));
  EXPECT_TRUE(refused([&] { channel_->EndBatch(); }));
  // An empty batch has nothing to refuse.
  channel_->BeginBatch();
  EXPECT_FALSE(refused([&] { channel_->EndBatch(); }));
  EXPECT_TRUE(refused([&] { channel_->Send(Pickle(bytes.data(), 40)); }));
}

}  // namespace
}  // namespace base
