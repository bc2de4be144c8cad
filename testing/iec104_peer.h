// An independent IEC 60870-5-104 controlled station for tests of the IEC
// master: starts testing/iec104_peer.py (Debian's python3-scapy, run by
// /usr/bin/python3) as a child process listening on a loopback port, and
// stops it again. What it answers and the lines it prints are described in
// the script's header.
//
// Every wait is bounded (server::test::kProcessTimeLimit); a peer that did
// not come up leaves ready() false with its output in Output(). Tests skip
// when Available() is false (scapy missing).
//
// Thread contract: the test's thread only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_server_process.h"

namespace test_support {

class Iec104Peer {
 public:
  static std::string ScriptPath() {
#ifdef SCADA_SOURCE_DIR
    return SCADA_SOURCE_DIR "/testing/iec104_peer.py";
#else
    std::string path = __FILE__;
    return path.substr(0, path.size() - 2) + ".py";  // iec104_peer.h -> .py
#endif
  }

  static bool Available() {
    return std::system("/usr/bin/python3 -c 'import scapy.contrib.scada.iec104' "
                       ">/dev/null 2>&1") == 0;
  }

  // Starts the station with common address `ca` and waits until it listens.
  // Commands for `silent_ioa` (when >= 0) go unanswered.
  explicit Iec104Peer(int ca = 1, int silent_ioa = -1) {
    process_ = std::make_unique<server::test::Process>(
        "/usr/bin/python3",
        std::vector<std::string>{ScriptPath(), "--ca", std::to_string(ca), "--silent-ioa",
                                 std::to_string(silent_ioa)},
        std::vector<std::string>{});
    ready_ = ReadPort();
  }
  // Starts the controlling station of --master instead, connecting to our
  // controlled station on `master.port`; what it received is in Output().
  struct MasterOf {
    uint16_t port;
  };
  explicit Iec104Peer(MasterOf master, int ca = 1) {
    process_ = std::make_unique<server::test::Process>(
        "/usr/bin/python3",
        std::vector<std::string>{ScriptPath(), "--master", std::to_string(master.port), "--ca",
                                 std::to_string(ca)},
        std::vector<std::string>{});
    ready_ = true;
  }
  ~Iec104Peer() {
    if (process_ && !process_->HasExited(nullptr)) {
      kill(process_->pid(), SIGTERM);
      process_->WaitForExit();
    }
  }
  Iec104Peer(const Iec104Peer&) = delete;
  Iec104Peer& operator=(const Iec104Peer&) = delete;

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string Output() { return process_->Output(); }

 private:
  bool ReadPort() {
    using server::test::ProcessClock;
    const std::string prefix = "READY tcp ";
    for (auto end = ProcessClock::now() + server::test::kProcessTimeLimit;
         ProcessClock::now() < end; usleep(10'000)) {
      const std::string output = process_->Output();
      const size_t at = output.find(prefix);
      if (at == std::string::npos || output.find('\n', at) == std::string::npos) {
        if (process_->HasExited(nullptr)) return false;
        continue;
      }
      const long port = std::strtol(output.c_str() + at + prefix.size(), nullptr, 10);
      if (port <= 0 || port > 65535) return false;
      port_ = static_cast<uint16_t>(port);
      return true;
    }
    return false;
  }

  std::unique_ptr<server::test::Process> process_;
  bool ready_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
