/*
 * Installs and removes the program's systemd unit, and talks to the service manager while the
 * program runs. InstallServiceUnit composes the whole text with UnitFileText before it writes a
 * file, and UninstallServiceUnit takes the file away again; an empty folder argument selects the
 * system folder and with it the systemctl calls. NotifyServiceManager and WriteSystemJournalError
 * stand apart from these and share no state with them.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <span>
#include <string>
#include <system_error>

#include "platform/replace_file.h"

extern char** environ;

namespace platform {
namespace {

constexpr char kSystemUnitFolder[] = "/etc/systemd/system";

// A word of ExecStart= or a value of Environment=, double-quoted: systemd
// takes C-style escapes inside the quotes and expands '%' specifiers and '$'
// variables, so those are doubled.
std::string Quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\n':
      case '\r':
      case '\0':
        // A line break would end the directive and let the rest of the value be read as a new one,
        // so it is refused instead of escaped.
        throw std::invalid_argument("a unit file value cannot hold a line break");
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string UnitPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".service";
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Runs systemctl with the given arguments; true when it exits with 0.
bool Systemctl(std::vector<std::string> args) {
  // The program's own name goes in first, as argv[0]. This has to come before the pointers are
  // collected: argv points into the strings of args, and inserting afterwards would leave those
  // pointers stale.
  args.insert(args.begin(), "systemctl");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR means waiting again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SystemctlOrThrow(std::vector<std::string> args) {
  // The command line for the message is put together before args is moved away. systemctl's exit
  // carries no errno, so ECHILD is used as the code for every failure here.
  std::string what = "systemctl";
  for (const std::string& a : args) what += " " + a;
  if (!Systemctl(std::move(args)))
    throw std::system_error(ECHILD, std::generic_category(), what + " failed");
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string UnitFileText(const ServiceUnit& unit) {
  std::string exec = Quote(unit.executable);
  for (const std::string& a : unit.arguments) exec += " " + Quote(a);
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + unit.description + "\n";
  text += "After=network.target\n\n";
  text += "[Service]\n";
  // With Type=notify systemd counts the service as started only when it reports READY=1, which is
  // what NotifyServiceManager can send. NotifyAccess=main accepts such messages from the main
  // process alone.
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  text += "ExecStart=" + exec + "\n";
  for (const auto& [key, value] : unit.environment)
    text += "Environment=" + Quote(key + "=" + value) + "\n";
  // Each connection holds a descriptor; the usual 1024 would let a flood of
  // connections crowd out the operators (the server raises its soft limit
  // to this at start).
  text += "LimitNOFILE=" + std::to_string(kServiceDescriptorLimit) + "\n";
  text += "KillSignal=SIGTERM\n";
  text += "TimeoutStopSec=60\n\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  // The description is written unquoted and so does not pass through Quote; its line breaks are
  // caught here, before the text is returned.
  if (unit.description.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("a unit file value cannot hold a line break");
  return text;
}

UnitChange InstallServiceUnit(const ServiceUnit& unit, const std::string& unit_folder) {
  bool system = unit_folder.empty();
  std::string folder = system ? kSystemUnitFolder : unit_folder;
  std::string path = UnitPath(folder, unit.name);
  // An existing unit is left alone even when its text differs from the new one; to change it,
  // uninstall first.
  if (Exists(path)) return UnitChange::kUnchanged;
  std::string text = UnitFileText(unit);

  int error = ReplaceFile(
      path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot write " + path);
  // systemd keeps the units it has loaded in memory and sees a changed folder only after a reload.
  if (system) SystemctlOrThrow({"daemon-reload"});
  return UnitChange::kDone;
}

UnitChange UninstallServiceUnit(const std::string& name, const std::string& unit_folder) {
  bool system = unit_folder.empty();
  std::string folder = system ? kSystemUnitFolder : unit_folder;
  std::string path = UnitPath(folder, name);
  if (!Exists(path)) return UnitChange::kUnchanged;
  // systemctl stop waits until the service has stopped; a service that does
  // not run is no error.
  if (system) SystemctlOrThrow({"stop", name + ".service"});
  // ENOENT means that the file went away after the check above, which is the result wanted.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) ThrowErrno("cannot remove " + path);
  if (system) SystemctlOrThrow({"daemon-reload"});
  return UnitChange::kDone;
}

bool NotifyServiceManager(std::string_view state) {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  if (!socket_name || !*socket_name) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(socket_name);
  // A name that fills sun_path completely is refused too, so a path keeps a zero byte after it.
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_name, length);
  if (socket_name[0] == '@') address.sun_path[0] = '\0';  // abstract namespace
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The size covers just the bytes of the name, because in the abstract namespace trailing zeros
  // would count as part of it. "@ab" becomes a zero byte and "ab", three bytes after the offset of
  // sun_path.
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), size);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

void WriteSystemJournalError(const std::string& text) {
  // The text is passed as an argument, not as the format, so a '%' in it is printed as it stands.
  syslog(LOG_DAEMON | LOG_ERR, "%s", text.c_str());
}

}  // namespace platform
