#include "common/base/net/stream_transport.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "testing/comm_test_support.h"
#include "common/base/net/frame_parser.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Join;
using test::Packet;

// A stream whose bytes the test hands in piece by piece; each Feed is one
// readiness, and a read never passes the piece it is in (as one TCP segment
// after another).
class ScriptedStream : public Transport {
 public:
  explicit ScriptedStream(bool open) { open_ = open; }

  void Feed(const Bytes& piece) {
    pieces_.push_back(piece);
    if (listener_ != nullptr) listener_->OnReadable();
  }
  void PeerCloses(NetError error) {
    open_ = false;
    if (listener_ != nullptr) listener_->OnClosed(error);
  }

  NetError Open() override {
    open_ = true;
    if (listener_ != nullptr) listener_->OnOpened();
    return net::OK;
  }
  void Close() override { open_ = false; }
  int Read(uint8_t* buffer, uint32_t size) override {
    while (!pieces_.empty() && pieces_.front().empty()) pieces_.pop_front();
    if (pieces_.empty()) return 0;
    Bytes& piece = pieces_.front();
    uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(piece.size()));
    std::copy(piece.begin(), piece.begin() + n, buffer);
    piece.erase(piece.begin(), piece.begin() + n);
    read_sizes.push_back(size);
    return static_cast<int>(n);
  }
  int Write(const uint8_t* data, uint32_t size) override {
    written.insert(written.end(), data, data + size);
    return static_cast<int>(size);
  }
  std::string GetName() const override { return "script"; }
  bool IsMessageOriented() const override { return false; }

  Bytes written;
  std::vector<uint32_t> read_sizes;

 private:
  std::deque<Bytes> pieces_;
};

// Frames 0x68, L, then L bytes; anything else in front is refused.
class StartByteParser : public FrameParser {
 public:
  StartByteParser() : FrameParser(storage_, sizeof storage_) {}
  std::unique_ptr<FrameParser> Clone() const override {
    return std::make_unique<StartByteParser>();
  }
  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override {
    if (available == 0) {
      *needed = 1;
      return true;
    }
    if (data[0] != 0x68) return false;
    *needed = available < 2 ? 2 : data[1] + 2u;
    return true;
  }

 private:
  uint8_t storage_[300];
};

struct Fixture {
  explicit Fixture(std::unique_ptr<FrameParser> framer = std::make_unique<PacketFramer>()) {
    auto owned = std::make_unique<ScriptedStream>(true);
    stream = owned.get();
    adapter = std::make_unique<StreamTransportAdapter>(std::move(owned), std::move(framer));
    adapter->set_listener(&listener);
  }
  ScriptedStream* stream;
  test::RecordingListener listener;
  std::unique_ptr<StreamTransportAdapter> adapter;
};

