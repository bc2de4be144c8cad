// An independent MODBUS slave for tests of the MODBUS master: starts
// testing/modbus_slave.py (Debian's python3-pymodbus, run by
// /usr/bin/python3) as a child process, MODBUS TCP on a loopback port or
// MODBUS RTU on a pseudo-terminal that socat joins to the slave's, and stops
// it again. What the slave holds, how its units behave and the lines it
// prints are described in the script's header:
//
//   normal units     hr a = a + 1000, ir a = a + 2000, coil a = a % 2,
//                    di a = (a % 3 == 0); --set overwrites;
//   "N:exception"    every request answered with exception 02;
//   "N:silent"       never answered (as are units not listed);
//   every write      "WRITE unit=<u> <kind>:<address>=<v1>,<v2>..." on its
//                    output (see WaitForOutput).
//
// Every wait is bounded (server::test::kProcessTimeLimit); a slave that did
// not come up leaves ready() false with its output in Output(). Tests skip
// when Available() is false (pymodbus or socat missing).
//
// Thread contract: the test's thread only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_server_process.h"

namespace test_support {

class ModbusSlave {
 public:
  enum class Mode { kTcp, kRtu };

  struct Options {
    Mode mode = Mode::kTcp;
    // "1", "2:exception", "3:silent", ...
    std::vector<std::string> units = {"1"};
    // "hr:10=0x4148,0", "co:5=1", ...: values set in every normal unit.
    std::vector<std::string> values;
    int baud = 19200;  // RTU only
  };

  // The script beside this header, unless the build names another.
  static std::string ScriptPath() {
#if defined(MODBUS_SLAVE_SCRIPT)
    return MODBUS_SLAVE_SCRIPT;
#elif defined(SCADA_SOURCE_DIR)
    return SCADA_SOURCE_DIR "/testing/modbus_slave.py";
#else
    std::string path = __FILE__;
    return path.substr(0, path.size() - 2) + ".py";  // modbus_slave.h -> .py
#endif
  }

  // pymodbus importable by /usr/bin/python3, and socat on PATH for RTU.
  static bool Available(Mode mode) {
    if (std::system("/usr/bin/python3 -c 'import pymodbus.server, serial_asyncio' "
                    ">/dev/null 2>&1") != 0)
      return false;
    return mode == Mode::kTcp || std::system("command -v socat >/dev/null 2>&1") == 0;
  }

  // Starts the slave and waits until it serves.
  explicit ModbusSlave(Options options) : options_(std::move(options)) {
    std::vector<std::string> args = {ScriptPath(), options_.mode == Mode::kTcp ? "tcp" : "rtu"};
    std::string units;
    for (const std::string& unit : options_.units) units += (units.empty() ? "" : ",") + unit;
    args.insert(args.end(), {"--units", units, "--baud", std::to_string(options_.baud)});
    for (const std::string& value : options_.values) args.insert(args.end(), {"--set", value});
    process_ = std::make_unique<server::test::Process>("/usr/bin/python3", std::move(args),
                                                       std::vector<std::string>{});
    const std::string prefix = options_.mode == Mode::kTcp ? "READY tcp " : "READY rtu ";
    ready_ = ReadReadyLine(prefix);
  }

  ~ModbusSlave() { Stop(); }
  ModbusSlave(const ModbusSlave&) = delete;
  ModbusSlave& operator=(const ModbusSlave&) = delete;

  bool ready() const { return ready_; }
  // The loopback port (TCP).
  uint16_t port() const { return port_; }
  // The master's end of the line, "/dev/pts/N" (RTU).
  const std::string& pty_path() const { return pty_path_; }
  // The slave's end (RTU): octets written there reach the master as if the
  // slave sent them, noise on the line; the slave does not see them.
  const std::string& slave_pty_path() const { return slave_pty_path_; }

  // Everything the slave printed so far (its own lines and pymodbus's log).
  std::string Output() { return process_->Output(); }
  // Waits, bounded, until `text` appears in the output.
  bool WaitForOutput(const std::string& text) { return process_->WaitForOutput(text); }

  // Asks the slave to end (SIGTERM) and waits, bounded; kills it when it
  // does not end in time. socat ends with it. True: it ended by the request.
  bool Stop() {
    if (!process_ || stopped_) return clean_stop_;
    stopped_ = true;
    int status = 0;
    if (!process_->HasExited(&status)) {
      kill(process_->pid(), SIGTERM);
      status = process_->WaitForExit();
    }
    clean_stop_ = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return clean_stop_;  // the destructor of Process kills what is left
  }

 private:
  // Waits, bounded, for the "READY ..." line and takes the port or
  // terminal from it; false when the slave ended or never said it.
  bool ReadReadyLine(const std::string& prefix) {
    using server::test::ProcessClock;
    for (auto end = ProcessClock::now() + server::test::kProcessTimeLimit;
         ProcessClock::now() < end; usleep(10'000)) {
      const std::string output = process_->Output();
      const size_t at = output.find(prefix);
      const size_t line_end = at == std::string::npos ? at : output.find('\n', at);
      if (line_end == std::string::npos) {
        if (process_->HasExited(nullptr)) return false;
        continue;
      }
      const std::string value = output.substr(at + prefix.size(), line_end - at - prefix.size());
      if (options_.mode == Mode::kRtu) {
        const size_t blank = value.find(' ');
        pty_path_ = value.substr(0, blank);
        if (blank != std::string::npos) slave_pty_path_ = value.substr(blank + 1);
        return !pty_path_.empty();
      }
      const long port = std::strtol(value.c_str(), nullptr, 10);
      if (port <= 0 || port > 65535) return false;
      port_ = static_cast<uint16_t>(port);
      return true;
    }
    return false;
  }

  Options options_;
  std::unique_ptr<server::test::Process> process_;
  bool ready_ = false;
  bool stopped_ = false;
  bool clean_stop_ = false;
  uint16_t port_ = 0;
  std::string pty_path_;
  std::string slave_pty_path_;
};

}  // namespace test_support
