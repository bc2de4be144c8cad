/*
 * Runs a connecting session against a listening session over an in-memory packet wire and a fake
 * clock, and checks the exact packets, events and log lines that result. What one side sends is
 * recorded in the wire's list for that side and waits in flight until the test pumps it to the
 * other side or cuts the wire. Moving the clock runs the timers but pumps nothing, so a test
 * decides the order of deliveries and timeouts itself. Tests that need a login first call
 * Establish, which also sets the pointer to the accepted session. Many then note how many packets
 * a side has written and look only at those from there on.
 */
#include "common/base/ipc/session.h"

#include <algorithm>
#include <memory>

#include <memory>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "testing/comm_test_support.h"
#include "common/base/ipc/listening_session.h"
#include "common/base/ipc/session_channel.h"
#include "common/base/ipc/session_packets.h"
#include "testing/session_test_support.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace base {
namespace {

using test::AckPacket;
using test::Bytes;
using test::DataPacket;
using test::Message;
using test::PacketWire;
using test::RecordingListener;

// [length][body]
Bytes Framed(const Bytes& body) { return test::Packet(std::string(body.begin(), body.end())); }

// The packets a side wrote from `first` on, as "kind/L".
std::vector<std::string> Shapes(const std::vector<Bytes>& written, size_t first = 0) {
  // The kind is the byte at offset 2, behind a two-byte little-endian length that does not count
  // itself. A full fragment therefore shows as 04/965 and takes 967 bytes on the wire. A packet
  // too short to hold a field shows 0 for it instead of being read past its end.
  std::vector<std::string> shapes;
  for (size_t i = first; i < written.size(); ++i) {
    const Bytes& p = written[i];
    shapes.push_back(StringPrintf("%02X/%u", p.size() > 2 ? p[2] : 0,
                                  p.size() >= 2 ? LoadLE16(p.data()) : 0));
  }
  return shapes;
}

// Counts by the kind byte alone, for tests where packets of other kinds may lie between those of
// interest and a comparison of the whole list would be too strict.
size_t CountKind(const std::vector<Bytes>& written, uint8_t kind, size_t first = 0) {
  size_t count = 0;
  for (size_t i = first; i < written.size(); ++i)
    if (written[i].size() > 2 && written[i][2] == kind) ++count;
  return count;
}

// Errors and recoveries go into one list, so a test can check their order as well as their number.
class RecordingRecovery : public SessionRecoveryObserver {
 public:
  void OnSessionRecovered() override { events.push_back("recovered"); }
  void OnRecoverableError(NetError error) override {
    events.push_back(std::string("error ") + NetErrorName(error));
  }
  std::vector<std::string> events;
};

// Collects whole messages.
class MessageSink : public TransportListener {
 public:
  // The bytes are copied during the call, so the sink does not depend on how long the session
  // keeps its buffer.
  void OnData(const uint8_t* data, uint32_t size) override { messages.emplace_back(data, data + size); }
  void OnClosed(NetError error) override { closed.push_back(error); }
  std::vector<Bytes> messages;
  std::vector<NetError> closed;
};

// A connecting session and a listening session joined by a packet wire that
// the test pumps, on a fake clock. The login handler takes every accepted
// child; `server_` is the newest.
class SessionWireTest : public ::testing::Test {
 protected:
  SessionWireTest() {
    auto passive = std::make_unique<test::FakePassive>();
    // The wire keeps a plain pointer to the passive transport, which the listening session owns
    // from SetTransport on. Tests accept connections through this pointer, and swap it to send a
    // client to another peer.
    wire_.passive = passive.get();
    listening_ = std::make_unique<ListeningSession>(&login_);
    // The logger is set before SetTransport and Open so that the lines written while opening are
    // recorded; the first test expects them at the head of the server's log.
    listening_->set_logger(&server_log_);
    listening_->SetTransport(std::move(passive));
    EXPECT_EQ(listening_->Open(), net::OK);
    login_.listener = &server_events_;
    client_ = NewClient(&wire_);
  }

  // A client can be put on a wire of its own, but all clients share one listener, one recovery
  // observer and one log. A test that makes a second client clears the recorded events first if it
  // compares the whole list.
  std::unique_ptr<Session> NewClient(PacketWire* wire) {
    auto client = std::make_unique<Session>();
    client->SetTransport(std::make_unique<test::PacketPipe>(wire, PacketWire::kClient, false));
    client->set_listener(&client_events_);
    client->set_recovery_observer(&recovery_);
    client->set_logger(&client_log_);
    client->set_user_name("operator");
    client->set_password("secret");
    return client;
  }

  void Establish() {
    ASSERT_EQ(client_->Open(), net::OK);
    // One pump carries the request to the server and its answer back. A failed assertion here
    // returns from this helper only, so the calling test would go on with the old value of
    // server_.
    wire_.Pump();
    ASSERT_EQ(client_->state(), Session::kEstablished);
    ASSERT_FALSE(login_.sessions.empty());
    server_ = login_.sessions.back().get();
  }

  // Moves the clock in steps of 50 ms, running the timers after each.
  void Tick(int64_t ms) {
    // The clock moves in whole steps, so a time that is not a multiple of 50 is rounded up. A
    // timer due inside a step runs at the step's end, which is why the tests look 50 ms or more
    // before a deadline and then at or just past it.
    for (int64_t t = 0; t < ms; t += 50) {
      clock_.Advance(50);
      loop_.DoWork();
    }
  }

  std::vector<Bytes>& client_written() { return wire_.written[PacketWire::kClient]; }
  std::vector<Bytes>& server_written() { return wire_.written[PacketWire::kServer]; }

