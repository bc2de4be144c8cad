#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/clock.h"

namespace platform {
namespace {

// Saved settings, kept where the crash handler can reach them.
termios g_saved;
std::atomic<bool> g_saved_valid{false};

}  // namespace

Terminal::~Terminal() { Restore(); }

bool Terminal::EnterKeyMode() {
  if (g_saved_valid.load()) return true;
  if (!isatty(STDIN_FILENO)) return false;
  termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return false;
  g_saved = settings;
  settings.c_lflag &= ~(ICANON | ECHO);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) return false;
  g_saved_valid.store(true);
  return true;
}

void Terminal::Restore() {
  if (g_saved_valid.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void Terminal::RestoreAfterCrash() {
  if (g_saved_valid.load()) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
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
  if (!g_saved_valid.load()) return Key::kNone;
  const int64_t now_ms = MonotonicNanoseconds() / 1000000;
  Key key = Key::kNone;
  bool read_any = false;
  char buffer[64];
  ssize_t n;
  while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    read_any = true;
    Key found = decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)), now_ms);
    if (found == Key::kEscape || (found == Key::kOther && key == Key::kNone)) key = found;
  }
  if (!read_any && decoder_.Idle(now_ms) == Key::kEscape) key = Key::kEscape;
  return key;
}

void Terminal::SetTitle(std::string_view title) {
  if (!isatty(STDOUT_FILENO)) return;
  std::string text = "\x1b]0;";
  for (char c : title)
    if (static_cast<unsigned char>(c) >= 0x20) text += c;
  text += '\a';
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace platform
