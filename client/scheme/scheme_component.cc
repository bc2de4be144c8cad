#include "client/scheme/scheme_component.h"

#include <algorithm>

namespace scheme {

class SchemeEventSinks::Token : public SchemeSubscription {
 public:
  Token(std::weak_ptr<SchemeEventSinks> sinks, SchemeEvents* sink)
      : sinks_(std::move(sinks)), sink_(sink) {}
  ~Token() override {
    if (auto sinks = sinks_.lock())
      sinks->Remove(sink_);
  }

 private:
  std::weak_ptr<SchemeEventSinks> sinks_;
  SchemeEvents* const sink_;
};

std::unique_ptr<SchemeSubscription> SchemeEventSinks::Add(SchemeEvents* sink) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  sinks_.push_back(sink);
  return std::make_unique<Token>(weak_from_this(), sink);
}

void SchemeEventSinks::Remove(SchemeEvents* sink) {
  auto found = std::find(sinks_.begin(), sinks_.end(), sink);
  if (found != sinks_.end())
    sinks_.erase(found);
}

void SchemeEventSinks::ForEach(const std::function<void(SchemeEvents*)>& call) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A handler may unsubscribe (or destroy the component): walk a copy, check
  // each against the live list, and keep the list alive meanwhile.
  auto keep = shared_from_this();
  const std::vector<SchemeEvents*> snapshot = sinks_;
  for (SchemeEvents* sink : snapshot) {
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end())
      call(sink);
  }
}

}  // namespace scheme