  test::ScopedFakeTicks clock_;
  MessagePumpLoop loop_;
  test_support::LogRecorder client_log_;
  test_support::LogRecorder server_log_;
  RecordingListener client_events_;
  RecordingListener server_events_;
  RecordingRecovery recovery_;
  MessageSink server_sink_;  // for tests that want whole messages
  MessageSink client_sink_;
  // Members are destroyed from the last to the first, so the client and the listening session go
  // before the wire their transports write to, and before the login handler, sinks, logs and clock
  // declared above them. Keep that order when adding members.
  PacketWire wire_;
  test::FakeLoginHandler login_;
  std::unique_ptr<ListeningSession> listening_;
  std::unique_ptr<Session> client_;
  // Points into login_.sessions, which owns the session. It dangles once that list is cleared,
  // until the next Establish sets it again.
  Session* server_ = nullptr;
};

TEST_F(SessionWireTest, CreatesASessionWithTheLoginAndItsAnswer) {
  // 50 Cyrillic letters: 100 bytes of UTF-8 here, 50 of Windows-1251 on the
  // wire.
  std::string name;
  for (int i = 0; i < 50; ++i) name += "Щ";
  client_->set_user_name(name);
  client_->set_force(true);
  Establish();
  EXPECT_EQ(client_events_.events, std::vector<std::string>{"opened"});
  ASSERT_EQ(login_.requests.size(), 1u);
  EXPECT_EQ(login_.requests[0].user_name, name);
  EXPECT_EQ(login_.requests[0].password, "secret");
  EXPECT_TRUE(login_.requests[0].force);
  // The length 60 is one byte of kind, a length byte and 50 bytes of name, a length byte and 6
  // bytes of password, and one byte for force. UTF-8 on the wire would have made it 110.
  EXPECT_EQ(Shapes(client_written()), std::vector<std::string>{"01/60"});
  EXPECT_EQ(Shapes(server_written()), std::vector<std::string>{"81/29"});
  EXPECT_EQ(client_->user_id(), 7);
  EXPECT_EQ(client_->rights(), 1);
  EXPECT_EQ(client_->session_id(), server_->session_id());
  EXPECT_NE(client_->session_id(), Guid());
  EXPECT_EQ(server_->user_name(), name);
  EXPECT_TRUE(client_->is_open());
  EXPECT_TRUE(server_->is_open());
  EXPECT_EQ(listening_->established_count(), 1u);
  EXPECT_EQ(listening_->FindChild(server_->session_id()), server_);
  EXPECT_EQ(client_->packets_out(), 1u);
  // The byte counters include the two length bytes in front of each packet: 60 + 2 sent here, and
  // 29 + 2 received below.
  EXPECT_EQ(client_->bytes_out(), 62u);
  EXPECT_EQ(client_->packets_in(), 1u);
  EXPECT_EQ(client_->bytes_in(), 31u);
  // Both sides handle the password and both log the login, so each log is searched for it line by
  // line.
  for (const std::string& line : client_log_.lines()) EXPECT_EQ(line.find("secret"), std::string::npos);
  for (const std::string& line : server_log_.lines()) EXPECT_EQ(line.find("secret"), std::string::npos);
  EXPECT_EQ(server_log_.Count("Create Session request name=" + name + " force=1"), 1);
  EXPECT_EQ(client_log_.Count("Create session response - OK"), 1);
  // Both sides name the transport they open.
  const std::vector<std::string> server_lines = server_log_.lines();
  ASSERT_GE(server_lines.size(), 2u);
  EXPECT_EQ(server_lines[0], "Open session");
  EXPECT_EQ(server_lines[1], "Connecting to passive");
  EXPECT_EQ(client_log_.Count("Connecting to client pipe"), 1);
}

TEST_F(SessionWireTest, CutsMessagesIntoFragmentsAndDeliversThemWhole) {
  struct Case {
    uint32_t size;
    std::vector<std::string> packets;
  };
  // A fragment carries at most 960 bytes behind 5 bytes of kind, sequence number and
  // acknowledgement. Kind 07 says that more of the message follows and 04 ends it. 5000 bytes make
  // five full fragments and one of 200, shown as 205; an exact multiple such as 1920 gets no empty
  // fragment at the end, while an empty message still takes one packet.
  const Case kCases[] = {
      {0, {"04/5"}},
      {1, {"04/6"}},
      {960, {"04/965"}},
      {961, {"07/965", "04/6"}},
      {1920, {"07/965", "04/965"}},
      {1921, {"07/965", "07/965", "04/6"}},
      {5000, {"07/965", "07/965", "07/965", "07/965", "07/965", "04/205"}},
  };
  Establish();
  MessageSink& sink = server_sink_;
  server_->set_listener(&sink);
  uint32_t number = 0;
  // Each size as a message of its own, then as one shared with other sends
  // whose first bytes (a routing id) this send gives.
  for (bool shared : {false, true}) for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.size << (shared ? " shared" : ""));
    size_t first = client_written().size();
    Bytes message = Message(++number, c.size);
    Bytes expected = message;
    if (!shared) {
      ASSERT_EQ(client_->Send(message.data(), c.size), net::OK);
    } else {
      auto kept = std::make_shared<Pickle>();
      ASSERT_TRUE(kept->Append(message.data(), c.size));
      const uint8_t routing_id[] = {0xA1, 0xB2, 0xC3, 0xD4};
      Pickle head;
      ASSERT_TRUE(head.Append(routing_id, sizeof routing_id));
      // The send's own first bytes replace the start of the shared message and do not lengthen it.
      // The copy is bounded by the message size because the four-byte head is longer than the
      // messages of 0 and 1 bytes: with size 1 just 0xA1 is expected, with size 0 nothing.
      std::copy_n(routing_id, std::min<size_t>(c.size, sizeof routing_id), expected.begin());
      ASSERT_EQ(client_->SendShared(std::move(head), kept), net::OK);
      // The shared buffer must come out unchanged, since other sends may hold the same one and
      // give it a different head.
      EXPECT_EQ(Bytes(kept->data(), kept->data() + kept->size()), message);
    }
    EXPECT_EQ(Shapes(client_written(), first), c.packets);
    wire_.Pump();
    ASSERT_EQ(sink.messages.size(), number);
    EXPECT_EQ(sink.messages.back(), expected);
    // The server's acknowledgement frees the window by the next tick.
    Tick(1000);
    // The tick makes the server write its acknowledgement, but the client's window is freed only
    // when this pump delivers it. A full second is needed because most of these messages have
    // fewer than the eight fragments that bring an acknowledgement at once.
    wire_.Pump();
    EXPECT_EQ(client_->unacknowledged_fragments(), 0u);
  }
}

