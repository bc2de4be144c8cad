#include "platform/service_manager.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gtest/gtest.h"

namespace platform {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
    EXPECT_NE(text.find("Description=Test SCADA Server\n"), std::string::npos);
  }
  EXPECT_THROW(UnitFileText(TestUnit("/opt/a\nExecStartPre=/bin/evil")), std::invalid_argument);
}

TEST(ServiceManagerTest, InstallAndUninstallInAFolder) {
  char folder[] = "/tmp/unit_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ServiceUnit unit = TestUnit("/opt/scada/server");
  unit.environment = {{"SCADA_DATA_DIR", "/var/lib/scada"}};
  std::string path = std::string(folder) + "/TestScadaServer.service";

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
  EXPECT_EQ(UninstallServiceUnit(unit.name, folder), UnitChange::kUnchanged);

  EXPECT_THROW(InstallServiceUnit(unit, std::string(folder) + "/missing"), std::system_error);
  std::filesystem::remove_all(folder);
}

TEST(ServiceManagerTest, NotifiesTheSocketNamedByTheEnvironment) {
  char folder[] = "/tmp/notify_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/notify";
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  EXPECT_TRUE(NotifyServiceManager("READY=1"));
  char buffer[64] = {};
  ASSERT_EQ(recv(fd, buffer, sizeof buffer - 1, 0), 7);
  EXPECT_STREQ(buffer, "READY=1");
  unsetenv("NOTIFY_SOCKET");
  close(fd);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
