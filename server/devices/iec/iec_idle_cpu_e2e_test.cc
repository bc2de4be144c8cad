// An idle link costs nothing measurable: the real server, configured over
// "Configuration" with a passive IEC 104 link and its device and a MODBUS
// TCP port with a device, a master connected to the IEC link with the data
// transfer started and the MODBUS port connected, all idle; over 5 seconds
// the server process uses less than 1 % of a core (read from /proc) more
// than the same server used idle before the links were configured, and, in
// an optimised build without sanitizers, less than 1 % in all. (A debug
// build with sanitizers spends about that on the server's own periodic work
// alone.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base/string_util.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "testing/comm_test_support.h"
#include "testing/proc_cpu.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

// Field ids.

// A listening socket that no one answers: the MODBUS port connects to it.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr bool kOptimised = false;
#else
constexpr bool kOptimised = true;
#endif

// The share of a core the process used over 5 seconds of the wall clock,
// after a second to settle; negative when /proc cannot tell.
double IdleShare(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = test_support::ProcCpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double after = test_support::ProcCpuSeconds(pid);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return before < 0 || after < 0 ? -1 : (after - before) / wall;
}

TEST(IecIdleServerE2eTest, AnIdleIecLinkAndModbusPortCostLessThanOnePercentOfACore) {
  base::MessagePumpLoop loop;
  test_support::ScopedTempDir folder("iec_idle_e2e");
  ServerProcess server(SERVER_BINARY, folder.path());
  ASSERT_TRUE(server.ready()) << server.Output();
  ASSERT_TRUE(server.process().WaitForOutput("[rt-server] Connecting tags...")) << server.Output();
  const pid_t pid = server.process().pid();
  const double bare = IdleShare(pid);
  ASSERT_GE(bare, 0);
  base::NetError result = base::net::ERR_FAILED;
  auto root = LogInClient(server.port(), "root", "", &result);
  ASSERT_EQ(result, base::net::OK);
  auto config = std::make_unique<ConfigurationClient>(root.get());
  ASSERT_TRUE(config->connected());
  auto insert = [&](model::TableKind kind, auto&& set) -> int32_t {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config->WaitReply(config->Insert(kind, values.values()));
    EXPECT_TRUE(reply && reply->result == 0) << server.Output();
    return reply ? reply->new_id : 0;
  };

  const uint16_t iec_port = PickFreePort();
  const int32_t link = insert(model::TABLE_IEC_LINK, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_NAME, "Передача МЭК-104");
    v.SetText(model::FIELD_TRANSPORT,
              base::StringPrintf("TCP;Passive;Host=127.0.0.1;Port=%u", iec_port));
    v.SetValue(model::FIELD_COLLECT_DATA, uint8_t{0});
    v.SetValue(model::FIELD_DISABLED, uint8_t{0});
  });
  ASSERT_NE(link, 0);
  ASSERT_NE(insert(model::TABLE_IEC_DEV, [&](model::FieldValueList& v) {
              v.SetValue(model::FIELD_PARENT, link);
              v.SetText(model::FIELD_NAME, "Диспетчерский пункт");
              v.SetValue(model::FIELD_ADDR, uint16_t{1});
              v.SetValue(model::FIELD_DISABLED, uint8_t{0});
            }),
            0);
  SilentListener slave;
  ASSERT_NE(slave.port(), 0);
  const int32_t modbus = insert(model::TABLE_MODBUS_PORTS, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_NAME, "Линия MODBUS");
    v.SetText(model::FIELD_TRANSPORT,
              base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave.port()));
    v.SetValue(model::FIELD_PORT_MODE, uint8_t{2});
  });
  ASSERT_NE(modbus, 0);
  ASSERT_NE(insert(model::TABLE_MODBUS_DEVICES, [&](model::FieldValueList& v) {
              v.SetValue(model::FIELD_PARENT, modbus);
              v.SetText(model::FIELD_NAME, "Счётчик");
              v.SetValue(model::FIELD_ADDRESS, uint8_t{1});
            }),
            0);

  // The master connects (the listener may take a moment) and starts the
  // data transfer.
  std::unique_ptr<base::test::RawClient> master;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    master = std::make_unique<base::test::RawClient>(iec_port);
    if (master->connected()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(master && master->connected()) << server.Output();
  ASSERT_TRUE(master->Send({0x68, 0x04, 0x07, 0x00, 0x00, 0x00}));
  std::vector<uint8_t> received;
  const std::vector<uint8_t> start_con = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
  while (std::chrono::steady_clock::now() < deadline && received.size() < start_con.size()) {
    ASSERT_TRUE(master->ReceiveWaiting(&received));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(received.size(), start_con.size()) << server.Output();
  EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 6), start_con);

  // The workstation leaves: the server is idle but for its links.
  config.reset();
  root.reset();
  const double share = IdleShare(pid);
  ASSERT_GE(share, 0);
  RecordProperty("bare_cpu_percent", base::StringPrintf("%.3f", bare * 100));
  RecordProperty("cpu_percent", base::StringPrintf("%.3f", share * 100));
  EXPECT_LT(share - bare, 0.01) << "idle links took " << (share - bare) * 100
                                << " % of a core (" << share * 100 << " % in all)";
  if (kOptimised) {
    EXPECT_LT(share, 0.01) << "the idle server used " << share * 100 << " % of a core";
  }
  // The link is still up: nothing closed it meanwhile.
  EXPECT_TRUE(master->ReceiveWaiting(&received));
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
}  // namespace server::test
