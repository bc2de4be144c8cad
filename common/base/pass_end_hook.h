// The one function every message loop calls at the end of each pass, once
// the pass's own pass-end handlers ran, on the loop's thread (nested passes
// included). The file log sinks hook their flush here, so that the lines
// written during a pass go out together when it ends; the loop knows
// nothing of them.
//
// A pass that a loop's own run follows with a wait of its own is told so
// (`wait_follows`): the hook may then hold its work for a while (at most
// kLongestPassEndHoldNs from the moment it began to hold it), and says it
// does by returning that moment, which the loop's wait goes by too. The run
// calls the hook again with `wait_follows` false before its wait runs a time
// out (a timer due, or the work held that long), and when it ends; a wait
// that something ready ends early calls nothing. So a loop kept busy without
// pause, or waiting only for the answer to what it just sent (a line polled
// as fast as it answers), writes its log lines in one go every few passes,
// not once a pass, and an idle loop holds nothing for long while it sleeps.
// A pass run by another loop's driving (RunOnePass, DoWork) is never told
// that a wait follows.
//
// Thread contract: SetPassEndHook may be called from any thread; the hook
// runs on every loop's thread and must be safe there.
#pragma once

#include <cstdint>
#include <optional>

#include "common/base/ticks.h"

namespace base {

// The longest a hook holds its work for the loop's wait.
inline constexpr int64_t kLongestPassEndHoldNs = 20'000'000;

// Returns the moment since which it holds work until the loop's wait (only
// ever when `wait_follows`), or nothing.
using PassEndHook = std::optional<Ticks> (*)(bool wait_follows);

// Sets the hook (null: none) and returns the one it replaces. One for the
// process.
PassEndHook SetPassEndHook(PassEndHook hook);

}  // namespace base
