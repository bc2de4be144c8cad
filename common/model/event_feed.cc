#include "common/model/event_feed.h"

namespace model {

EventFeed::~EventFeed() = default;

void EventFeed::Start() {
  if (sink_) sink_->OnFeedStarted();
  DoStart();
}

}  // namespace model
