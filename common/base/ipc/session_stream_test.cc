// Sessions over a stream (the lower transport wrapped in a stream adapter):
// what a pass of the loop produces goes out in one write at its end, in
// order, with the acknowledgement of that moment; and the failures that can
// meet a write held for the end of the pass. The packets themselves are
// those of session_test.cc.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/ipc/session.h"
#include "common/base/ipc/session_channel.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/tcp_transport.h"
#include "gtest/gtest.h"
#include "testing/comm_test_support.h"
#include "testing/run_until.h"
#include "testing/session_test_support.h"

namespace base {
namespace {

using test::AckPacket;
using test::Bytes;
using test::DataPacket;
using test::Join;
using test::Message;
using test::ScriptedStream;
using test_support::RunUntil;

Bytes ClosePacket() {
  uint8_t buffer[kControlPacketBufferSize];
  return Bytes(buffer, buffer + EncodeCloseRequest(buffer, sizeof buffer));
}

Bytes CreateResponse() {
  Guid id;
  id.data1 = 0x1234;
  uint8_t buffer[kControlPacketBufferSize];
  return Bytes(buffer, buffer + EncodeCreateResponse(buffer, sizeof buffer, net::OK, id, 7, 1));
}

// The peer's data packets 0 to count - 1, as one piece of the stream.
Bytes PeerFragments(uint16_t count) {
  Bytes all;
  for (uint16_t i = 0; i < count; ++i) {
    Bytes packet = DataPacket(i, 0, Message(i, 10));
    all.insert(all.end(), packet.begin(), packet.end());
  }
  return all;
}

// Collects whole messages.
class StreamMessageSink : public TransportListener {
 public:
  void OnOpened() override { opened = true; }
  void OnData(const uint8_t* data, uint32_t size) override {
    messages.emplace_back(data, data + size);
    if (on_data) on_data();
  }
  void OnClosed(NetError error) override { closed.push_back(error); }
  bool opened = false;
  std::vector<Bytes> messages;
  std::vector<NetError> closed;
  std::function<void()> on_data;
};

// A connecting session over a scripted stream, logged in; what it wrote to
// log in is forgotten.
struct ScriptedSession {
  ScriptedSession() {
    auto owned = std::make_unique<ScriptedStream>(false, &writes);
    stream = owned.get();
    session = std::make_unique<Session>();
    session->SetTransport(std::move(owned));
    session->set_listener(&sink);
    session->set_user_name("operator");
    EXPECT_EQ(session->Open(), net::OK);
    IoMessageLoop::Current()->DoWork();  // the create request goes out
    EXPECT_EQ(writes.size(), 1u);
    stream->Feed(CreateResponse());
    EXPECT_EQ(session->state(), Session::kEstablished);
    writes.clear();
  }

