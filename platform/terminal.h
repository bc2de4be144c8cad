// Key input from a terminal on standard input, for the console's Esc key.
//
// Key mode turns off line buffering and echo but keeps the terminal's signal
// keys, so Ctrl-C still reaches the process as SIGINT. Reads never block:
// the terminal is set to return at once when nothing waits (VMIN = VTIME = 0),
// which leaves the descriptor, shared with the shell, in blocking mode.
//
// Thread contract: one owner thread. RestoreAfterCrash is async-signal-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

enum class TerminalKey { kNone, kEscape, kOther };

// Tells the Esc key from the ESC that begins a cursor or function key
// sequence ("ESC [ A", "ESC O P") or an Alt combination ("ESC x"). Over a
// network the bytes of one key may arrive in separate reads, so an ESC at the
// end of what was read decides nothing yet: it is the Esc key only when a
// read finds nothing more `kEscapeWaitMs` after it. An ESC followed by
// another ESC is taken as a key of its own (Esc pressed twice).
class KeyDecoder {
 public:
  static constexpr int64_t kEscapeWaitMs = 100;

  // The bytes of one read made at `now_ms` (a monotonic clock): kEscape when
  // they settle an Esc key, kOther for any other key, else kNone.
  TerminalKey Feed(std::string_view bytes, int64_t now_ms);
  // A read at `now_ms` found nothing: kEscape when a lone ESC has waited
  // long enough, else kNone.
  TerminalKey Idle(int64_t now_ms);

 private:
  enum class State { kGround, kEscape, kControlSequence, kSingleShift };

  // One byte; true when it settles an Esc key.
  bool Take(unsigned char byte, int64_t now_ms, bool* other);

  State state_ = State::kGround;
  int64_t escape_time_ms_ = 0;
};

class Terminal {
 public:
  using Key = TerminalKey;

  Terminal() = default;
  ~Terminal();  // Restore
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // False when standard input is no terminal (redirected, a service); the
  // console then has no Esc key and reads nothing.
  bool EnterKeyMode();
  void Restore();

  // Reads everything that waits. An Esc press is a lone ESC byte; the ESC
  // that begins a cursor or function key sequence does not count, also when
  // the rest of the sequence comes in a later read (KeyDecoder). Call it
  // regularly (every 50 ms): a lone ESC is reported by a later call.
  Key ReadKey();

  // Sets the terminal window's title when standard output is a terminal.
  static void SetTitle(std::string_view title);

  // Puts back the settings saved by the key mode of any Terminal.
  static void RestoreAfterCrash();

 private:
  KeyDecoder decoder_;
};

}  // namespace platform
