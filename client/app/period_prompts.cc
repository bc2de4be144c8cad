#include "client/app/period_prompts.h"

#include <utility>

namespace app {
namespace {

IntervalAsker& Interval() {
  static IntervalAsker asker;
  return asker;
}

StartTimeAsker& StartTime() {
  static StartTimeAsker asker;
  return asker;
}

}  // namespace

void SetIntervalAsker(IntervalAsker asker) { Interval() = std::move(asker); }
void SetStartTimeAsker(StartTimeAsker asker) { StartTime() = std::move(asker); }

bool AskInterval(EventInterval* interval) {
  if (!Interval()) return false;
  EventInterval asked = *interval;
  if (!Interval()(&asked)) return false;
  *interval = asked;
  return true;
}

bool AskStartTime(base::FileTime* from) {
  if (!StartTime()) return false;
  base::FileTime asked = *from;
  if (!StartTime()(&asked)) return false;
  *from = asked;
  return true;
}

}  // namespace app
