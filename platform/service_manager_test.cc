/*
 * Checks the unit file's text, installing and uninstalling, and the state notification without
 * touching the machine's systemd. The install test always passes a temporary folder, which keeps
 * systemctl out of play, and the notification test plays the service manager itself with a
 * datagram socket of its own.
 */
#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Only the executable varies between the tests; the fixed name decides the file name,
// TestScadaServer.service.
ServiceUnit TestUnit(std::string executable) {
  ServiceUnit unit;
  unit.name = "TestScadaServer";
  unit.description = "Test SCADA Server";
  unit.executable = std::move(executable);
  unit.arguments = {"-service"};
  return unit;
}

TEST(ServiceManagerTest, UnitTextQuotesWhatSystemdWouldExpand) {
  struct Case { const char* executable; const char* exec_start; };
  // The last path holds every character that gets escaped: '%' and '$' are doubled, while quotes
  // and the backslash get a backslash in front. The space in the second needs only the surrounding
  // quotes.
  const Case kCases[] = {
      {"/opt/scada/server", "ExecStart=\"/opt/scada/server\" \"-service\"\n"},
      {"/opt/my scada/server", "ExecStart=\"/opt/my scada/server\" \"-service\"\n"},
      {"/opt/100%/$HOME/\"q\"\\", "ExecStart=\"/opt/100%%/$$HOME/\\\"q\\\"\\\\\" \"-service\"\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.executable);
    std::string text = UnitFileText(TestUnit(c.executable));
    EXPECT_NE(text.find(c.exec_start), std::string::npos) << text;
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos);
    EXPECT_NE(text.find("Description=Test SCADA Server\n"), std::string::npos);
  }
  // Written as it is, this path would add a directive of its own to the unit.
  EXPECT_THROW(UnitFileText(TestUnit("/opt/a\nExecStartPre=/bin/evil")), std::invalid_argument);
}

TEST(ServiceManagerTest, InstallAndUninstallInAFolder) {
  const ScopedTempDir temp_dir("unit_test");
  const std::string& folder = temp_dir.path();
  ASSERT_FALSE(folder.empty());
  ServiceUnit unit = TestUnit("/opt/scada/server");
  unit.environment = {{"SCADA_DATA_DIR", "/var/lib/scada"}};
  std::string path = folder + "/TestScadaServer.service";

  EXPECT_EQ(InstallServiceUnit(unit, folder), UnitChange::kDone);
  std::string text = ReadFile(path);
  EXPECT_EQ(text, UnitFileText(unit));
  EXPECT_NE(text.find("Environment=\"SCADA_DATA_DIR=/var/lib/scada\"\n"), std::string::npos);

  // A second install leaves the unit as it is.
  ServiceUnit other = TestUnit("/elsewhere/server");
  EXPECT_EQ(InstallServiceUnit(other, folder), UnitChange::kUnchanged);
  EXPECT_EQ(ReadFile(path), text);

  EXPECT_EQ(UninstallServiceUnit(unit.name, folder), UnitChange::kDone);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The file is already gone, so a second uninstall reports no change instead of an error.
  EXPECT_EQ(UninstallServiceUnit(unit.name, folder), UnitChange::kUnchanged);

  // The target folder does not exist, so the write fails and comes out as an exception.
  EXPECT_THROW(InstallServiceUnit(unit, folder + "/missing"), std::system_error);
}

TEST(ServiceManagerTest, NotifiesTheSocketNamedByTheEnvironment) {
  const ScopedTempDir folder("notify_test");
  ASSERT_FALSE(folder.path().empty());
  std::string path = folder.path() + "/notify";
  // The socket is bound before anything is sent, and the datagram waits in its queue until recv,
  // so one thread is enough for both ends.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  {
    const ScopedEnv no_socket("NOTIFY_SOCKET", nullptr);
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
  }
  {
    const ScopedEnv socket_named("NOTIFY_SOCKET", path.c_str());
    EXPECT_TRUE(NotifyServiceManager("READY=1"));
  }
  char buffer[64] = {};
  // One byte of the buffer is held back, so the zeroed rest ends the string for the comparison.
  // "READY=1" is 7 bytes, sent without a terminator.
  ASSERT_EQ(recv(fd, buffer, sizeof buffer - 1, 0), 7);
  EXPECT_STREQ(buffer, "READY=1");
  close(fd);
}

}  // namespace
}  // namespace platform