TEST(StreamTransportAdapterTest, CutsWholeFramesOutOfPieces) {
  struct Case {
    const char* what;
    std::vector<Bytes> pieces;
    std::vector<std::string> events;
  };
  const Bytes abc = Packet("abc");
  const Case kCases[] = {
      {"three segments: 1 byte, 2 bytes, the rest",
       {{abc[0]}, {abc[1], abc[2]}, {abc[3], abc[4]}},
       {"data 03 00 61 62 63"}},
      {"two packets in one segment",
       {Join({Packet("x"), Packet("yz")})},
       {"data 01 00 78", "data 02 00 79 7A"}},
      {"an empty packet", {Packet("")}, {"data 00 00"}},
      {"a packet of the largest size", {Packet(std::string(4094, 'q'))},
       {"data " + HexDump(Packet(std::string(4094, 'q')).data(), 4096)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    uint32_t total = 0;
    for (const Bytes& piece : c.pieces) {
      f.stream->Feed(piece);
      total += static_cast<uint32_t>(piece.size());
      // Nothing is delivered before the frame is whole.
      if (&piece != &c.pieces.back()) {
        EXPECT_TRUE(f.listener.events.empty());
      }
    }
    EXPECT_EQ(f.listener.events, c.events);
    EXPECT_EQ(f.adapter->counter(), total);
  }
}

TEST(StreamTransportAdapterTest, NeverReadsPastTheFrameItAssembles) {
  Fixture f;
  f.stream->Feed(Join({Packet("abcd"), Packet("e")}));
  // Length, body, next length, next body: each read asks only what is missing.
  EXPECT_EQ(f.stream->read_sizes, (std::vector<uint32_t>{2, 4, 2, 1}));
}

TEST(StreamTransportAdapterTest, RefusedLengthEndsTheConnection) {
  Fixture f;
  // 4095 announced: what follows is the rest of that frame, so even a well
  // formed packet behind it is never delivered.
  f.stream->Feed(Join({{0xFF, 0x0F, 1, 2, 3}, Packet("ok")}));
  EXPECT_EQ(f.listener.events, std::vector<std::string>{"closed FAILED"});
  EXPECT_FALSE(f.adapter->is_open());
  EXPECT_FALSE(f.stream->is_open());
  EXPECT_EQ(f.adapter->Write(reinterpret_cast<const uint8_t*>("x"), 1), net::ERR_INVALID_HANDLE);
  EXPECT_TRUE(f.stream->written.empty());
}

TEST(StreamTransportAdapterTest, ResyncSkipsRefusedBytes) {
  struct Case {
    const char* what;
    std::vector<Bytes> pieces;
  };
  const Case kCases[] = {
      {"garbage and frame together", {{0x01, 0x02, 0x68, 0x02, 0xAA, 0xBB}}},
      {"garbage, then the frame", {{0x01, 0x02}, {0x68, 0x02, 0xAA, 0xBB}}},
      {"garbage ending in a start byte", {{0x01, 0x68}, {0x02, 0xAA, 0xBB}}},
      {"garbage between frames", {{0x68, 0x00, 0x55}, {0x68, 0x02, 0xAA, 0xBB}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto parser = std::make_unique<StartByteParser>();
    parser->set_resync(true);
    Fixture f(std::move(parser));
    for (const Bytes& piece : c.pieces) f.stream->Feed(piece);
    ASSERT_FALSE(f.listener.events.empty());
    EXPECT_EQ(f.listener.events.back(), "data 68 02 AA BB");
    EXPECT_FALSE(f.listener.Heard("closed FAILED"));
    EXPECT_TRUE(f.adapter->is_open());
  }
}

TEST(StreamTransportAdapterTest, ListenerMayCloseOrDeleteTheAdapterInsideItsCalls) {
  for (const test::ReentryCase& c : test::kReentryCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    test::ActInside(c, &f.listener, &f.adapter);
    if (c.in_data) {
      f.stream->Feed(Join({Packet("1"), Packet("2")}));
      EXPECT_EQ(f.listener.events, std::vector<std::string>{"data 01 00 31"});
    } else {
      f.stream->PeerCloses(net::ERR_CONNECTION_RESET);
      EXPECT_EQ(f.listener.events, std::vector<std::string>{"closed CONNECTION_RESET"});
    }
    EXPECT_EQ(f.adapter == nullptr, c.destroy);
  }
}

TEST(StreamTransportAdapterTest, OpenCloseAndPassThrough) {
  auto owned = std::make_unique<ScriptedStream>(false);
  ScriptedStream* stream = owned.get();
  StreamTransportAdapter adapter(std::move(owned), std::make_unique<PacketFramer>());
  test::RecordingListener listener;
  adapter.set_listener(&listener);
  EXPECT_FALSE(adapter.is_open());
  EXPECT_EQ(adapter.GetName(), "MSG:script");
  EXPECT_TRUE(adapter.IsMessageOriented());
  uint8_t buffer[8];
  EXPECT_EQ(adapter.Read(buffer, sizeof buffer), net::ERR_UNEXPECTED);
  EXPECT_EQ(adapter.Write(buffer, 1), net::ERR_INVALID_HANDLE);

  EXPECT_EQ(adapter.Open(), net::OK);
  EXPECT_TRUE(adapter.is_open());
  EXPECT_EQ(listener.events, std::vector<std::string>{"opened"});
  const uint8_t out[] = {1, 2, 3};
  EXPECT_EQ(adapter.Write(out, 3), 3);
  EXPECT_EQ(stream->written, Bytes({1, 2, 3}));

  // Half a packet, then the stream breaks: the next connection starts clean.
  stream->Feed({0x03, 0x00, 'a'});
  stream->PeerCloses(net::OK);
  EXPECT_FALSE(adapter.is_open());
  EXPECT_EQ(adapter.Write(out, 3), net::ERR_INVALID_HANDLE);
  EXPECT_EQ(adapter.Open(), net::OK);
  stream->Feed(Packet("new"));
  EXPECT_EQ(listener.events.back(), "data 03 00 6E 65 77");

  adapter.Close();
  stream->Feed(Packet("late"));
  EXPECT_EQ(listener.events.back(), "data 03 00 6E 65 77");
}

}  // namespace
}  // namespace base
