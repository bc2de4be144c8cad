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

namespace platform {
namespace {

// Saved settings, kept where the crash handler can reach them.
termios g_saved;
std::atomic<bool> g_saved_valid{false};

bool IsForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group > 0 && group == getpgrp();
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
  if (fd_ >= 0) close(fd_);
}

bool Terminal::EnterKeyMode() {
  if (fd_ >= 0) return true;
  if (!isatty(STDIN_FILENO)) return false;
  fd_ = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return false;
  SetKeyMode();
  return true;
}

bool Terminal::InForeground() const { return fd_ >= 0 && IsForeground(fd_); }

void Terminal::SetKeyMode() {
  if (key_mode_ || g_saved_valid.load()) return;
  TerminalStopSignalsHeld held;
  if (!InForeground()) return;
  termios settings;
  if (tcgetattr(fd_, &settings) != 0) return;
  g_saved = settings;
  // Bytes as they come; the descriptor, not the settings, keeps a read from
  // waiting, so a program sharing the terminal finds them as usual.
  settings.c_lflag &= ~(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) return;
  g_saved_valid.store(true);
  key_mode_ = true;
}

void Terminal::Restore() {
  if (!key_mode_) return;
  key_mode_ = false;
  if (!g_saved_valid.exchange(false)) return;
  TerminalStopSignalsHeld held;
  if (InForeground()) tcsetattr(fd_, TCSANOW, &g_saved);
}

void Terminal::RestoreAfterCrash() {
  if (g_saved_valid.load() && IsForeground(STDIN_FILENO))
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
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
  SetKeyMode();  // come to the foreground since
  const int64_t now_ms = MonotonicNanoseconds() / 1000000;
  Key key = Key::kNone;
  bool read_any = false;
  char buffer[64];
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) break;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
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
