#include "common/base/net/stream_transport.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "common/base/byte_order.h"
#include "common/base/net/frame_parser.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Join;
using test::Packet;
using test::ScriptedStream;

// Frames 0x68, L, then L bytes; anything else in front is refused. A
// checked frame's last byte is the sum of the L - 1 before it: a whole frame
// whose sum fails is refused too.
class StartByteParser : public FrameParser {
 public:
  explicit StartByteParser(bool checked = false)
      : FrameParser(storage_, sizeof storage_), checked_(checked) {}
  std::unique_ptr<FrameParser> Clone() const override {
    return std::make_unique<StartByteParser>(checked_);
  }
  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override {
    if (available == 0) {
      *needed = 1;
      return true;
    }
    if (data[0] != 0x68) {
      logger()->Printf("Bad first byte - %02Xh", data[0]);
      return false;
    }
    *needed = available < 2 ? 2 : data[1] + 2u;
    if (checked_ && available == *needed && available > 2) {
      uint8_t sum = 0;
      for (uint32_t i = 2; i + 1 < available; ++i) sum = static_cast<uint8_t>(sum + data[i]);
      if (sum != data[available - 1]) {
        logger()->Write("Bad sum");
        return false;
      }
    }
    return true;
  }

 private:
  uint8_t storage_[300];
  bool checked_;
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

TEST(StreamTransportAdapterTest, OneReadTakesEveryFrameItHolds) {
  constexpr uint32_t kBuffer = StreamTransportAdapter::kReadSize + PacketFramer::kCapacity;
  struct Case {
    const char* what;
    int packets;
    size_t body;
    std::vector<uint32_t> read_sizes;  // what the adapter asked of each read
  };
  const Case kCases[] = {
      // Everything in the first read, which asks for the whole buffer.
      {"a hundred small packets", 100, 10, {kBuffer}},
      // More than one read holds: the first fills the buffer, the second
      // asks for the room left behind the frame the first cut short.
      {"past the read size", 20, 4000, {kBuffer, kBuffer - (kBuffer % 4002)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    std::vector<std::string> expected;
    Bytes stream;
    for (int i = 0; i < c.packets; ++i) {
      Bytes packet = Packet(std::string(c.body, static_cast<char>('a' + i % 26)));
      expected.push_back("data " + HexDump(packet.data(), packet.size()));
      stream.insert(stream.end(), packet.begin(), packet.end());
    }
    f.stream->Feed(stream);
    EXPECT_EQ(f.listener.events, expected);
    EXPECT_EQ(f.stream->read_sizes, c.read_sizes);
    EXPECT_EQ(f.adapter->counter(), stream.size());
  }
}

TEST(StreamTransportAdapterTest, FrameSplitAcrossTwoReadsIsKept) {
  const Bytes stream = Join({Packet("a"), Packet(""), Packet(std::string(300, 'x')), Packet("bc")});
  // Where each frame ends in the stream, and what it is handed on as.
  std::vector<size_t> ends;
  std::vector<std::string> frames;
  for (size_t at = 0; at < stream.size();) {
    size_t size = 2 + LoadLE16(stream.data() + at);
    frames.push_back("data " + HexDump(stream.data() + at, size));
    at += size;
    ends.push_back(at);
  }
  for (size_t split = 1; split < stream.size(); ++split) {
    SCOPED_TRACE(split);
    Fixture f;
    f.stream->Feed(Bytes(stream.begin(), stream.begin() + static_cast<long>(split)));
    // The frames that lie wholly in the first read, and no more.
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= split) ++whole;
    EXPECT_EQ(f.listener.events, std::vector<std::string>(frames.begin(), frames.begin() + static_cast<long>(whole)));
    f.stream->Feed(Bytes(stream.begin() + static_cast<long>(split), stream.end()));
    EXPECT_EQ(f.listener.events, frames);
  }
}

TEST(StreamTransportAdapterTest, BytesArrivingWhileFramesAreHandedOnWaitTheirTurn) {
  // A listener that runs the loop inside OnData, during which the stream
  // turns readable again.
  Fixture f;
  bool fed = false;
  f.listener.on_data = [&](const uint8_t*, uint32_t) {
    if (fed) return;
    fed = true;
    f.stream->Feed(Packet("c"));
  };
  f.stream->Feed(Join({Packet("a"), Packet("b")}));
  EXPECT_EQ(f.listener.events,
            (std::vector<std::string>{"data 01 00 61", "data 01 00 62", "data 01 00 63"}));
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

// A line full of noise (a thousand bytes a second) leaves one line a
// minute: the first byte skipped has the parser's line, the rest are
// counted, the count goes out with the first read a minute after the last
// line and when the stream closes; lines and counts make up every byte
// skipped, and the frames between the noise are all delivered.
TEST(StreamTransportAdapterTest, SkippedBytesAreLoggedAtMostOnceAMinuteAndCounted) {
  test_support::FakeTicks ticks;
  test_support::LogRecorder log;
  auto parser = std::make_unique<StartByteParser>();
  parser->set_resync(true);
  parser->set_logger(&log);
  Fixture f(std::move(parser));
  const std::string kCount = "Bytes skipped before a frame start since the last line: ";
  // Bytes accounted for by the log: a line each, and the counts.
  const auto logged = [&] {
    int total = 0;
    for (const std::string& line : log.lines()) {
      if (line.starts_with("Bad first byte")) ++total;
      if (const size_t at = line.find(kCount); at != std::string::npos)
        total += std::stoi(line.substr(at + kCount.size()));
    }
    return total;
  };
  int skipped = 0, frames = 0;
  // 20 seconds: 10 bytes of noise every 10 ms, a frame every second.
  for (int ms = 0; ms < 20'000; ms += 10) {
    f.stream->Feed(Bytes(10, 0xFF));
    skipped += 10;
    if (ms % 1000 == 0) {
      f.stream->Feed({0x68, 0x01, 0x42});
      ++frames;
    }
    test_support::FakeTicks::Advance(10);
  }
  EXPECT_EQ(std::count(f.listener.events.begin(), f.listener.events.end(), "data 68 01 42"),
            frames);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Bad first byte - FFh"});
  // A minute after the line, the next read brings the count of every byte
  // skipped but the first (its own is counted for the next line).
  test_support::FakeTicks::Advance(40'000);
  f.stream->Feed({0x00});
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1], kCount + std::to_string(skipped - 1));
  ++skipped;
  // And closing brings the rest.
  f.stream->Feed({0x01, 0x02});
  skipped += 2;
  f.adapter->Close();
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[2], kCount + "3");
  EXPECT_EQ(logged(), skipped);
}

// A line's silence bounds a frame: a start the line leaves unfinished is a
// false start, left behind by its first byte, and the bytes after it are cut
// again, so the frames they hold are taken once the line falls silent. A
// frame whose line pauses less than the gap is whole. Every byte dropped is
// told, the first drop of a minute in a line, the rest in counts.
TEST(StreamTransportAdapterTest, TheLinesSilenceEndsAFalseStartAndTheBytesAfterItAreCutAgain) {
  constexpr uint32_t kGapMs = 10;
  const Bytes kFrame = {0x68, 0x03, 0xAA, 0xBB, 0x65};
  struct Case {
    const char* what;
    std::vector<test::LineStep> steps;  // taken: frames kFrame
    uint64_t dropped;
  };
  const Bytes kHead(kFrame.begin(), kFrame.begin() + 2), kTail(kFrame.begin() + 2, kFrame.end());
  const Case kCases[] = {
      {"a start that holds the frame behind it", {{{0x68, 0x40}, 2, 0}, {kFrame, kGapMs, 1}}, 2},
      {"frames inside a start", {{Join({{0x68, 0x40}, kFrame, kFrame, {0x33}}), kGapMs, 2}}, 3},
      {"a frame cut short, then a frame", {{{0x68, 0x05, 0x11}, kGapMs, 0}, {kFrame, 0, 1}}, 3},
      {"a pause within a frame shorter than the gap", {{kHead, kGapMs - 1, 0}, {kTail, 0, 1}}, 0},
      {"the silence cuts a frame", {{kHead, kGapMs, 0}, {kTail, kGapMs, 0}, {kFrame, 0, 1}}, 5},
      {"a false start whose sum fails", {{{0x68, 0x01, 0x33}, 0, 0}, {kFrame, 0, 1}}, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test_support::FakeTicks ticks;
    IoMessageLoop loop;
    test_support::LogRecorder log;
    auto parser = std::make_unique<StartByteParser>(true);
    parser->set_resync(true);
    parser->set_logger(&log);
    Fixture f(std::move(parser));
    f.adapter->set_frame_gap(kGapMs);
    const std::string frame = "data " + HexDump(kFrame.data(), kFrame.size());
    for (const test::LineStep& step : c.steps) {
      f.stream->Feed(step.bytes);
      test_support::FakeTicks::Advance(step.then_ms);
      test_support::RunTurns(loop, 2);
      EXPECT_EQ(std::count(f.listener.events.begin(), f.listener.events.end(), frame),
                step.taken);
    }
    EXPECT_EQ(f.adapter->pending_bytes(), 0u);
    f.adapter->Close();
    // One line for the first drop; the rest in one count at the close.
    EXPECT_EQ(test::DroppedBytesMismatch(log.lines(), {"Bad first byte", "Bad sum"}, c.dropped, 2),
              "");
    EXPECT_LE(log.lines().size(), 2u) << ::testing::PrintToString(log.lines());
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