TEST_F(SessionWireTest, ARunOfShortMessagesGoesOutAsEachWouldOneByOne) {
  // Over a packet transport (no batch of the pass): each packet is written
  // as it enters the window, the run's (a channel's batch, handed on as one
  // run) as Send's would be, and the rest follow the acknowledgement.
  Establish();
  MessageSink& sink = server_sink_;
  server_->set_listener(&sink);
  const size_t first = client_written().size();
  Bytes bytes;
  for (uint32_t i = 0; i < 60; ++i) {
    const Bytes message = Message(i, 42);
    bytes.insert(bytes.end(), message.begin(), message.end());
  }
  // The channel takes ownership and leaves client_ null, so the session is reached through this
  // pointer for the rest of the test. The channel is a local and goes before the fixture's wire.
  Session* client = client_.get();
  SessionChannel channel(std::move(client_));
  channel.BeginBatch();
  for (uint32_t i = 0; i < 60; ++i) ASSERT_EQ(channel.Send(Pickle(bytes.data() + i * 42, 42)), 0);
  channel.EndBatch();
  // Ten messages are still waiting for the window at this point. Overwriting the source bytes
  // shows that they are sent from storage of their own; otherwise the last ten would arrive as
  // 0xEE.
  std::fill(bytes.begin(), bytes.end(), 0xEE);
  ASSERT_EQ(client_written().size() - first, 50u);
  for (uint16_t i = 0; i < 50; ++i) {
    const Bytes message = Message(i, 42);
    uint8_t packet[kDataPacketBufferSize];
    // The expected packet is built with the encoder itself: sequence number i, and acknowledgement
    // 0 because the client has received no data yet.
    const uint32_t size = EncodeDataPacket(packet, sizeof packet, false, i, 0, message.data(), 42);
    EXPECT_EQ(client_written()[first + i], Bytes(packet, packet + size)) << i;
  }
  EXPECT_EQ(client->queued_fragments(), 10u);
  // The first pump delivers the 50 packets, the tick gives the server its turn to acknowledge, and
  // the second pump brings the acknowledgement back and the last ten messages across.
  wire_.Pump();
  Tick(50);
  wire_.Pump();
  EXPECT_EQ(client_written().size() - first, 60u);
  ASSERT_EQ(sink.messages.size(), 60u);
  for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(sink.messages[i], Message(i, 42));
}

TEST_F(SessionWireTest, SequenceNumbersWrapAt65535) {
  Establish();
  // Sending: 65535 fragments, each window acknowledged by hand.
  uint32_t sent = 0;
  while (sent < 65535) {
    for (uint32_t i = 0; i < Session::kWindowSize && sent < 65535; ++i, ++sent)
      ASSERT_EQ(client_->Send(nullptr, 0), net::OK);
    // The packets are dropped before the server sees them, so the acknowledgement injected next is
    // the only one the client gets. It names the next number expected: after the first window of
    // 50, numbers 0 to 49, it is 50.
    wire_.in_flight[PacketWire::kClient].clear();
    wire_.Inject(PacketWire::kServer, AckPacket(static_cast<uint16_t>(sent)));
    wire_.DeliverOne(PacketWire::kServer);
    ASSERT_EQ(client_->unacknowledged_fragments(), 0u) << sent;
  }
  size_t first = client_written().size();
  client_->Send(nullptr, 0);
  client_->Send(nullptr, 0);
  ASSERT_EQ(client_written().size(), first + 2);
  // Numbers 0 to 65534 are used up, so these two packets take 65535 and then 0. The
  // acknowledgement of 1 injected below must free both, although 1 is less than 65535: the
  // comparison has to work across the wrap.
  EXPECT_EQ(LoadLE16(client_written()[first].data() + 3), 65535);
  EXPECT_EQ(LoadLE16(client_written()[first + 1].data() + 3), 0);
  EXPECT_EQ(client_->unacknowledged_fragments(), 2u);
  wire_.in_flight[PacketWire::kClient].clear();
  wire_.Inject(PacketWire::kServer, AckPacket(1));
  wire_.DeliverOne(PacketWire::kServer);
  EXPECT_EQ(client_->unacknowledged_fragments(), 0u);

  // Receiving: numbers 0 to 65535 and on to 0 again are taken in turn; a
  // repeated number is dropped.
  MessageSink& sink = client_sink_;
  client_->set_listener(&sink);
  // The loop runs one past 65535, so its last packet is number 0 again and must be taken as new.
  // The packet after the loop repeats that 0 when 1 is expected, and must be dropped: 65537
  // messages in all.
  for (uint32_t i = 0; i <= 65536; ++i) {
    wire_.Inject(PacketWire::kServer, DataPacket(static_cast<uint16_t>(i), 0, Message(i, 1)));
    wire_.DeliverOne(PacketWire::kServer);
  }
  wire_.Inject(PacketWire::kServer, DataPacket(0, 0, Message(65536, 1)));
  wire_.DeliverOne(PacketWire::kServer);
  ASSERT_EQ(sink.messages.size(), 65537u);
  EXPECT_EQ(sink.messages.back(), Message(65536, 1));
  first = client_written().size();
  client_->Send(nullptr, 0);
  ASSERT_EQ(client_written().size(), first + 1);
  EXPECT_EQ(LoadLE16(client_written()[first].data() + 5), 1);  // acknowledges 65536 + 1
}

TEST_F(SessionWireTest, AtMostFiftyFragmentsAreInFlight) {
  Establish();
  MessageSink& sink = server_sink_;
  server_->set_listener(&sink);
  size_t first = client_written().size();
  for (uint32_t i = 0; i < 60; ++i) {
    Bytes message = Message(i, 100);
    client_->Send(message.data(), 100);
  }
  EXPECT_EQ(client_written().size() - first, 50u);
  EXPECT_EQ(client_->unacknowledged_fragments(), 50u);
  EXPECT_EQ(client_->queued_fragments(), 10u);
  // Queued bytes count the message data alone: ten waiting fragments of 100 bytes give 1000,
  // without the five header bytes of each.
  EXPECT_EQ(client_->queued_bytes(), 1000u);
  wire_.Pump();
  // The server acknowledges at its next tick; the rest follows.
  Tick(50);
  wire_.Pump();
  EXPECT_EQ(client_written().size() - first, 60u);
  ASSERT_EQ(sink.messages.size(), 60u);
  for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(sink.messages[i], Message(i, 100));
}