  // Every write call of the stream, whole.
  std::vector<Bytes> writes;
  ScriptedStream* stream;
  StreamMessageSink sink;
  std::unique_ptr<Session> session;
};

TEST(SessionOverStreamTest, APassGoesOutInOneWriteInOrder) {
  const Bytes reply = Message(100, 1000);
  struct Case {
    const char* what;
    uint16_t peer_fragments;  // arriving in one read
    bool send;                // the session sends `reply` first in the pass
    bool replace;             // then its transport is replaced (a close request)
    std::vector<Bytes> writes;
  };
  const Case kCases[] = {
      {"a batch read is acknowledged once", 20, false, false, {AckPacket(20)}},
      {"fewer than eight: the timer acknowledges", 7, false, false, {}},
      {"data carries the acknowledgement of the moment it goes", 8, true, false,
       {Join({DataPacket(0, 8, Bytes(reply.begin(), reply.begin() + 960), true),
              DataPacket(1, 8, Bytes(reply.begin() + 960, reply.end()))})}},
      {"data, acknowledgement and close", 8, true, true,
       {Join({DataPacket(0, 8, Bytes(reply.begin(), reply.begin() + 960), true),
              DataPacket(1, 8, Bytes(reply.begin() + 960, reply.end())), ClosePacket()})}},
      {"acknowledgement and close", 8, false, true, {Join({AckPacket(8), ClosePacket()})}},
      {"data alone", 0, true, false,
       {Join({DataPacket(0, 0, Bytes(reply.begin(), reply.begin() + 960), true),
              DataPacket(1, 0, Bytes(reply.begin() + 960, reply.end()))})}},
  };
  MessagePumpLoop loop;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedSession s;
    std::vector<Bytes> other;
    loop.PostTask([&] {
      if (c.send) {
        ASSERT_EQ(s.session->Send(reply.data(), 1000), net::OK);
      }
      if (c.peer_fragments > 0) s.stream->Feed(PeerFragments(c.peer_fragments));
      if (c.replace) s.session->SetTransport(std::make_unique<ScriptedStream>(false, &other));
    });
    loop.DoWork();
    EXPECT_EQ(s.sink.messages.size(), c.peer_fragments);
    EXPECT_EQ(s.writes, c.writes);
    // Nothing more in the passes after.
    loop.DoWork();
    EXPECT_EQ(s.writes.size(), c.writes.size());
    EXPECT_TRUE(other.empty());
  }
}

TEST(SessionOverStreamTest, TheWindowGoesOutInOneWriteAndTheRestAfterTheAcknowledgement) {
  MessagePumpLoop loop;
  ScriptedSession s;
  // Sent between passes: the next pass is due at once and writes them.
  for (uint32_t i = 0; i < 60; ++i) {
    Bytes message = Message(i, 100);
    ASSERT_EQ(s.session->Send(message.data(), 100), net::OK);
  }
  EXPECT_TRUE(s.writes.empty());
  EXPECT_EQ(loop.MillisecondsUntilDue(), 0);
  loop.DoWork();
  ASSERT_EQ(s.writes.size(), 1u);
  Bytes expected;
  for (uint16_t i = 0; i < Session::kWindowSize; ++i) {
    Bytes packet = DataPacket(i, 0, Message(i, 100));
    expected.insert(expected.end(), packet.begin(), packet.end());
  }
  EXPECT_EQ(s.writes[0], expected);
  EXPECT_EQ(s.session->queued_fragments(), 10u);
  s.stream->Feed(AckPacket(50));
  loop.DoWork();
  ASSERT_EQ(s.writes.size(), 2u);
  expected.clear();
  for (uint16_t i = 50; i < 60; ++i) {
    Bytes packet = DataPacket(i, 0, Message(i, 100));
    expected.insert(expected.end(), packet.begin(), packet.end());
  }
  EXPECT_EQ(s.writes[1], expected);
  EXPECT_EQ(s.session->packets_out(), 61u);  // with the create request
}

TEST(SessionOverStreamTest, WhatAnAcknowledgementLetsInGoesAtTheEndOfItsRead) {
  // Fragments that waited for the window go out as soon as the read whose
  // acknowledgement lets them in has been taken whole, not at the end of
  // the pass; what the pass sends after goes at its end as before.
  struct Case {
    const char* what;
    uint32_t sent;        // 100-byte messages sent and written before
    Bytes read;           // what the peer's next read brings
    uint16_t ack;         // the acknowledgement the data packets carry after it
    bool written_at_once;
  };
  const Case kCases[] = {
      {"an acknowledgement lets the queue in", 60, AckPacket(50), 0, true},
      {"with the peer's data of the same read", 60, Join({AckPacket(50), PeerFragments(8)}), 8,
       true},
      {"nothing was queued: the end of the pass", 30, AckPacket(30), 0, false},
  };
  MessagePumpLoop loop;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedSession s;
    for (uint32_t i = 0; i < c.sent; ++i) {
      const Bytes message = Message(i, 100);
      ASSERT_EQ(s.session->Send(message.data(), 100), net::OK);
    }
    loop.DoWork();
    ASSERT_EQ(s.writes.size(), 1u);
    s.writes.clear();
    std::vector<Bytes> at_once;
    loop.PostTask([&] {
      s.stream->Feed(c.read);
      at_once = s.writes;
      const Bytes later = Message(99, 100);
      ASSERT_EQ(s.session->Send(later.data(), 100), net::OK);
    });
    loop.DoWork();
    Bytes released;
    for (uint16_t i = Session::kWindowSize; i < c.sent; ++i) {
      const Bytes packet = DataPacket(i, c.ack, Message(i, 100));
      released.insert(released.end(), packet.begin(), packet.end());
    }
    const Bytes later = DataPacket(static_cast<uint16_t>(c.sent), c.ack, Message(99, 100));
    std::vector<Bytes> expected;
    if (c.written_at_once) expected.push_back(released);
    EXPECT_EQ(at_once, expected);
    expected.push_back(later);
    EXPECT_EQ(s.writes, expected);
  }
}

