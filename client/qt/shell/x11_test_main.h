// The programs of cases on a real X server share one main
// (x11_test_main.cc): it starts Xvfb on a free display, points Qt at it and
// runs the cases; without Xvfb they run offscreen and skip.
#pragma once

#include "testing/x_display.h"

namespace client {

// The program's display; null when Xvfb is not installed.
extern test_support::XDisplay* g_display;

}  // namespace client
