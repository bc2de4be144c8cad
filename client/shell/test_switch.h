// The client's test switch: run without a display, show a demo, save a
// picture of the window and quit after a time, or close the window after a
// time as its close button does, or log in to a server on another port than
// the workstation service's. End-to-end tests start the program with it.
// The times count from the start, so that a quit ends the login dialog as
// well (the program then ends with 255); for a demo that shows server data
// they count from the showing of the main window. --test-dump writes the
// main frame as JSON (title, status, menus, panes) when the run ends.
//
//   client --test-offscreen --test-demo=NAME --test-screenshot=FILE
//          --test-quit-after=MS --test-close-after=MS --test-server-port=N
//          --test-dump=FILE
#pragma once

#include <cstdint>
#include <string>

namespace shell {

struct TestSwitch {
  bool offscreen = false;
  std::string demo;            // empty: none asked for
  std::string screenshot;      // empty: none
  std::string dump;            // empty: none
  int32_t quit_after_ms = -1;   // -1: run until the window closes
  int32_t close_after_ms = -1;  // -1: nobody closes the window
  uint16_t server_port = 0;     // 0: the workstation service's own
};

// Reads the --test-* arguments; other arguments are left to the program.
// False, with a message, for an unknown --test- argument or a bad value.
bool ParseTestSwitch(int argc, const char* const* argv, TestSwitch* out, std::string* error);

}  // namespace shell