TEST(SessionOverStreamTest, MessagesGoOutAsTheyWereWhenSentEveryWay) {
  // The batch is written at the end of the pass, from the queued messages:
  // bytes and views are copied, so the caller may change its bytes at once;
  // a Pickle given up is queued as it is. Long fragments are written from
  // the message, short ones beside their header.
  enum Way { kBytes, kView, kGivenUp };
  MessagePumpLoop loop;
  ScriptedSession s;
  Bytes expected;
  uint16_t sequence = 0;
  uint32_t number = 0;
  for (uint32_t size : {1000u, 40u, 0u}) {
    for (Way way : {kBytes, kView, kGivenUp}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, way " << way);
      const Bytes message = Message(++number, size);
      Bytes callers = message;
      NetError sent = net::ERR_FAILED;
      switch (way) {
        case kBytes:
          sent = s.session->Send(callers.data(), size);
          break;
        case kView:
          sent = s.session->Send(Pickle(callers.data(), size));
          break;
        case kGivenUp: {
          Pickle given;
          ASSERT_TRUE(given.Append(message.data(), size));
          sent = s.session->Send(std::move(given));
          break;
        }
      }
      ASSERT_EQ(sent, net::OK);
      std::fill(callers.begin(), callers.end(), 0xEE);
      uint32_t offset = 0;
      do {
        const uint32_t length = std::min(size - offset, kMaxFragmentSize);
        const bool more = offset + length < size;
        const Bytes packet = DataPacket(
            sequence++, 0, Bytes(message.begin() + offset, message.begin() + offset + length), more);
        expected.insert(expected.end(), packet.begin(), packet.end());
        offset += length;
      } while (offset < size);
    }
  }
  EXPECT_TRUE(s.writes.empty());
  loop.DoWork();
  ASSERT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(s.writes[0], expected);
}

TEST(SessionOverStreamTest, ARunGoesOutAsItsMessagesSentOneByOne) {
  // A channel's batch (handed to the session in runs, the end of the batch
  // writing them) makes the same writes, window and counts as Send of each
  // message in turn: into an empty or a partly used window, past the window
  // (the rest after each acknowledgement), over chunks, and at sizes the
  // run does not take as short (one by one then).
  struct Case {
    const char* what;
    uint32_t before;  // 100-byte messages sent first in the pass
    uint32_t size;
    uint32_t count;
  };
  const Case kCases[] = {
      {"into an empty window", 0, 42, 30},
      {"the window fills, the rest waits", 20, 42, 60},
      {"over several chunks", 0, 128, 400},
      {"one byte each", 3, 1, 70},
      {"longer than a short fragment", 0, 129, 55},
      {"beyond a fragment", 0, 2000, 3},
  };
  MessagePumpLoop loop;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedSession run;
    ScriptedSession each;
    Bytes bytes;
    for (uint32_t i = 0; i < c.count; ++i) {
      const Bytes message = Message(i, c.size);
      bytes.insert(bytes.end(), message.begin(), message.end());
    }
    for (uint32_t i = 0; i < c.before; ++i) {
      const Bytes message = Message(1000 + i, 100);
      ASSERT_EQ(run.session->Send(message.data(), 100), net::OK);
      ASSERT_EQ(each.session->Send(message.data(), 100), net::OK);
    }
    SessionChannel channel(std::move(run.session));
    Session* const ran = channel.session();
    channel.BeginBatch();
    for (uint32_t i = 0; i < c.count; ++i)
      ASSERT_EQ(channel.Send(Pickle(bytes.data() + i * c.size, c.size)), 0);
    channel.EndBatch();
    for (uint32_t i = 0; i < c.count; ++i)
      ASSERT_EQ(each.session->Send(bytes.data() + i * c.size, c.size), net::OK);
    // The run's bytes are the caller's again at once.
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    uint16_t acknowledged = 0;
    for (int round = 0; round < 20; ++round) {
      loop.DoWork();
      ASSERT_EQ(run.writes, each.writes);
      EXPECT_EQ(ran->queued_fragments(), each.session->queued_fragments());
      EXPECT_EQ(ran->queued_bytes(), each.session->queued_bytes());
      EXPECT_EQ(ran->bytes_out(), each.session->bytes_out());
      EXPECT_EQ(ran->packets_out(), each.session->packets_out());
      if (ran->unacknowledged_fragments() == 0) break;
      acknowledged = static_cast<uint16_t>(acknowledged + ran->unacknowledged_fragments());
      run.stream->Feed(AckPacket(acknowledged));
      each.stream->Feed(AckPacket(acknowledged));
    }
    EXPECT_EQ(ran->queued_fragments(), 0u);
    EXPECT_EQ(ran->unacknowledged_fragments(), 0u);
  }
}

