#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/descriptor_io.h"

namespace platform {
namespace {

// The settings to put back, kept where the crash handler can reach them: two
// slots, so that the one g_saved_slot names stays whole while the owner
// saves newer settings into the other. -1: nothing saved.
termios g_saved[2];
std::atomic<int> g_saved_slot{-1};

void Save(const termios& settings) {
  const int slot = g_saved_slot.load() == 0 ? 1 : 0;
  g_saved[slot] = settings;
  g_saved_slot.store(slot);
}

bool IsForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group > 0 && group == getpgrp();
}

// What key mode turns off. Settings without them are key mode, ours or
// those of another program that reads keys (a pager): either way the keys
// come as they are typed, and they are not saved.
constexpr tcflag_t kLineAndEcho = ICANON | ECHO;

bool InKeyMode(const termios& settings) { return (settings.c_lflag & kLineAndEcho) == 0; }

// Puts back the saved settings, once, from the foreground of a terminal in
// key mode. Async-signal-safe.
void PutBack(int fd) {
  termios now;
  if (!IsForeground(fd) || tcgetattr(fd, &now) != 0 || !InKeyMode(now)) return;
  const int slot = g_saved_slot.exchange(-1);
  if (slot >= 0) tcsetattr(fd, TCSANOW, &g_saved[slot]);
}

// Holds back, on the calling thread, the signals with which a terminal stops
// a process of the background that reads it or changes its settings: the
// call fails instead (or, for settings, goes through), should the process
// have gone to the background since it looked.
class TerminalStopSignalsHeld {
 public:
  TerminalStopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTTIN);
    sigaddset(&stops, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
  }
  ~TerminalStopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  TerminalStopSignalsHeld(const TerminalStopSignalsHeld&) = delete;
  TerminalStopSignalsHeld& operator=(const TerminalStopSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since those below are open.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

Terminal::~Terminal() {
  Restore();
  if (own_fd_) close(fd_);
}

bool Terminal::EnterKeyMode() {
  if (fd_ >= 0) return true;
  if (!isatty(STDIN_FILENO)) return false;
  fd_ = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  own_fd_ = fd_ >= 0;
  // Refused (a terminal of another user): standard input itself.
  if (!own_fd_) fd_ = STDIN_FILENO;
  TerminalStopSignalsHeld held;
  if (InForeground()) TakeTerminal();
  return true;
}

bool Terminal::InForeground() const { return fd_ >= 0 && IsForeground(fd_); }

void Terminal::TakeTerminal() {
  termios settings;
  if (tcgetattr(fd_, &settings) != 0 || InKeyMode(settings)) return;
  Save(settings);
  // Bytes as they come; poll and the description (or the read's bound), not
  // the settings, keep a read from waiting, so that a program sharing the
  // terminal finds them as usual.
  settings.c_lflag &= ~kLineAndEcho;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  tcsetattr(fd_, TCSANOW, &settings);
}

void Terminal::Restore() {
  if (fd_ < 0) return;
  TerminalStopSignalsHeld held;
  PutBack(fd_);
  // Whatever the terminal holds now is not ours to put back later.
  g_saved_slot.store(-1);
}

void Terminal::RestoreAfterCrash() { PutBack(STDIN_FILENO); }

ssize_t Terminal::ReadSome(char* buffer, size_t size) {
  return own_fd_ ? read(fd_, buffer, size) : ReadWithin(fd_, buffer, size, kReadBoundMs);
}

TerminalKey KeyDecoder::Feed(std::string_view bytes, int64_t now_ms) {
  bool escape = false;
  bool other = false;
  for (char c : bytes) escape = Take(static_cast<unsigned char>(c), now_ms, &other) || escape;
  if (escape) return TerminalKey::kEscape;
  return other ? TerminalKey::kOther : TerminalKey::kNone;
}

TerminalKey KeyDecoder::Idle(int64_t now_ms) {
  if (state_ != State::kEscape || now_ms - escape_time_ms_ < kEscapeWaitMs)
    return TerminalKey::kNone;
  state_ = State::kGround;
  return TerminalKey::kEscape;
}

bool KeyDecoder::Take(unsigned char byte, int64_t now_ms, bool* other) {
  constexpr unsigned char kEsc = 0x1B;
  switch (state_) {
    case State::kGround:
      break;
    case State::kEscape:
      if (byte == kEsc) {
        // Esc pressed twice: the first is a key; the second waits in turn.
        escape_time_ms_ = now_ms;
        return true;
      }
      *other = true;
      state_ = byte == '[' ? State::kControlSequence
               : byte == 'O' ? State::kSingleShift
                             : State::kGround;  // Alt and a key
      return false;
    case State::kControlSequence:
      // Parameter and intermediate bytes, then one final byte.
      if (byte >= 0x20 && byte <= 0x3F) return false;
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        return false;
      }
      state_ = State::kGround;  // broken off: the byte stands for itself
      break;
    case State::kSingleShift:
      state_ = State::kGround;
      if (byte != kEsc) return false;  // its final byte
      break;
  }
  if (byte == kEsc) {
    state_ = State::kEscape;
    escape_time_ms_ = now_ms;
  } else {
    *other = true;
  }
  return false;
}

Terminal::Key Terminal::ReadKey() {
  if (fd_ < 0) return Key::kNone;
  TerminalStopSignalsHeld held;
  if (!InForeground()) return Key::kNone;
  TakeTerminal();  // come to the foreground since, or changed by another
  const int64_t now_ms = MonotonicNanoseconds() / 1000000;
  Key key = Key::kNone;
  bool read_any = false;
  char buffer[64];
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) break;
    const ssize_t n = ReadSome(buffer, sizeof buffer);
    if (n <= 0) break;  // nothing after all, the end, or the background
    read_any = true;
    Key found = decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)), now_ms);
    if (found == Key::kEscape || (found == Key::kOther && key == Key::kNone)) key = found;
  }
  if (!read_any && decoder_.Idle(now_ms) == Key::kEscape) key = Key::kEscape;
  return key;
}

void Terminal::SetTitle(std::string_view title) {
  if (!isatty(STDOUT_FILENO) || !IsForeground(STDOUT_FILENO)) return;
  std::string text = "\x1b]0;";
  for (char c : title)
    if (static_cast<unsigned char>(c) >= 0x20) text += c;
  text += '\a';
  // Through a description of its own, so that a paused terminal holds
  // nothing up: the title is left out then.
  const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
  close(fd);
}

}  // namespace platform
