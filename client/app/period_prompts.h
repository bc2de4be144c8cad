// The start-time dialog through which the values over a period ask the
// operator for their start, without the window that asks. The program puts
// the Qt dialog in place (client/qt, InstallPeriodDialogs); tests put
// answers of their own. Without a dialog in place nothing is asked and
// nothing changes. (A graph's period comes from the interval dialog,
// app::AskInterval.)
//
// It runs a nested loop in the program: a caller that may go away during
// it holds a weak reference across it.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>

#include "common/base/file_time.h"

namespace app {

// Runs the start-time dialog on *from (UTC); on OK stores the operator's
// time there and answers true.
using StartTimeAsker = std::function<bool(base::FileTime* from)>;

// Null removes it.
void SetStartTimeAsker(StartTimeAsker asker);

// False, with *from untouched, when cancelled or nothing is in place.
bool AskStartTime(base::FileTime* from);

}  // namespace app