// A stream whose writes fail as a reset connection's do.
class ResetStream : public ScriptedStream {
 public:
  using ScriptedStream::ScriptedStream;
  int WriteGather(const WriteSlice*, size_t) override { return net::ERR_CONNECTION_RESET; }
};

class ErrorRecovery : public SessionRecoveryObserver {
 public:
  void OnSessionRecovered() override {}
  void OnRecoverableError(NetError error) override { errors.push_back(error); }
  std::vector<NetError> errors;
};

// Counts what a channel tells its user session.
class CountingDelegate : public IpcListener {
 public:
  bool OnMessageReceived(const Pickle&) override { return true; }
  void OnDisconnected() override { ++disconnects; }
  int disconnects = 0;
};

TEST(SessionOverStreamTest, ABatchEndWritesThePassSoFarAndReportsAFailureLater) {
  struct Case {
    const char* what;
    bool fails;  // the connection's writes fail
  };
  const Case kCases[] = {{"written at once, nothing at the end of the pass", false},
                         {"a failed write is handled on a later turn", true}};
  MessagePumpLoop loop;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedSession s;
    ErrorRecovery recovery;
    s.session->set_recovery_observer(&recovery);
    if (c.fails) {
      // The session's own stream, under its adapter, is swapped for one that fails.
      std::vector<Bytes> failed;
      auto failing = std::make_unique<ResetStream>(true, &failed);
      s.session->SetTransport(std::move(failing));
      s.writes.clear();
    }
    CountingDelegate delegate;
    Session* const session = s.session.get();
    SessionChannel channel(std::move(s.session));
    channel.set_delegate(&delegate);
    size_t writes_at_once = 0;
    loop.PostTask([&] {
      channel.BeginBatch();
      for (uint32_t i = 0; i < 3; ++i) {
        const Bytes message = Message(i, 40);
        ASSERT_EQ(channel.Send(Pickle(message.data(), 40)), 0);
      }
      channel.EndBatch();
      writes_at_once = s.writes.size();
      // Nothing is reported from inside the call.
      EXPECT_TRUE(recovery.errors.empty());
      EXPECT_EQ(delegate.disconnects, 0);
    });
    loop.DoWork();
    if (!c.fails) {
      ASSERT_EQ(writes_at_once, 1u);
      EXPECT_EQ(s.writes[0], Join({DataPacket(0, 0, Message(0, 40)),
                                   DataPacket(1, 0, Message(1, 40)),
                                   DataPacket(2, 0, Message(2, 40))}));
      EXPECT_EQ(s.writes.size(), 1u);
      continue;
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return !recovery.errors.empty(); }, 5000));
    EXPECT_EQ(recovery.errors[0], net::ERR_CONNECTION_RESET);
    EXPECT_EQ(session->state(), Session::kEstablished);
  }
}

