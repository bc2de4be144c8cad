/*
 * Reads the arguments that begin with "--test-" into a TestSwitch and passes over the others,
 * stopping at the first bad one with a message that quotes it.
 */
#include "client/shell/test_switch.h"

#include <charconv>
#include <string_view>

namespace shell {
namespace {

constexpr int32_t kLongestQuitAfterMs = 24 * 60 * 60 * 1000;

// The value is a view into the argument's own text, set only on a match; it may be empty, which
// callers check.
bool TakeValue(std::string_view arg, std::string_view name, std::string_view* value) {
  if (arg.substr(0, name.size()) != name) return false;
  *value = arg.substr(name.size());
  return true;
}

// A time in milliseconds, 0 to a day.
bool ParseMs(std::string_view value, int32_t* ms) {
  int32_t parsed = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // The end check refuses trailing text: "10s" parses as 10 but stops at the "s". An empty value
  // fails through ec.
  if (ec != std::errc() || end != value.data() + value.size() || parsed < 0 ||
      parsed > kLongestQuitAfterMs) {
    return false;
  }
  *ms = parsed;
  return true;
}

}  // namespace

// On failure, out keeps what was read before the bad argument. A switch given twice takes its last
// value.
bool ParseTestSwitch(int argc, const char* const* argv, TestSwitch* out, std::string* error) {
  *out = TestSwitch{};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, 7) != "--test-") continue;
    std::string_view value;
    if (arg == "--test-offscreen") {
      out->offscreen = true;
    } else if (TakeValue(arg, "--test-demo=", &value) && !value.empty()) {
      out->demo = value;
    } else if (TakeValue(arg, "--test-screenshot=", &value) && !value.empty()) {
      out->screenshot = value;
    } else if (TakeValue(arg, "--test-dump=", &value) && !value.empty()) {
      out->dump = value;
    } else if (TakeValue(arg, "--test-quit-after=", &value) ||
               TakeValue(arg, "--test-close-after=", &value)) {
      // Index 7 is the first letter after "--test-": 'q' for quit-after, 'c' for close-after.
      int32_t* ms = arg[7] == 'q' ? &out->quit_after_ms : &out->close_after_ms;
      if (!ParseMs(value, ms)) {
        *error = "bad time in " + std::string(arg);
        return false;
      }
    } else if (TakeValue(arg, "--test-server-port=", &value)) {
      // The 16-bit type makes 65536 fail as out of range; 0 is refused too.
      uint16_t port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port == 0) {
        *error = "bad port in " + std::string(arg);
        return false;
      }
      out->server_port = port;
    } else {
      *error = "unknown or empty test switch " + std::string(arg);
      return false;
    }
  }
  return true;
}

}  // namespace shell
