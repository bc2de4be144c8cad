#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>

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

Terminal::Key Terminal::ReadKey() {
  if (!g_saved_valid.load()) return Key::kNone;
  Key key = Key::kNone;
  unsigned char buffer[64];
  ssize_t n;
  while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != 0x1B) {
        if (key == Key::kNone) key = Key::kOther;
        continue;
      }
      bool sequence = i + 1 < n && (buffer[i + 1] == '[' || buffer[i + 1] == 'O');
      if (!sequence) return Key::kEscape;
      // Skip the sequence: introducer, parameters, then its final byte.
      i += 2;
      while (i < n && buffer[i] >= 0x20 && buffer[i] <= 0x3F) ++i;
      key = Key::kOther;
    }
  }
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
