// The one function every message loop calls at the end of each pass, once
// the pass's own pass-end handlers ran, on the loop's thread (nested passes
// included). The file log sinks hook their flush here, so that the lines
// written during a pass go out together when it ends; the loop knows
// nothing of them.
//
// Thread contract: SetPassEndHook may be called from any thread; the hook
// runs on every loop's thread and must be safe there.
#pragma once

namespace base {

using PassEndHook = void (*)();

// Sets the hook (null: none) and returns the one it replaces. One for the
// process.
PassEndHook SetPassEndHook(PassEndHook hook);

}  // namespace base
