#include "platform/poller.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int fd[2] = {-1, -1};
};

TEST(PollerTest, ReportsInterestErrorsAndHangups) {
  Poller poller;
  SocketPair pair;
  std::vector<uint32_t> seen;
  Poller::WatchId id = poller.Add(pair.fd[0], Poller::kWritable, [&](uint32_t e) { seen.push_back(e); });
  ASSERT_NE(id, 0u);
  EXPECT_EQ(poller.Dispatch(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], uint32_t{Poller::kWritable});

  // Readable interest only: the writable state is no longer reported.
  ASSERT_TRUE(poller.Modify(id, Poller::kReadable));
  seen.clear();
  EXPECT_EQ(poller.Dispatch(), 0);
  ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
  poller.Wait(1000);
  EXPECT_EQ(poller.Dispatch(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] & Poller::kReadable);

  // The peer closing is a hangup.
  close(pair.fd[1]);
  pair.fd[1] = -1;
  seen.clear();
  poller.Wait(1000);
  poller.Dispatch();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back() & Poller::kHangup);
}

TEST(PollerTest, ACallbackMayRemoveAnotherReadyWatch) {
  Poller poller;
  SocketPair a, b;
  ASSERT_EQ(write(a.fd[1], "x", 1), 1);
  ASSERT_EQ(write(b.fd[1], "x", 1), 1);
  int calls = 0;
  Poller::WatchId first = 0, second = 0;
  first = poller.Add(a.fd[0], Poller::kReadable, [&](uint32_t) {
    ++calls;
    poller.Remove(first);
    poller.Remove(second);
  });
  second = poller.Add(b.fd[0], Poller::kReadable, [&](uint32_t) {
    ++calls;
    poller.Remove(first);
    poller.Remove(second);
  });
  poller.Wait(1000);
  EXPECT_EQ(poller.Dispatch(), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(poller.watch_count(), 0u);
  poller.Remove(12345);  // unknown ids are ignored
  EXPECT_FALSE(poller.Modify(12345, Poller::kReadable));
}

TEST(PollerTest, WakeEndsAWaitFromAnotherThread) {
  Poller poller;
  std::thread waker([&] { poller.Wake(); });
  poller.Wait(-1);  // would wait for ever without the wake
  waker.join();
  EXPECT_EQ(poller.Dispatch(), 0);
}

// A limit in nanoseconds is waited out whole when nothing comes (never
// less: the kernel rounds up, not down), and an event ends the wait at once.
TEST(PollerTest, AWaitInNanosecondsEndsAtItsLimitOrAtAnEvent) {
  Poller poller;
  const auto start = std::chrono::steady_clock::now();
  poller.WaitNanoseconds(2'500'000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2500));
  EXPECT_FALSE(poller.has_pending());

  SocketPair pair;
  int calls = 0;
  ASSERT_NE(poller.Add(pair.fd[0], Poller::kReadable, [&](uint32_t) { ++calls; }), 0u);
  ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
  poller.WaitNanoseconds(60'000'000'000);  // would hang the test without the event
  EXPECT_TRUE(poller.has_pending());
  EXPECT_EQ(poller.Dispatch(), 1);
  EXPECT_EQ(calls, 1);
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Another loop waits on descriptor() in this poller's place: it must turn
// readable for a wake and for a ready watch, and stop being readable once
// the events were taken.
TEST(PollerTest, TheDescriptorIsReadableWhileAWakeOrAnEventWaits) {
  Poller poller;
  SocketPair pair;
  int calls = 0;
  Poller::WatchId id = poller.Add(pair.fd[0], Poller::kReadable, [&](uint32_t) {
    char c;
    EXPECT_EQ(read(pair.fd[0], &c, 1), 1);
    ++calls;
  });
  ASSERT_NE(id, 0u);
  EXPECT_FALSE(Readable(poller.descriptor()));

  std::thread([&] { poller.Wake(); }).join();
  EXPECT_TRUE(Readable(poller.descriptor()));
  EXPECT_EQ(poller.Dispatch(), 0);
  EXPECT_FALSE(Readable(poller.descriptor()));  // the wake was taken

  ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
  EXPECT_TRUE(Readable(poller.descriptor()));
  poller.Wait(1000);
  EXPECT_TRUE(poller.has_pending());  // collected, not yet run
  EXPECT_EQ(poller.Dispatch(), 1);
  EXPECT_FALSE(poller.has_pending());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Readable(poller.descriptor()));
}

TEST(PollerTest, RefusedDescriptorsGiveNoWatch) {
  Poller poller;
  EXPECT_EQ(poller.Add(-1, Poller::kReadable, [](uint32_t) {}), 0u);
  EXPECT_EQ(poller.watch_count(), 0u);
}

}  // namespace
}  // namespace platform
