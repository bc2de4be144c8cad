#include "common/base/net/stream_descriptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_until.h"

namespace base {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::RunUntil;

class RecordingDelegate : public StreamDescriptor::Delegate {
 public:
  void OnDescriptorReadable() override {}
  void OnDescriptorDrained() override { ++drained; }
  void OnDescriptorClosed(NetError error) override { closed.push_back(error); }
  int drained = 0;
  std::vector<NetError> closed;
};

// A connected pair of stream sockets: the descriptor's end, with a small
// send buffer so that writes back up soon, and the peer's end, which the
// test reads (or not).
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    ours_ = fds[0];
    peer_ = fds[1];
    int small = 4096;
    ASSERT_EQ(setsockopt(ours_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }

  // Everything the peer can read now, added to `into`.
  void Drain(Bytes* into) {
    uint8_t buffer[8192];
    for (;;) {
      ssize_t n = read(peer_, buffer, sizeof buffer);
      if (n <= 0) return;
      into->insert(into->end(), buffer, buffer + n);
    }
  }

  MessagePumpLoop loop_;
  int ours_ = -1;  // taken by the descriptor
  int peer_ = -1;
};

TEST_F(SocketPairTest, AGatheredWriteKeepsItsOrderPastTheSliceLimitAndAFullSocket) {
  StreamDescriptor stream(StreamDescriptor::Kind::kSocket, &MapSystemError, 1 << 20);
  RecordingDelegate delegate;
  ASSERT_EQ(stream.Attach(ours_, &delegate), net::OK);
  // More slices than one system call takes, some empty, then one larger
  // than the socket holds.
  std::vector<Bytes> pieces;
  for (int i = 0; i < 3000; ++i) pieces.emplace_back(i % 7, static_cast<uint8_t>(i));
  pieces.emplace_back(100000, 0xAB);
  std::vector<WriteSlice> slices;
  Bytes expected;
  for (const Bytes& piece : pieces) {
    slices.push_back(WriteSlice{piece.data(), static_cast<uint32_t>(piece.size())});
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(stream.WriteGather(slices.data(), slices.size()), static_cast<int>(expected.size()));
  EXPECT_GT(stream.pending_output(), 0u);
  // A later write goes behind what waits.
  const Bytes tail = {1, 2, 3};
  EXPECT_EQ(stream.Write(tail.data(), 3), 3);
  expected.insert(expected.end(), tail.begin(), tail.end());

  Bytes received;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    Drain(&received);
    return received.size() >= expected.size();
  }));
  EXPECT_EQ(received, expected);
  EXPECT_EQ(stream.pending_output(), 0u);
  EXPECT_GE(delegate.drained, 1);
  EXPECT_TRUE(delegate.closed.empty());
}

TEST_F(SocketPairTest, AGatheredWritePastTheBoundFailsTheStream) {
  StreamDescriptor stream(StreamDescriptor::Kind::kSocket, &MapSystemError, 1000);
  RecordingDelegate delegate;
  ASSERT_EQ(stream.Attach(ours_, &delegate), net::OK);
  const Bytes big(200000, 0x11);
  const WriteSlice slices[] = {{big.data(), 100000}, {big.data() + 100000, 100000}};
  EXPECT_EQ(stream.WriteGather(slices, 2), net::ERR_INSUFFICIENT_RESOURCES);
  // Nothing is taken after the failure, which is reported on a later turn.
  EXPECT_EQ(stream.Write(big.data(), 1), net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(delegate.closed.empty());
  ASSERT_TRUE(RunUntil(loop_, [&] { return !delegate.closed.empty(); }));
  EXPECT_EQ(delegate.closed, std::vector<NetError>{net::ERR_INSUFFICIENT_RESOURCES});
  stream.Close();
}

TEST_F(SocketPairTest, AGatheredWriteToAPeerThatHasGoneFails) {
  StreamDescriptor stream(StreamDescriptor::Kind::kSocket, &MapSystemError, 1 << 20);
  RecordingDelegate delegate;
  ASSERT_EQ(stream.Attach(ours_, &delegate), net::OK);
  close(peer_);
  peer_ = -1;
  const Bytes bytes(10, 0x22);
  const WriteSlice slices[] = {{bytes.data(), 5}, {bytes.data() + 5, 5}};
  // No signal; the error now and once more on a later turn.
  int result = stream.WriteGather(slices, 2);
  EXPECT_LT(result, 0);
  ASSERT_TRUE(RunUntil(loop_, [&] { return !delegate.closed.empty(); }));
  EXPECT_EQ(delegate.closed, std::vector<NetError>{result});
  stream.Close();
}

}  // namespace
}  // namespace base
