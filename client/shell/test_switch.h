// The client's test switch: run without a display, show a demo, save a
// picture of the window and quit after a time, or close the window after a
// time as its close button does. End-to-end tests start the program with it.
//
//   client --test-offscreen --test-demo=NAME --test-screenshot=FILE
//          --test-quit-after=MS --test-close-after=MS
#pragma once

#include <cstdint>
#include <string>

namespace shell {

struct TestSwitch {
  bool offscreen = false;
  std::string demo;            // empty: none asked for
  std::string screenshot;      // empty: none
  int32_t quit_after_ms = -1;   // -1: run until the window closes
  int32_t close_after_ms = -1;  // -1: nobody closes the window
};

// Reads the --test-* arguments; other arguments are left to the program.
// False, with a message, for an unknown --test- argument or a bad value.
bool ParseTestSwitch(int argc, const char* const* argv, TestSwitch* out, std::string* error);

}  // namespace shell