TEST_F(SessionWireTest, AcknowledgesAfterEightFragmentsOrOneSecond) {
  struct Case {
    const char* what;
    uint32_t fragments;
    bool reply;         // the client sends a message after receiving them
    int64_t ack_at_ms;  // when the acknowledgement packet goes out (0: as the
                        // last fragment arrives; -1: never, in 3 s)
  };
  const Case kCases[] = {
      {"eight fragments: at once", 8, false, 0},
      {"seven fragments: one second after the first", 7, false, 1000},
      {"one fragment: one second after it", 1, false, 1000},
      {"carried by a data packet instead", 7, true, -1},
  };
  Establish();
  // All cases run on one session, so the numbers carry on from case to case. After a case's
  // packets this is also the next number expected, and so the value its acknowledgement must
  // carry: 8, 15, 16 and 23.
  uint16_t sequence = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    size_t first = client_written().size();
    for (uint32_t i = 0; i < c.fragments; ++i, ++sequence) {
      wire_.Inject(PacketWire::kServer, DataPacket(sequence, 0, Message(i, 10)));
      wire_.DeliverOne(PacketWire::kServer);
    }
    if (c.reply) {
      client_->Send(nullptr, 0);
      ASSERT_EQ(client_written().size(), first + 1);
      // In a data packet the acknowledgement sits at offset 5, behind the sequence number. Any
      // data packet carries it, so the seven fragments need no packet of their own and the
      // one-second timer must not send one later.
      EXPECT_EQ(LoadLE16(client_written()[first].data() + 5), sequence);
    }
    // An acknowledgement already written before the clock has moved counts as time 0. Otherwise
    // the loop looks after each 50 ms step and stops at the first one, or leaves -1 after three
    // seconds.
    int64_t ack_at = CountKind(client_written(), kAcknowledgement, first) > 0 ? 0 : -1;
    for (int64_t t = 50; t <= 3000 && ack_at < 0; t += 50) {
      Tick(50);
      if (CountKind(client_written(), kAcknowledgement, first) > 0) ack_at = t;
    }
    EXPECT_EQ(ack_at, c.ack_at_ms);
    if (ack_at >= 0) {
      EXPECT_EQ(Shapes(client_written(), first), std::vector<std::string>{"05/3"});
      EXPECT_EQ(LoadLE16(client_written().back().data() + 3), sequence);
    }
    // The server never sent the injected messages, so the client's acknowledgements of them are
    // thrown away instead of being delivered to it.
    wire_.in_flight[PacketWire::kClient].clear();
  }
}

TEST_F(SessionWireTest, RestoresAfterABreakAndDeliversEverythingOnceInOrder) {
  Establish();
  MessageSink& at_server = server_sink_;
  MessageSink& at_client = client_sink_;
  server_->set_listener(&at_server);
  client_->set_listener(&at_client);
  Session* server = server_;
  // Traffic both ways, then a break with packets on the wire lost.
  uint32_t number = 0;
  for (; number < 30; ++number) {
    Bytes message = Message(number, 700 + number * 37);
    client_->Send(message.data(), static_cast<uint32_t>(message.size()));
    server->Send(message.data(), static_cast<uint32_t>(message.size()));
    // The last pump comes with message 27, so at least messages 28 and 29 have not reached the
    // other side when the wire is cut and have to be sent again after the restore.
    if (number % 3 == 0) wire_.Pump(5);
  }
  wire_.Cut();
  // A break is told to the recovery observer and not to the listeners, and both sessions stay
  // established so that sending can go on.
  EXPECT_EQ(recovery_.events, std::vector<std::string>{"error CONNECTION_RESET"});
  EXPECT_EQ(client_->state(), Session::kEstablished);
  EXPECT_EQ(server->state(), Session::kEstablished);
  EXPECT_TRUE(at_server.closed.empty());
  // More messages during the break, on both sides.
  for (; number < 40; ++number) {
    Bytes message = Message(number, 1500);
    client_->Send(message.data(), 1500);
    server->Send(message.data(), 1500);
  }
  // Nobody listens for three seconds: an attempt every 1000 ms.
  listening_->transport()->Close();
  auto* pipe = static_cast<test::PacketPipe*>(client_->transport());
  Tick(950);
  // No attempt is made before a full second has passed, so the break is still the only event.
  // Attempts at 1000, 2000 and 3000 ms then add three refusals, which makes four, while the count
  // of opens stays at 1 because a refused attempt does not raise it.
  EXPECT_EQ(recovery_.events.size(), 1u);
  Tick(2050);
  EXPECT_EQ(recovery_.events.size(), 4u);
  EXPECT_EQ(recovery_.events.back(), "error CONNECTION_REFUSED");
  EXPECT_EQ(pipe->opens, 1);
  // Listening again: the next attempt restores the session.
  ASSERT_EQ(listening_->transport()->Open(), net::OK);
  Tick(1000);
  EXPECT_EQ(pipe->opens, 2);
  EXPECT_EQ(client_log_.Count("Restoring session"), 1);
  // The backlog takes several exchanges: a side can send more only as acknowledgements free its
  // window, and those need both the clock and the wire to move.
  for (int round = 0; round < 40; ++round) {
    wire_.Pump();
    Tick(50);
  }
  EXPECT_EQ(recovery_.events.back(), "recovered");
  EXPECT_EQ(server_log_.Count("Restore Session request"), 1);
  EXPECT_TRUE(at_server.closed.empty());
  EXPECT_EQ(listening_->child_count(), 1u);  // the connection's own child is gone
  ASSERT_EQ(at_server.messages.size(), 40u);
  ASSERT_EQ(at_client.messages.size(), 40u);
  for (uint32_t i = 0; i < 40; ++i) {
    Bytes expected = Message(i, i < 30 ? 700 + i * 37 : 1500);
    EXPECT_EQ(at_server.messages[i], expected) << i;
    EXPECT_EQ(at_client.messages[i], expected) << i;
  }
  EXPECT_EQ(client_->unacknowledged_fragments(), 0u);
  EXPECT_EQ(server->unacknowledged_fragments(), 0u);
}

TEST_F(SessionWireTest, AnAcceptedSessionWhoseConnectionBrokeEndsWhenNotRestoredInTime) {
  SessionLimits limits;
  limits.restore_timeout_ms = 5000;
  listening_->set_limits(limits);
  Establish();
  Session* server = server_;
  // A break that is restored in time ends the wait.
  wire_.Cut();
  EXPECT_TRUE(server->waiting_for_restore());
  EXPECT_EQ(server_log_.Count("Connection lost: the session waits 5 s for a restore"), 1);
  // The client tries again after one second, but its request stays on the wire until the pumps
  // below. The restore thus comes 4 s after the break, inside the 5 s bound.
  Tick(4000);
  for (int round = 0; round < 20; ++round) {
    wire_.Pump();
    Tick(50);
  }
  ASSERT_EQ(recovery_.events.back(), "recovered");
  EXPECT_FALSE(server->waiting_for_restore());
  // With the 1 s of rounds above, this goes past 5 s since the break. A wait that had not been
  // cancelled by the restore would end the session here.
  Tick(2000);
  EXPECT_TRUE(server_events_.events.empty());

  // Then the workstation vanishes for good: the session ends at the bound.
  listening_->transport()->Close();
  wire_.Cut();
  // The bound counts from the new break: nothing at 4900 ms, and the session has ended at 5050 ms.
  // The passive transport was closed first so that the client's attempts cannot restore it.
  Tick(4900);
  EXPECT_TRUE(server_events_.events.empty());
  EXPECT_EQ(server->state(), Session::kEstablished);
  Tick(150);
  EXPECT_EQ(server_events_.events, std::vector<std::string>{"closed TIMED_OUT"});
  EXPECT_EQ(server_log_.Count("Session not restored within 5 s: it ends"), 1);
  EXPECT_EQ(listening_->established_count(), 0u);
}

