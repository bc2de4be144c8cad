/*
 * Holds a stop request in one process-wide flag, which stays set until cleared.
 */
#include "common/base/stop_request.h"

#include <atomic>

namespace base {
namespace {

std::atomic<bool> g_stop_requested{false};

}  // namespace

void RequestStop() { g_stop_requested.store(true); }

void ClearStopRequest() { g_stop_requested.store(false); }

// Relaxed is enough: the flag publishes no other data.
bool IsStopRequested() { return g_stop_requested.load(std::memory_order_relaxed); }

void ThrowIfStopRequested() {
  if (IsStopRequested()) throw StopRequested();
}

}  // namespace base
