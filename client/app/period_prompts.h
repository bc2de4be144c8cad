// The dialogs through which views ask the operator for a period, without
// the windows that ask: the interval dialog (a graph's period: a start and
// an end) and the start-time dialog (values over a period: a start alone).
// The program puts the Qt dialogs in place (client/qt,
// InstallPeriodDialogs); tests put answers of their own. Without a dialog
// in place nothing is asked and nothing changes.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>

#include "client/app/event_interval.h"
#include "common/base/file_time.h"

namespace app {

// Runs the interval dialog without a given interval (it opens on the day
// that ends now); on OK fills *interval and answers true.
using IntervalAsker = std::function<bool(EventInterval* interval)>;
// Runs the start-time dialog on *from (UTC); on OK stores the operator's
// time there and answers true.
using StartTimeAsker = std::function<bool(base::FileTime* from)>;

// Null removes it.
void SetIntervalAsker(IntervalAsker asker);
void SetStartTimeAsker(StartTimeAsker asker);

// False, with the argument untouched, when cancelled or nothing is in
// place.
bool AskInterval(EventInterval* interval);
bool AskStartTime(base::FileTime* from);

}  // namespace app
