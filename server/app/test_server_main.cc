// The server's entry with the real components where they exist and
// placeholders carrying the real names for the rest, for the end-to-end
// tests of start-up and shutdown order. Its device manager makes
// CommandDevices: an IEC link and its devices, once enabled, hold the
// control commands they are given, so that tests see commands in flight.
//
// With SCADA_TEST_HISTORY_GATE naming a FIFO, the history's first commit
// made at once (that of a manual value) waits until a writer has opened the
// FIFO and closed it again: tests hold a manual value under way, and the
// requests of its channel behind it, for as long as they need.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "server/app/core/server_components.h"
#include "server/app/core/server_entry.h"
#include "server/app/realtime/command_device_test_support.h"
#include "server/history/history_test_support.h"

namespace {

constexpr char kHistoryGateVariable[] = "SCADA_TEST_HISTORY_GATE";

// Waits, once per process, until a writer has come and gone on the FIFO.
void PassHistoryGate(const std::string& fifo) {
  static std::once_flag passed;
  std::call_once(passed, [&] {
    int fd;
    do {
      fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    for (char byte;;) {
      const ssize_t n = read(fd, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    close(fd);
  });
}

class GatedHistoryStorage : public history::ForwardingStorage {
 public:
  GatedHistoryStorage(std::unique_ptr<history::HistoryStorage> store, std::string fifo)
      : ForwardingStorage(std::move(store)), fifo_(std::move(fifo)) {}
  bool CommitNow() override {
    PassHistoryGate(fifo_);
    return ForwardingStorage::CommitNow();
  }

 private:
  std::string fifo_;
};

history::StorageFactory HistoryStores() {
  const char* fifo = std::getenv(kHistoryGateVariable);
  if (fifo == nullptr || *fifo == '\0') return history::CreateHistoryStorage;
  return [gate = std::string(fifo)](int32_t type, base::LogTarget* log) {
    return std::make_unique<GatedHistoryStorage>(history::CreateHistoryStorage(type, log), gate);
  };
}

server::ServerComponents BuildWithPlaceholders() {
  server::ServerComponents c = server::BuildServerComponentsWithDevices(
      std::make_unique<server::test::CommandScanner>(), HistoryStores());
  auto fill = [](std::unique_ptr<server::ServerComponent>& slot, const char* name,
                 const char* title) {
    if (!slot) slot = std::make_unique<server::ServerComponent>(name, title);
  };
  fill(c.configuration, "cfg_server", "Configuration Server");
  fill(c.real_time, "rt-server", "Real-Time Server");
  fill(c.history, "history", "History Server");
  fill(c.events, "events", "Event Server");
  return c;
}

}  // namespace

int main(int argc, char** argv) { return server::ServerMain(argc, argv, BuildWithPlaceholders); }
