// Key input from a terminal on standard input, for the console's Esc key.
//
// Key mode turns off line buffering and echo but keeps the terminal's signal
// keys, so Ctrl-C still reaches the process as SIGINT. Reads never block:
// the terminal is set to return at once when nothing waits (VMIN = VTIME = 0),
// which leaves the descriptor, shared with the shell, in blocking mode.
//
// Thread contract: one owner thread. RestoreAfterCrash is async-signal-safe.
#pragma once

#include <string_view>

namespace platform {

class Terminal {
 public:
  enum class Key { kNone, kEscape, kOther };

  Terminal() = default;
  ~Terminal();  // Restore
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // False when standard input is no terminal (redirected, a service); the
  // console then has no Esc key and reads nothing.
  bool EnterKeyMode();
  void Restore();

  // Reads everything that waits. An Esc press is a lone ESC byte; the ESC
  // that begins a cursor or function key sequence does not count.
  Key ReadKey();

  // Sets the terminal window's title when standard output is a terminal.
  static void SetTitle(std::string_view title);

  // Puts back the settings saved by the key mode of any Terminal.
  static void RestoreAfterCrash();
};

}  // namespace platform
