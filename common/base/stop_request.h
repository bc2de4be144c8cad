// A stop asked of the program while it may still be starting. The stop
// signals, Ctrl-C and Esc ask it (any thread), and the long steps of a
// start (converting passwords, checking them, loading tables, waiting for
// the history) look between their units of work and give up by throwing
// StopRequested, which ends the start as a stop: whatever was built is
// released in order and nothing is left half written.
//
// Thread contract: any thread.
#pragma once

#include <stdexcept>

namespace base {

class StopRequested : public std::runtime_error {
 public:
  StopRequested() : std::runtime_error("a stop was requested") {}
};

void RequestStop();
// Forgets a stop asked before (a new application object).
void ClearStopRequest();
bool IsStopRequested();
// Throws StopRequested when a stop was asked.
void ThrowIfStopRequested();

}  // namespace base
