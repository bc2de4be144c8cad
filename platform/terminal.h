// Key input from a terminal on standard input, for the console's Esc key,
// and the standard descriptors the console is written to.
//
// Key mode turns off line buffering and echo but keeps the terminal's signal
// keys, so Ctrl-C still reaches the process as SIGINT. Reads never wait,
// whatever the terminal's settings (another program on the terminal, such as
// a pager the console is piped into, may change them at any time): keys are
// read through a non-blocking description of standard input of the
// terminal's own, and only when something waits. The description shared with
// the shell keeps its flags. Where no description of our own can be had (the
// terminal belongs to another user, who started the process as this one),
// keys are read through standard input itself, each read bounded
// (ReadWithin, platform/descriptor_io.h).
//
// The terminal is shared: a pager, or the shell when the process was
// stopped (Ctrl-Z) and comes back (`fg`), may set it as it likes. So each
// time keys may be read, the process checks that it is the terminal's
// foreground and that the terminal is in key mode; settings that are not
// key mode are another's, which it saves, and then sets key mode again. Its
// own key mode it never saves, so what it puts back at the end (Restore, or
// RestoreAfterCrash) are the settings the terminal had before it last took
// it, and only when the terminal is still in key mode (else it has been
// taken since, and its settings are the taker's).
//
// Only the terminal's foreground process reads keys or changes its settings:
// a process in the background (`server &`) is never stopped by the terminal
// (SIGTTIN, SIGTTOU); it enters key mode once it comes to the foreground.
//
// Thread contract: one owner thread. RestoreAfterCrash is async-signal-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace platform {

// Opens /dev/null on those of the descriptors 0, 1 and 2 that are closed, so
// that no file the process opens later becomes its standard input, output or
// error (and so its console). The first thing main does.
void OpenClosedStandardDescriptors();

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
  // console then has no Esc key and reads nothing. In the background the
  // settings are left alone until ReadKey finds the process in the
  // foreground.
  bool EnterKeyMode();
  // Puts the saved settings back, when in the foreground and the terminal
  // is in key mode (else the terminal is another's, whose settings stay).
  void Restore();

  // Reads everything that waits, without ever waiting; nothing in the
  // background. Takes the terminal again first when its settings have
  // changed (above). An Esc press is a lone ESC byte; the ESC that begins a
  // cursor or function key sequence does not count, also when the rest of
  // the sequence comes in a later read (KeyDecoder). Call it regularly
  // (every 50 ms): a lone ESC is reported by a later call.
  Key ReadKey();

  // Sets the terminal window's title when standard output is a terminal and
  // the process its foreground, and the terminal takes it without waiting.
  static void SetTitle(std::string_view title);

  // Restore for the Terminal there is, on standard input.
  static void RestoreAfterCrash();

  // How long a read through standard input itself may wait.
  static constexpr int kReadBoundMs = 20;

 private:
  // The process is the terminal's foreground.
  bool InForeground() const;
  // In the foreground: saves settings that are not key mode, then sets it.
  void TakeTerminal();
  // Some of what waits; never waits past kReadBoundMs.
  ssize_t ReadSome(char* buffer, size_t size);

  int fd_ = -1;         // standard input: a description of our own, or itself
  bool own_fd_ = false;
  KeyDecoder decoder_;
};

}  // namespace platform