TEST_F(SessionWireTest, UnsentDataOverItsBoundCongestsAndAPeerThatTakesNothingIsCut) {
  SessionLimits limits;
  limits.congestion_bytes = 16 * 1024;
  limits.congestion_timeout_ms = 3000;
  listening_->set_limits(limits);
  Establish();
  server_->set_listener(&server_sink_);
  client_->set_listener(&client_sink_);
  // 50 fragments fill the window; the next 500-byte ones wait, and with what
  // each costs to keep the 27th passes 16 KB.
  auto send = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      Bytes message = Message(i, 500);
      ASSERT_EQ(server_->Send(message.data(), 500), net::OK);
    }
  };
  send(76);
  // Each waiting fragment costs its data plus 128 bytes. 76 messages less the 50 in the window
  // leave 26, or 16328 bytes, just under the bound of 16384; the next one brings it to 16956 and
  // over.
  EXPECT_EQ(server_->queued_cost(), 26u * (500 + 128));
  EXPECT_FALSE(server_->congested());
  send(1);
  EXPECT_TRUE(server_->congested());
  // The peer reads: under half the bound the congestion ends.
  for (int round = 0; round < 40; ++round) {
    wire_.Pump();
    Tick(50);
  }
  EXPECT_EQ(client_sink_.messages.size(), 77u);
  EXPECT_FALSE(server_->congested());

  // Now it takes nothing: cut after 3 s of congestion without an
  // acknowledgement, not before.
  send(100);
  EXPECT_TRUE(server_->congested());
  Tick(2900);
  EXPECT_TRUE(server_sink_.closed.empty());
  Tick(150);
  EXPECT_EQ(server_sink_.closed, std::vector<NetError>{net::ERR_TIMED_OUT});
  EXPECT_EQ(server_log_.Count("The peer has taken nothing for 3 s with"), 1);
}

