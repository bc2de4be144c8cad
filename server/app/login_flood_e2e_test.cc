// The real server under floods of connections that never log in, with a
// low descriptor limit, and of wrong-password loops: operators still log
// in, and the server lives on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/ipc/connection_cap.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/configuration_wire.h"
#include "common/model/metrix_data_wire.h"
#include "gtest/gtest.h"
#include "testing/comm_test_support.h"
#include "testing/run_until.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace {

using base::ConnectionCap;
using base::test::RawClient;
using server::test::ClientMessage;
using server::test::TestClient;
using server::test::DescriptorLimits;
using server::test::LogInClient;
using server::test::ServerProcess;

constexpr int kFloodWaitMs = 60000;
// 3,000 digests one after another, 5 ms each on a quiet machine (some 40 ms
// under the sanitizers), and the slowest refusal's 8 s.
constexpr int kPasswordFloodWaitMs = 540000;
// The least round trips another workstation makes while the 3,000 refusals
// come, one at a time: a tenth of them.
constexpr int kPingsMeanwhile = 300;
// A user of the default configuration, without rights.
constexpr char kOperator[] = "Клиент 2";

// Idle connections from a range of loopback addresses (127.0.0.<first> on),
// spread evenly over them.
class Flood {
 public:
  Flood(uint16_t port, int count, int addresses, int first = 10) {
    for (int i = 0; i < count; ++i) {
      const std::string from = "127.0.0." + std::to_string(first + i % addresses);
      clients_.push_back(std::make_unique<RawClient>(port, from.c_str()));
    }
  }

  int connected() const {
    int count = 0;
    for (const auto& client : clients_) count += client->connected();
    return count;
  }
  // Those the server has closed.
  int closed() const {
    int count = 0;
    std::vector<uint8_t> ignored;
    for (const auto& client : clients_) count += !client->ReceiveWaiting(&ignored);
    return count;
  }
  void CloseAll() { clients_.clear(); }

 private:
  std::vector<std::unique_ptr<RawClient>> clients_;
};

// Loops of a guesser, each on a thread of their own: connect from one of
// the addresses, log in as root with a wrong password, wait for the answer
// (or the close), start over. They stop when told, or after kMaxRunTime.
class WrongPasswordLoops {
 public:
  static constexpr auto kMaxRunTime = std::chrono::minutes(3);

  WrongPasswordLoops(uint16_t port, int loops, std::vector<std::string> addresses)
      : port_(port), loops_(static_cast<size_t>(loops)), addresses_(std::move(addresses)) {
    uint8_t packet[base::kControlPacketBufferSize];
    const uint32_t size = base::EncodeCreateRequest(packet, sizeof packet, "root", "guess", false);
    request_.assign(packet, packet + size);
    thread_ = std::thread([this] { Run(); });
  }
  ~WrongPasswordLoops() {
    stop_ = true;
    thread_.join();
  }

  // Answers received (the refusals) and rounds ended either way.
  uint64_t refusals() const { return refusals_; }
  uint64_t rounds() const { return rounds_; }

 private:
  struct Loop {
    int fd = -1;
    bool sent = false;
  };

  void Connect(Loop& loop, size_t index) {
    loop.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    loop.sent = false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, addresses_[index % addresses_.size()].c_str(), &local.sin_addr);
    // The port is chosen at connect, for the pair of addresses: many rounds
    // from few addresses do not run out of ports.
    const int yes = 1;
    setsockopt(loop.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
    bind(loop.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port_);
    connect(loop.fd, reinterpret_cast<sockaddr*>(&server), sizeof server);  // in progress
  }
  void EndRound(Loop& loop, size_t index, bool answered) {
    close(loop.fd);
    ++rounds_;
    if (answered) ++refusals_;
    Connect(loop, index);
  }
  void Run() {
    std::vector<Loop> loops(loops_);
    for (size_t i = 0; i < loops.size(); ++i) Connect(loops[i], i);
    std::vector<pollfd> polled(loops.size());
    const auto end = std::chrono::steady_clock::now() + kMaxRunTime;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      for (size_t i = 0; i < loops.size(); ++i)
        polled[i] = {loops[i].fd, static_cast<short>(loops[i].sent ? POLLIN : POLLOUT), 0};
      if (poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (size_t i = 0; i < loops.size(); ++i) {
        Loop& loop = loops[i];
        if (polled[i].revents == 0) continue;
        if (!loop.sent) {
          // Connected (or failed: the send says which).
          loop.sent = send(loop.fd, request_.data(), request_.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request_.size());
          if (!loop.sent) EndRound(loop, i, false);
          continue;
        }
        uint8_t buffer[256];
        const ssize_t n = recv(loop.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) continue;
        EndRound(loop, i, n > 0);
      }
    }
    for (Loop& loop : loops) close(loop.fd);
  }

