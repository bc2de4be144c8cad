#include "client/app/period_prompts.h"

#include <utility>

namespace app {
namespace {

StartTimeAsker& StartTime() {
  static StartTimeAsker asker;
  return asker;
}

}  // namespace

void SetStartTimeAsker(StartTimeAsker asker) { StartTime() = std::move(asker); }

bool AskStartTime(base::FileTime* from) {
  if (!StartTime()) return false;
  // A copy: the asker is free to be replaced while its dialog runs.
  const StartTimeAsker asker = StartTime();
  base::FileTime asked = *from;
  if (!asker(&asked)) return false;
  *from = asked;
  return true;
}

}  // namespace app