TEST(SessionOverStreamTest, SessionGoneWhileItsBatchWaits) {
  struct Case {
    const char* what;
    bool inside_data;  // destroyed by its listener inside OnData, else between passes
  };
  const Case kCases[] = {{"between passes", false}, {"by its listener", true}};
  MessagePumpLoop loop;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_unique<ScriptedSession>();
    std::vector<Bytes>& writes = s->writes;
    const Bytes message = Message(1, 2000);
    ASSERT_EQ(s->session->Send(message.data(), 2000), net::OK);
    if (c.inside_data) {
      s->sink.on_data = [&] { s->session.reset(); };
      s->stream->Feed(PeerFragments(8));
    } else {
      s->session.reset();
    }
    // What the session had queued went out as it closed; nothing is left
    // for the end of the pass.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 3u * kDataPacketOverhead + 2000);
    loop.DoWork();
    EXPECT_EQ(writes.size(), 1u);
    s.reset();
  }
}

// A raw TCP peer that logs the session in: it answers the create request
// and then does what the test asks.
class RawPeer {
 public:
  RawPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, taken over by the connection: the session's
    // writes back up in its own socket soon.
    int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~RawPeer() {
    if (peer_ >= 0) close(peer_);
    close(listener_);
  }
  uint16_t port() const { return port_; }

  // Takes the connection (non-blocking), reads the create request and
  // answers it, running the loop meanwhile.
  bool LogIn(IoMessageLoop& loop) {
    bool done = RunUntil(loop, [&] {
      if (peer_ < 0) peer_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
      if (peer_ < 0) return false;
      uint8_t buffer[512];
      ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
      if (n > 0) request_.insert(request_.end(), buffer, buffer + n);
      return request_.size() >= 2 && request_.size() >= 2u + LoadLE16(request_.data());
    });
    if (!done) return false;
    Bytes response = CreateResponse();
    return send(peer_, response.data(), response.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(response.size());
  }
  // Reads what waits, up to `limit` bytes.
  size_t ReadSome(size_t limit) {
    Bytes buffer(limit);
    ssize_t n = recv(peer_, buffer.data(), limit, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  // Closes with a reset: whatever the session writes next fails.
  void Reset() {
    linger hard{1, 0};
    setsockopt(peer_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer_);
    peer_ = -1;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  Bytes request_;
};

TEST(SessionOverStreamTest, PeerThatClosesInTheMiddleOfABatchedWrite) {
  struct Case {
    const char* what;
    bool partly_sent;  // the socket took part of the batch, the rest waits
  };
  const Case kCases[] = {{"batch queued, not yet written", false},
                         {"batch partly taken by the socket", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MessagePumpLoop loop;
    RawPeer peer;
    StreamMessageSink sink;
    ErrorRecovery recovery;
    Session session;
    session.SetTransport(
        std::make_unique<TcpTransport>(TcpRole::kActive, "127.0.0.1", peer.port()));
    session.set_listener(&sink);
    session.set_recovery_observer(&recovery);
    session.set_user_name("operator");
    ASSERT_EQ(session.Open(), net::OK);
    ASSERT_TRUE(peer.LogIn(loop));
    ASSERT_TRUE(RunUntil(loop, [&] { return sink.opened; }));
    auto* adapter = static_cast<StreamTransportAdapter*>(session.transport());
    const Socket* socket = static_cast<TcpTransport*>(adapter->stream())->socket();
    const Bytes message = Message(3, 200000);
    if (c.partly_sent) {
      // A small send buffer: the window's write is taken only in part.
      int small = 4096;
      ASSERT_EQ(setsockopt(socket->handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
      ASSERT_EQ(session.Send(message.data(), 200000), net::OK);
      loop.DoWork();
      EXPECT_GT(socket->pending_output(), 0u);
      EXPECT_GT(peer.ReadSome(1000), 0u);
      peer.Reset();
    } else {
      ASSERT_EQ(session.Send(message.data(), 200000), net::OK);
      peer.Reset();
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return !recovery.errors.empty(); }));
    // The connecting side keeps the session and tries again; what it
    // holds is intact.
    EXPECT_EQ(session.state(), Session::kEstablished);
    EXPECT_EQ(session.unacknowledged_fragments() + session.queued_fragments(),
              (200000 + kMaxFragmentSize - 1) / kMaxFragmentSize);
    EXPECT_TRUE(sink.closed.empty());
  }
}

}  // namespace
}  // namespace base