  const uint16_t port_;
  const size_t loops_;
  const std::vector<std::string> addresses_;
  std::vector<uint8_t> request_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> refusals_{0};
  std::atomic<uint64_t> rounds_{0};
  std::thread thread_;
};

class LoginFloodE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    // The flood needs descriptors of its own.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1400) GTEST_SKIP() << "the test needs 1400 descriptors";
    saved_ = limit;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  void TearDown() override {
    if (saved_.rlim_max != 0) setrlimit(RLIMIT_NOFILE, &saved_);
  }

  void StartServer(DescriptorLimits descriptors) {
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, folder_,
                                              std::vector<std::string>{}, descriptors);
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  base::NetError LogInRoot() {
    base::NetError result;
    auto client = LogInClient(server_->port(), "root", "", &result);
    return result;
  }
  bool Wait(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kFloodWaitMs);
  }
  size_t Count(const std::string& text) { return server_->CountInOutput(text); }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"login_flood_e2e"};
  const std::string folder_ = temp_dir_.path();
  rlimit saved_{};
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(LoginFloodE2eTest, IdleConnectionsFromOneAddressDoNotKeepOperatorsOut) {
  ASSERT_NO_FATAL_FAILURE(StartServer({1024, 1024}));
  EXPECT_EQ(Count("Descriptor limit 1024"), 1u);
  constexpr int kFlood = 400;
  Flood flood(server_->port(), kFlood, 1);
  ASSERT_EQ(flood.connected(), kFlood);
  // Past its address's share each new one takes the place of the oldest.
  const int refused = kFlood - static_cast<int>(ConnectionCap::kMaxWaitingPerPeer);
  ASSERT_TRUE(Wait([&] { return flood.closed() == refused; })) << flood.closed();

  // The flood is still there; an operator from another address logs in.
  EXPECT_EQ(LogInRoot(), base::net::OK);
  EXPECT_EQ(flood.closed(), refused);
  EXPECT_EQ(Count("Too many connections without a login (32 in all, 32 from 127.0.0.10)"), 1u);
  EXPECT_EQ(Count("Too many connections without a login"), 1u) << "logged once a minute at most";
  server_->ExpectCleanStop();
}

TEST_F(LoginFloodE2eTest, AnOperatorLogsInWhileAFloodHoldsEveryPlace) {
  struct Case {
    const char* what;
    int connections;
    int addresses;
    int first;  // 127.0.0.<first> on
    const char* flood_line;
  };
  const Case kCases[] = {
      {"from the operator's own address", 300, 1, 1,
       "Too many connections without a login (32 in all, 32 from 127.0.0.1)"},
      {"1100 from 40 addresses, the operator's among them", 1100, 40, 1,
       "Too many connections without a login (256 in all"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartServer({1024, 1024}));
    Flood flood(server_->port(), c.connections, c.addresses, c.first);
    ASSERT_EQ(flood.connected(), c.connections);
    ASSERT_TRUE(Wait([&] { return Count(c.flood_line) > 0; })) << server_->Output();
    // The places are full of idle connections: the oldest makes room.
    EXPECT_EQ(LogInRoot(), base::net::OK);
    server_->ExpectCleanStop();
  }
}

TEST_F(LoginFloodE2eTest, TheServerOutlivesFloodsAtItsDescriptorLimit) {
  struct Case {
    const char* what;
    DescriptorLimits descriptors;
    const char* limit_line;
    int connections;
    int addresses;
    const char* flood_line;  // shows the flood has been met
  };
  const Case kCases[] = {
      // More connections than descriptors: the cap keeps them from running
      // out.
      {"1100 at a limit of 1024", {256, 1024}, "Descriptor limit raised from 256 to 1024", 1100,
       40, "Too many connections without a login (256 in all"},
      // Fewer descriptors than the cap: accepting runs out and pauses.
      {"300 at a limit of 128", {128, 128}, "Descriptor limit 128", 300, 10,
       "accept error INSUFFICIENT_RESOURCES"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartServer(c.descriptors));
    EXPECT_EQ(Count(c.limit_line), 1u);
    {
      Flood flood(server_->port(), c.connections, c.addresses);
      ASSERT_EQ(flood.connected(), c.connections);
      ASSERT_TRUE(Wait([&] { return Count(c.flood_line) > 0; })) << server_->Output();
    }
    // Once the flood is gone the operators are served again.
    EXPECT_EQ(LogInRoot(), base::net::OK);
    server_->ExpectCleanStop();
  }
}