TEST_F(SessionWireTest, RestoreOfAnUnknownSessionIsRefusedAndEndsTheSession) {
  Establish();
  // The server forgets the session (its owner deleted it) while the client
  // is away.
  wire_.Cut();
  // Deleting the session takes it out of the listening session's count at once, so the client's
  // restore request finds no session with its id.
  login_.sessions.clear();
  EXPECT_EQ(listening_->established_count(), 0u);
  size_t first = server_written().size();
  Tick(1000);
  wire_.Pump();
  EXPECT_EQ(Shapes(server_written(), first), std::vector<std::string>{"82/13"});
  // After the length 13 and the kind come the error as a little-endian signed 32-bit number, here
  // -100, and eight bytes that stay zero in a refusal. The client ends its session with the same
  // error.
  EXPECT_EQ(server_written().back(),
            Bytes({0x0D, 0x00, 0x82, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(client_events_.events.back(), "closed CONNECTION_CLOSED");
  EXPECT_EQ(client_->state(), Session::kClosed);
  EXPECT_EQ(client_log_.Count("Restore session response - CONNECTION_CLOSED"), 1);
  // The connection that asked is closed and its child deleted.
  loop_.DoWork();
  EXPECT_EQ(listening_->child_count(), 0u);
}

TEST_F(SessionWireTest, PacketsOutOfPlaceFailTheSession) {
  Guid some_id;
  some_id.data1 = 1;
  // One buffer serves all four encoders. Each packet is copied out in the same statement that
  // encodes it, before the next encoder overwrites the buffer.
  uint8_t buffer[kControlPacketBufferSize];
  const Bytes create = Bytes(buffer, buffer + EncodeCreateRequest(buffer, sizeof buffer, "x", "y", 1));
  const Bytes restore = Bytes(buffer, buffer + EncodeRestoreRequest(buffer, sizeof buffer, some_id));
  const Bytes create_response =
      Bytes(buffer, buffer + EncodeCreateResponse(buffer, sizeof buffer, 0, some_id, 1, 1));
  const Bytes restore_response =
      Bytes(buffer, buffer + EncodeRestoreResponse(buffer, sizeof buffer, 0, 1, 1));
  // Names the session that receives the packet: the client, a child that has logged in, or a child
  // that was just accepted and has not.
  enum Target { kClient, kEstablishedChild, kNewChild };
  struct Case {
    const char* what;
    Target target;
    Bytes packet;
    const char* line;  // logged by the target
  };
  const Case kCases[] = {
      {"a second create request", kEstablishedChild, create, "Unexpected session message 1"},
      {"a restore request on an established child", kEstablishedChild, restore,
       "Unexpected session message 2"},
      {"a create response at the server", kEstablishedChild, create_response,
       "Unexpected session message 129"},
      {"a restore response at the server", kNewChild, restore_response,
       "Unexpected session message 130"},
      {"data before login", kNewChild, DataPacket(0, 0, Bytes(3, 1)),
       "Unexpected session message 4"},
      {"an acknowledgement before login", kNewChild, AckPacket(0), "Unexpected session message 5"},
      {"a create request at the client", kClient, create, "Unexpected session message 1"},
      {"a second create response", kClient, create_response, "Unexpected session message 129"},
      {"a restore response nobody asked for", kClient, restore_response,
       "Unexpected session message 130"},
      {"kind 9", kClient, Framed({0x09}), "Unknown session message 9"},
      {"kind 9 before login", kNewChild, Framed({0x09}), "Unknown session message 9"},
      {"an empty packet", kEstablishedChild, Framed({}), "Fatal error FAILED"},
      {"a create request cut inside the password", kNewChild,
       Framed({0x01, 0x01, 'u', 0x05, 'p', 'w'}), "Fatal error FAILED"},
      {"data cut inside its acknowledgement", kEstablishedChild,
       Framed({kDataMore, 0x00, 0x00, 0x00}), "Fatal error FAILED"},
      {"a fragment over 960 bytes", kEstablishedChild,
       Framed([] {
         // Five header bytes and 961 bytes of data, one more than a fragment may carry. The length
         // in front is correct, so it is the fragment bound that is tested and not the framing.
         Bytes body(5 + 961, 0);
         body[0] = kDataLast;
         return body;
       }()),
       "Fatal error FAILED"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    client_ = NewClient(&wire_);
    client_events_.events.clear();
    server_events_.events.clear();
    login_.requests.clear();
    // Deletes the previous case's accepted session, so each case starts with no child and the
    // counts checked below belong to it alone.
    login_.sessions.clear();
    if (c.target == kNewChild) {
      wire_.passive->Accept(std::make_unique<test::PacketPipe>(&wire_, PacketWire::kServer, true));
      ASSERT_EQ(listening_->child_count(), 1u);
    } else {
      Establish();
    }
    // The logs grow over all cases, and several cases expect the same line. Only the lines added
    // after this point are searched, so an earlier case's line cannot satisfy a later one.
    size_t client_lines = client_log_.lines().size();
    size_t server_lines = server_log_.lines().size();
    // The wire is addressed by the side that sends, so a packet meant for the client is injected
    // as the server's.
    wire_.Inject(c.target == kClient ? PacketWire::kServer : PacketWire::kClient, c.packet);
    wire_.Pump();
    loop_.DoWork();
    test_support::LogRecorder& log = c.target == kClient ? client_log_ : server_log_;
    std::vector<std::string> lines = log.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(c.target == kClient ? client_lines
                                                                                      : server_lines));
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(c.line) != std::string::npos;
    EXPECT_TRUE(found) << c.line;
    switch (c.target) {
      case kClient:
        EXPECT_EQ(client_events_.events.back(), "closed FAILED");
        EXPECT_EQ(client_->state(), Session::kClosed);
        break;
      case kEstablishedChild:
        // Its owner hears of it and still owns it; nobody logs in again.
        EXPECT_EQ(server_events_.events, std::vector<std::string>{"closed FAILED"});
        EXPECT_EQ(server_->state(), Session::kClosed);
        EXPECT_EQ(login_.requests.size(), 1u);
        break;
      case kNewChild:
        EXPECT_TRUE(login_.requests.empty());
        break;
    }
    login_.sessions.clear();
    // A child that never logged in was deleted by the loop's turn above. An established one
    // belongs to the login handler even after it has failed, and goes with the handler's list.
    EXPECT_EQ(listening_->child_count(), 0u);
  }
}

TEST_F(SessionWireTest, RefusedLoginIsAnsweredAndTheConnectionClosed) {
  login_.answer = net::ERR_NETWORK_ACCESS_DENIED;
  ASSERT_EQ(client_->Open(), net::OK);
  wire_.Pump();
  EXPECT_EQ(Shapes(server_written()), std::vector<std::string>{"81/29"});
  const Bytes& response = server_written()[0];
  EXPECT_EQ(LoadLE32(response.data() + 3), static_cast<uint32_t>(net::ERR_NETWORK_ACCESS_DENIED));
  // A refusal has the same 29-byte shape as an acceptance, but the 24 bytes behind the error are
  // all zero, so a refused client learns no session id.
  EXPECT_EQ(Bytes(response.begin() + 7, response.end()), Bytes(24, 0));
  EXPECT_EQ(client_events_.events, std::vector<std::string>{"closed NETWORK_ACCESS_DENIED"});
  EXPECT_EQ(server_log_.Count("Fatal error NETWORK_ACCESS_DENIED"), 1);
  loop_.DoWork();
  EXPECT_EQ(listening_->child_count(), 0u);
  EXPECT_TRUE(login_.sessions.empty());
}

TEST_F(SessionWireTest, FailedChildrenAreDeletedOnALaterTurnAndNoOtherChild) {
  // Connections that never log in; each fails on a packet of unknown kind.
  PacketWire wires[4];
  auto accept = [&](int i) {
    wires[i].passive = wire_.passive;
    wire_.passive->Accept(std::make_unique<test::PacketPipe>(&wires[i], PacketWire::kServer, true));
  };
  auto fail = [&](int i) {
    wires[i].Inject(PacketWire::kClient, Framed({0x09}));
    wires[i].Pump();
  };
  accept(0);
  accept(1);
  fail(0);
  fail(1);
  // Both wait for the next turn; a connection accepted meanwhile is not
  // taken for either of them.
  EXPECT_EQ(listening_->child_count(), 2u);
  accept(2);
  EXPECT_EQ(listening_->child_count(), 3u);
  loop_.DoWork();
  EXPECT_EQ(listening_->child_count(), 1u);
  EXPECT_NE(wires[2].ends[PacketWire::kServer], nullptr);
  // A further turn must delete nothing more: child 2 has not failed and stays.
  loop_.DoWork();
  EXPECT_EQ(listening_->child_count(), 1u);
  // A failure the listening session does not live to clean up: the child
  // goes with the listening session, once.
  accept(3);
  fail(3);
  listening_.reset();
  EXPECT_EQ(wires[3].ends[PacketWire::kServer], nullptr);
  EXPECT_EQ(wires[2].ends[PacketWire::kServer], nullptr);
  // The turn on which child 3 would have been deleted comes after both it and its listening
  // session are gone. It must pass without touching either.
  loop_.DoWork();
}

TEST_F(SessionWireTest, ConnectionThatDoesNotLogInIsClosedAfterTheTimeLimit) {
  SessionLimits limits;
  limits.login_timeout_ms = 30000;
  listening_->set_limits(limits);
  wire_.passive->Accept(std::make_unique<test::PacketPipe>(&wire_, PacketWire::kServer, true));
  ASSERT_EQ(listening_->child_count(), 1u);
  // One step short of the limit the child is still there; the next step reaches 30000 ms exactly,
  // and the limit counts as reached. The child itself goes only on the following turn of the loop.
  Tick(29950);
  EXPECT_EQ(listening_->child_count(), 1u);
  Tick(50);
  EXPECT_EQ(server_log_.Count("No login within the time limit"), 1);
  EXPECT_EQ(server_log_.Count("Fatal error TIMED_OUT"), 1);
  loop_.DoWork();
  EXPECT_EQ(listening_->child_count(), 0u);
}

TEST_F(SessionWireTest, ARequestThatIsNeverAnsweredTimesOut) {
  // A peer that takes every connection and never answers.
  test::FakePassive silent;
  ASSERT_EQ(silent.Open(), net::OK);
  test::FakePassive* listening = wire_.passive;

  // A create request: the session fails.
  wire_.passive = &silent;
  ASSERT_EQ(client_->Open(), net::OK);
  EXPECT_EQ(Shapes(client_written()), std::vector<std::string>{"01/18"});
  Tick(29950);
  EXPECT_EQ(client_->state(), Session::kOpening);
  EXPECT_TRUE(client_events_.events.empty());
  Tick(50);
  EXPECT_EQ(client_events_.events, std::vector<std::string>{"closed TIMED_OUT"});
  EXPECT_EQ(client_->state(), Session::kClosed);
  EXPECT_EQ(client_log_.Count("No answer to the session request within the time limit"), 1);

  // A restore request: the session stays established, tries again and is
  // restored once the peer answers.
  wire_.passive = listening;
  client_ = NewClient(&wire_);
  client_events_.events.clear();
  Establish();
  wire_.Cut();
  wire_.passive = &silent;
  // The attempt comes one second after the break and its request goes to the silent peer. The 30 s
  // for an answer count from that request, not from the break.
  Tick(1000);
  EXPECT_EQ(CountKind(client_written(), kRestoreRequest), 1u);
  Tick(29950);
  EXPECT_EQ(recovery_.events, std::vector<std::string>{"error CONNECTION_RESET"});
  Tick(50);
  EXPECT_EQ(recovery_.events,
            (std::vector<std::string>{"error CONNECTION_RESET", "error TIMED_OUT"}));
  EXPECT_EQ(client_->state(), Session::kEstablished);
  wire_.passive = listening;
  Tick(1000);
  EXPECT_EQ(CountKind(client_written(), kRestoreRequest), 2u);
  wire_.Pump();
  EXPECT_EQ(recovery_.events.back(), "recovered");
  // The listener hears of the session opening once. Neither the break, the timeout nor the restore
  // reaches it; those go to the recovery observer.
  EXPECT_EQ(client_events_.events, std::vector<std::string>{"opened"});
}

TEST_F(SessionWireTest, FailuresInsideSendAreReportedOnALaterTurn) {
  struct Case {
    const char* what;
    bool overflow;  // else a write failure
    std::vector<std::string> server_events;
    std::vector<std::string> recovery;
  };
  const Case kCases[] = {
      {"queue overflow of a child without its connection", true, {"closed CONNECTION_CLOSED"}, {}},
      {"write failure", false, {}, {"error CONNECTION_RESET"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SessionLimits limits;
    limits.max_queued_bytes = 10000;
    listening_->set_limits(limits);
    client_ = NewClient(&wire_);
    server_events_.events.clear();
    Establish();
    Session* server = server_;
    // Without a connection the child keeps whatever it is given, so the queue fills by the
    // message: ten of 1000 bytes reach the bound of 10000 exactly and are taken, and the eleventh
    // is refused.
    if (c.overflow) wire_.Cut();  // the client is away; the child waits for it
    RecordingRecovery server_recovery;
    server->set_recovery_observer(&server_recovery);
    Bytes message(1000, 0x5A);
    NetError last = net::OK;
    if (c.overflow) {
      for (int i = 0; i < 11 && last == net::OK; ++i) last = server->Send(message.data(), 1000);
      EXPECT_EQ(last, net::ERR_CONNECTION_CLOSED);
      EXPECT_EQ(server_log_.Count("Send queue overflow: 10000 bytes queued, 1000 more"), 1);
    } else {
      static_cast<test::PacketPipe*>(server->transport())->fail_writes = true;
      // A failed write still answers OK, because a lost connection can be restored. The owner
      // learns of it from the recovery observer on the next turn.
      EXPECT_EQ(server->Send(message.data(), 1000), net::OK);
    }
    // Nothing was reported inside Send.
    EXPECT_TRUE(server_events_.events.empty());
    EXPECT_TRUE(server_recovery.events.empty());
    loop_.DoWork();
    EXPECT_EQ(server_events_.events, c.server_events);
    EXPECT_EQ(server_recovery.events, c.recovery);
    // The observer is a local of this pass through the loop, so the session must let go of it
    // before it goes out of scope.
    server->set_recovery_observer(nullptr);
    login_.sessions.clear();
  }
}

TEST_F(SessionWireTest, MessageSizeIsBoundedOnBothSides) {
  SessionLimits limits;
  limits.max_message_size = 2000;
  listening_->set_limits(limits);
  client_->set_limits(limits);
  Establish();
  Bytes message(2001, 1);
  EXPECT_EQ(client_->Send(message.data(), 2001), net::ERR_MSG_TOO_BIG);
  // A message that is too long is refused as a whole before it is cut up: no fragment of it is
  // queued or sent, and the session stays usable.
  EXPECT_EQ(client_->queued_fragments() + client_->unacknowledged_fragments(), 0u);
  EXPECT_EQ(client_->state(), Session::kEstablished);
  // A peer that sends more anyway fails the receiving session.
  SessionLimits generous;
  // Raises the bound on the sending side alone, on a live session. The server keeps its 2000 and
  // so meets a message of 2001 bytes that its peer was willing to send.
  client_->set_limits(generous);
  EXPECT_EQ(client_->Send(message.data(), 2001), net::OK);
  wire_.Pump();
  EXPECT_EQ(server_events_.events, std::vector<std::string>{"closed MSG_TOO_BIG"});
  EXPECT_EQ(server_log_.Count("Message longer than 2000 bytes"), 1);
}

TEST_F(SessionWireTest, DestroyingTheListeningSessionClosesEveryChild) {
  Establish();
  Session* first = server_;
  PacketWire second_wire;
  second_wire.passive = wire_.passive;
  std::unique_ptr<Session> second_client = NewClient(&second_wire);
  ASSERT_EQ(second_client->Open(), net::OK);
  second_wire.Pump();
  ASSERT_EQ(login_.sessions.size(), 2u);
  Session* second = login_.sessions[1].get();
  EXPECT_NE(first->session_id(), second->session_id());
  // A third connection never logs in.
  PacketWire third_wire;
  third_wire.passive = wire_.passive;
  wire_.passive->Accept(std::make_unique<test::PacketPipe>(&third_wire, PacketWire::kServer, true));
  EXPECT_EQ(listening_->child_count(), 3u);
  EXPECT_EQ(listening_->established_count(), 2u);

  listening_.reset();
  // Both logged-in children share this listener, hence the two entries. The third child has no
  // owner yet: it is deleted without an event or a fatal error line, as the count of 2 below
  // shows.
  EXPECT_EQ(server_events_.events,
            (std::vector<std::string>{"closed CONNECTION_CLOSED", "closed CONNECTION_CLOSED"}));
  EXPECT_EQ(server_log_.Count("Fatal error CONNECTION_CLOSED"), 2);
  EXPECT_EQ(first->state(), Session::kClosed);
  // The owner may still delete its sessions afterwards.
  login_.sessions.clear();
  EXPECT_EQ(third_wire.ends[PacketWire::kServer], nullptr);
}

TEST_F(SessionWireTest, ReplacingAnOpenTransportSendsACloseRequest) {
  Establish();
  size_t first = client_written().size();
  PacketWire other;
  client_->SetTransport(std::make_unique<test::PacketPipe>(&other, PacketWire::kClient, false));
  // The request goes out on the old transport before it is replaced, since the server at its other
  // end is the one to be told. The new transport has not been opened.
  EXPECT_EQ(Shapes(client_written(), first), std::vector<std::string>{"03/1"});
  wire_.Pump();
  EXPECT_EQ(server_log_.Count("Close Session request"), 1);
  EXPECT_EQ(server_events_.events, std::vector<std::string>{"closed OK"});
  // Closing the session itself asks nothing of the peer.
  first = other.written[PacketWire::kClient].size();
  client_->Close();
  EXPECT_EQ(other.written[PacketWire::kClient].size(), first);
  EXPECT_EQ(client_->state(), Session::kClosed);
  EXPECT_EQ(client_events_.events, std::vector<std::string>{"opened"});
  client_.reset();  // its transport writes to `other`
}

// A log-out tells the peer, which ends the session at once; the listener
// hears nothing, and a second log-out sends nothing more.
TEST_F(SessionWireTest, LoggingOutSendsACloseRequest) {
  Establish();
  const size_t first = client_written().size();
  client_->LogOut();
  EXPECT_EQ(Shapes(client_written(), first), std::vector<std::string>{"03/1"});
  EXPECT_EQ(client_->state(), Session::kClosed);
  // The client is closed already, yet its request is still on the wire and is delivered here.
  wire_.Pump();
  EXPECT_EQ(server_log_.Count("Close Session request"), 1);
  EXPECT_EQ(server_events_.events, std::vector<std::string>{"closed OK"});
  client_->LogOut();
  EXPECT_EQ(client_written().size(), first + 1);
  EXPECT_EQ(client_events_.events, std::vector<std::string>{"opened"});
}

TEST_F(SessionWireTest, OpenAndSendRefuseWhatCannotWork) {
  uint8_t byte = 0;
  EXPECT_EQ(client_->Send(&byte, 1), net::ERR_CONNECTION_CLOSED);
  EXPECT_EQ(client_->Write(&byte, 1), net::ERR_CONNECTION_CLOSED);
  EXPECT_EQ(client_->Read(&byte, 1), net::ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(client_->GetName(), "Session");
  EXPECT_EQ(client_->AsSession(), client_.get());
  // The request holds the length of the name and of the password in one byte each, so 255 is the
  // most either can have. Open checks this before anything is written, and the session can be
  // opened later with other values.
  client_->set_password(std::string(256, 'p'));
  EXPECT_EQ(client_->Open(), net::ERR_INVALID_ARGUMENT);
  EXPECT_EQ(client_log_.Count("User name or password is too long"), 1);
  EXPECT_EQ(client_->state(), Session::kClosed);
  // A name the wire cannot carry: it has no Windows-1251 form.
  client_->set_password("");
  client_->set_user_name("中");
  EXPECT_EQ(client_->Open(), net::ERR_INVALID_ARGUMENT);
  EXPECT_EQ(client_log_.Count("has no Windows-1251 form"), 2);
  EXPECT_EQ(client_->state(), Session::kClosed);
  client_->set_user_name("operator");
  PacketWire nowhere;  // outlives `bare`, whose transport writes to it
  RecordingListener events;
  Session bare;
  EXPECT_EQ(bare.Open(), net::ERR_INVALID_HANDLE);
  // A connection refused inside Open is reported on a later turn.
  bare.SetTransport(std::make_unique<test::PacketPipe>(&nowhere, PacketWire::kClient, false));
  bare.set_listener(&events);
  EXPECT_EQ(bare.Open(), net::OK);
  EXPECT_TRUE(events.events.empty());
  loop_.DoWork();
  EXPECT_EQ(events.events, std::vector<std::string>{"closed CONNECTION_REFUSED"});
  EXPECT_EQ(bare.state(), Session::kClosed);
  // A message sent while the login is under way waits for its answer.
  client_->set_password("secret");
  ASSERT_EQ(client_->Open(), net::OK);
  EXPECT_EQ(client_->Open(), net::ERR_UNEXPECTED);
  EXPECT_EQ(client_->Send(&byte, 1), net::OK);
  EXPECT_EQ(Shapes(client_written()), std::vector<std::string>{"01/18"});
  MessageSink& sink = server_sink_;
  // Set before the pump so that the accepted session has this sink from its start. The same pump
  // carries the login, its answer and then the waiting message, which leaves no moment to change
  // the listener in between.
  login_.listener = &sink;
  wire_.Pump();
  EXPECT_EQ(Shapes(client_written()), (std::vector<std::string>{"01/18", "04/6"}));
  EXPECT_EQ(sink.messages, std::vector<Bytes>{Bytes{0}});
}

TEST_F(SessionWireTest, ListenerMayCloseOrDeleteTheSessionInsideItsCalls) {
  for (const test::ReentryCase& c : test::kReentryCases) {
    SCOPED_TRACE(c.what);
    // A fresh client is needed for each case because the one before may have closed or deleted the
    // last.
    client_ = NewClient(&wire_);
    client_events_.events.clear();
    Establish();
    test::ActInside(c, &client_events_, &client_);
    if (c.in_data) {
      // Two messages in a row: the second is never delivered.
      server_->Send(nullptr, 0);
      server_->Send(nullptr, 0);
    } else {
      // For the cases that act inside OnClosed, a close request from the server's side makes the
      // client report its end.
      wire_.Inject(PacketWire::kServer, Framed({kCloseRequest}));
    }
    wire_.Pump();
    loop_.DoWork();
    // Exactly two events show that the session stopped calling its listener once it was closed or
    // deleted from inside a call: no second message, and no closing event after the one handled.
    EXPECT_EQ(client_events_.events.size(), 2u);  // "opened" and the one handled
    EXPECT_EQ(client_ == nullptr, c.destroy);
    // The actions work on client_, which the next case replaces, while the recording listener
    // lives on through all cases. Left in place, they would run again in a case that did not ask
    // for them.
    client_events_.on_data = nullptr;
    client_events_.on_closed = nullptr;
    login_.sessions.clear();
  }
}

}  // namespace
}  // namespace base