// Guessers that loop on wrong passwords fill every place with connections
// that wait for their slowed refusals or for their turn at a check; those
// make room first, and the checks go in turns by address, so the operator
// still logs in. (From one of the guessers' own addresses the operator
// takes a turn among theirs: measured by hand, not here, where a loaded
// machine makes it a matter of chance.)
TEST_F(LoginFloodE2eTest, AnOperatorLogsInDuringWrongPasswordLoops) {
  ASSERT_NO_FATAL_FAILURE(StartServer({1024, 1024}));
  // Eleven addresses; the operator comes from 127.0.0.1.
  std::vector<std::string> addresses;
  for (int i = 10; i < 21; ++i) addresses.push_back("127.0.0." + std::to_string(i));
  constexpr int kLoops = 300;
  WrongPasswordLoops loops(server_->port(), kLoops, addresses);
  // Every place taken, and each loop through a few rounds: the refusals of
  // most are held back, and those connections make room for new ones.
  ASSERT_TRUE(Wait([&] {
    return Count("Too many connections without a login (256 in all") > 0 &&
           loops.rounds() >= static_cast<uint64_t>(3 * kLoops);
  })) << loops.rounds() << " rounds\n" << server_->Output();
  ASSERT_TRUE(Wait([&] {
    return Count(" failed logins in a row from 127.0.0.10: answering in 8000 ms") > 0;
  }));

  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto start = std::chrono::steady_clock::now();
    base::NetError result;
    // Forced: the session of the attempt before may not have ended yet.
    auto client = LogInClient(server_->port(), "root", "", &result, true);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(result, base::net::OK);
    RecordProperty("login_" + std::to_string(attempt) + "_ms", static_cast<int>(took.count()));
  }
  server_->ExpectCleanStop();
}

// A user without rights sends 3,000 changes of its own password with a wrong
// old password, in one write, while another workstation pings its
// "MetrixData" channel: the digests are made off the server's loop, so the
// pings go on being answered while the refusals come (about one per
// refusal, where a loop that made the digests itself answers one between
// the many digests of each read), and the refusals come, slowed down,
// every one and in the order asked.
TEST_F(LoginFloodE2eTest, WrongPasswordChangesKeepNoWorkstationWaiting) {
  ASSERT_NO_FATAL_FAILURE(StartServer({}));
  base::NetError result;
  auto other = LogInClient(server_->port(), "root", "", &result);
  ASSERT_EQ(result, base::net::OK);
  TestClient::Endpoint metrix = other->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  auto guesser = LogInClient(server_->port(), kOperator, "", &result);
  ASSERT_EQ(result, base::net::OK);
  ASSERT_EQ(guesser->rights(), 0);
  TestClient::Endpoint config = guesser->Connect("Configuration");
  ASSERT_TRUE(config.ok());

  // Sent one after another without a turn of the loop: they leave in one
  // write, or in as few as the socket takes.
  constexpr uint32_t kRequests = 3000;
  for (uint32_t i = 1; i <= kRequests; ++i) {
    ASSERT_TRUE(guesser->Send(config.remote_id, model::kConfigSetPassword, i,
                              static_cast<uint32_t>(guesser->user_id()),
                              model::WirePassword{"wrong"}, model::WirePassword{"new"}));
  }

  // The other workstation pings once the guesser's write is out, and again
  // after each answer once another refusal has come: a server that makes
  // the digests off its loop answers each ping before the next refusal.
  std::vector<int32_t> refused;  // the request ids, as they came
  int pings = 0;  // answered while refusals were still to come
  int32_t ping = 0;
  bool ping_out = false;
  size_t refused_at_ping = 0;
  const bool all = guesser->WaitUntil(
      [&] {
        // Taken only when there: a wait inside this one would nest the loop.
        while (guesser->Waiting(config.local_id) > 0) {
          std::optional<ClientMessage> reply = guesser->Next(config.local_id);
          int32_t request = 0, code = 0;
          EXPECT_EQ(reply->type, model::kConfigPasswordSet);
          EXPECT_TRUE(reply->Read(&request, &code));
          EXPECT_EQ(static_cast<uint32_t>(code),
                    static_cast<uint32_t>(base::STATUS_BAD_USER_OR_PASSWORD));
          refused.push_back(request);
        }
        if (ping_out && other->Waiting(metrix.local_id) > 0) {
          EXPECT_TRUE(other->Next(metrix.local_id));
          ping_out = false;
          if (refused.size() < kRequests) ++pings;
        }
        if (!ping_out && (ping == 0 || refused.size() > refused_at_ping)) {
          ping_out = other->Send(metrix.remote_id, model::kMetrixParams, ++ping, std::string("set"));
          refused_at_ping = refused.size();
        }
        return refused.size() >= kRequests;
      },
      kPasswordFloodWaitMs);
  EXPECT_TRUE(all) << refused.size() << " refusals\n" << server_->Output();
  std::vector<int32_t> in_order(kRequests);
  for (uint32_t i = 0; i < kRequests; ++i) in_order[i] = static_cast<int32_t>(i + 1);
  EXPECT_EQ(refused, in_order);
  EXPECT_GE(pings, kPingsMeanwhile) << "the other workstation waited";
  RecordProperty("pings_meanwhile", pings);
  server_->ExpectCleanStop();
}

}  // namespace
