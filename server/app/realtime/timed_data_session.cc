#include "server/app/realtime/timed_data_session.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/status.h"
#include "common/model/tvq_wire.h"
#include "server/app/config/request_params.h"
#include "server/app/events/event_session_handlers.h"

namespace server {

namespace {

// The 46 message's tag and length in front of its record.
constexpr uint8_t kCurrentValueTag = 4;
constexpr uint32_t kCurrentValueSize = base::ParamTraits<model::TVQ>::kMinSize;

// How many sessions ahead the end of a pass fetches.
constexpr size_t kPrefetchDistance = 8;

std::string TimeText(base::FileTime time) {
  return time == model::kNever ? "Current" : base::FormatFileTime(time);
}

}  // namespace

TimedDataContext::TimedDataContext() : loop_(base::IoMessageLoop::Current()) {
  timer_.Start(kTimedDataCoalesceMs);
}

TimedDataContext::~TimedDataContext() = default;

void TimedDataContext::Remove(TimedDataSession* session) {
  --sessions_;
  auto forget = [session](std::vector<TimedDataSession*>& list) {
    std::replace(list.begin(), list.end(), session, static_cast<TimedDataSession*>(nullptr));
  };
  if (session->listed_) {
    forget(pending_);
    forget(ticking_);
  }
  if (session->changed_listed_) {
    forget(changed_);
    forget(changing_);
  }
}

void TimedDataContext::AddChanged(TimedDataSession* session) {
  changed_.push_back(session);
  loop_->RunAtPassEnd(this);
}

void TimedDataContext::OnPassEnd() {
  // Changes from here on wait for the next pass.
  changing_.swap(changed_);
  const base::Ticks now = base::Ticks::Now();
  const size_t count = changing_.size();
  for (size_t i = 0; i < count; ++i) {
    // The sessions lie far apart in memory: the next ones are fetched while
    // this one sends.
    if (i + kPrefetchDistance < count) {
      if (const TimedDataSession* ahead = changing_[i + kPrefetchDistance]) {
        __builtin_prefetch(ahead);
        __builtin_prefetch(&ahead->changed_listed_);
      }
    }
    TimedDataSession* session = changing_[i];
    if (session == nullptr) continue;
    session->changed_listed_ = false;
    if (session->changed_) session->SendChangedCurrent(now);
  }
  changing_.clear();
}

void TimedDataContext::OnTick() {
  // Sessions listed from here on wait for the next tick.
  ticking_.swap(pending_);
  for (size_t i = 0; i < ticking_.size(); ++i) {
    if (TimedDataSession* session = ticking_[i]) session->SendPendingCurrent();
  }
  ticking_.clear();
}

TimedDataSession::TimedDataSession(TimedDataContext* context, const model::ItemLink& link)
    : context_(context), link_(link) {
  link_.set_listener(this);
  context_->Add(this);
}

TimedDataSession::~TimedDataSession() {
  context_->Remove(this);
  log().Printf("Deleted");
  link_.set_listener(nullptr);
  link_.SetSource(nullptr, false);
}

base::LogTarget& TimedDataSession::log() const {
  if (host()) return *host();
  return *base::NullLogger::Instance();
}

void TimedDataSession::Start() {
  const model::TVQ current = link_.SourceValue();
  std::string current_text;
  base::LogParam(current, &current_text);
  const model::Item* source = link_.source();
  log().Printf("Created: remote_id=%u, routing_id=%u, current=[%s], change_time=[%s]",
               static_cast<uint32_t>(remote_id()), static_cast<uint32_t>(local_id()),
               current_text.c_str(),
               base::FormatFileTime(source ? source->change_time() : 0).c_str());
  SendCurrent();
  SendHistory();
}

bool TimedDataSession::OnMessageReceived(const base::Pickle& message) {
  switch (message.type()) {
    case kTimedDataUpdate:
      try {
        ReadRequest<TimedDataUpdateParams>(message, [this](uint64_t from) { Update(from); });
      } catch (base::StatusCode code) {
        log().Printf("error on message processing - %s", base::StatusTextA(code).c_str());
      } catch (const std::exception& e) {
        log().Printf("error on message processing - %s", e.what());
      }
      return false;
    case base::kReleaseMessageType:
      return base::Stub::OnMessageReceived(message);  // deletes this session
    default:
      return false;
  }
}

void TimedDataSession::Update(base::FileTime from) {
  log().Printf("Update from=%s", from == 0 ? "none" : base::FormatFileTime(from).c_str());
  link_.SetFromTime(from);
  SendHistory();
}

void TimedDataSession::SendPendingCurrent() {
  // The peer is still behind: the value waits on, superseded by any later
  // one, for a tick at which it has caught up.
  if (pending_ && Congested()) {
    context_->AddPending(this);
    return;
  }
  listed_ = false;
  if (pending_) SendCurrent();
}

bool TimedDataSession::Congested() const {
  return connection() != nullptr && connection()->IsCongested();
}

void TimedDataSession::Hold() {
  pending_ = true;
  if (!listed_) {
    listed_ = true;
    context_->AddPending(this);
  }
}

void TimedDataSession::SendCurrent() { SendCurrent(link_.SourceValue(), base::Ticks::Now()); }

void TimedDataSession::SendCurrent(const model::TVQ& current, base::Ticks now) {
  pending_ = false;
  changed_ = false;
  last_send_time_ = now;
  last_sent_value_ = current.value;
  last_sent_qualifier_ = current.qualifier;
  // Written into the context's buffer, which the channel copies from: no
  // allocation per value.
  base::Pickle& message = context_->scratch();
  message.Truncate(0);
  const bool written = message.WriteHeader(remote_id(), kTimedDataCurrent) &&
                       base::WriteParams(&message, kCurrentValueTag, kCurrentValueSize, current);
  if (!written) {
    log().Printf("Cannot write message %u", kTimedDataCurrent);
    return;
  }
  SendCopyToPeer(this, message, log());
}

void TimedDataSession::SendHistory() {
  const base::FileTime from = link_.from_time();
  if (from == model::kNever) return;
  const model::Item* source = link_.source();
  base::FileTime mark = source ? source->history_complete_from() : model::kNever;
  // Not loaded yet: the item's history reset brings us back.
  if (mark == model::kNever) return;

  // The first entry at or after the from-time; the one before it, when
  // there is one, is the value in force then and opens the answer.
  const std::map<base::FileTime, model::TVQ>& history = source->history();
  auto it = history.lower_bound(from);
  if (it != history.end() && it != history.begin()) {
    --it;
    mark = it->first;
  }
  if (mark == last_sent_mark_) return;

  // Only what earlier answers did not cover.
  std::vector<model::TVQ> values;
  for (; it != history.end() && it->first < last_sent_mark_; ++it) values.push_back(it->second);
  last_sent_mark_ = mark;

  if (pending_ || changed_) SendCurrent();
  base::Pickle message;
  const bool written = message.WriteHeader(remote_id(), kTimedDataHistory) &&
                       base::WriteParams(&message, static_cast<uint64_t>(mark), values);
  Send(kTimedDataHistory, std::move(message), written);
  log().Printf("Ready from={%s} value_count=%u", TimeText(mark).c_str(),
               static_cast<uint32_t>(values.size()));
}

void TimedDataSession::OnChange(model::ItemLink*, uint32_t mask) {
  if ((mask & model::kChangeValue) == 0) return;
  // Only noted here: one change reaches every session of the item, and the
  // value is read and sent at the end of the pass.
  changed_ = true;
  if (!changed_listed_) {
    changed_listed_ = true;
    context_->AddChanged(this);
  }
}

void TimedDataSession::SendChangedCurrent(base::Ticks now) {
  const model::TVQ current = link_.SourceValue();
  if (Congested() ||
      (model::SameValue(current.value, last_sent_value_) &&
       current.qualifier == last_sent_qualifier_ &&
       now.DeltaMilliseconds(last_send_time_) < kTimedDataCoalesceMs)) {
    // Only the time moved, or the client is behind: the latest value goes
    // with a later tick.
    changed_ = false;
    Hold();
    return;
  }
  SendCurrent(current, now);
}

void TimedDataSession::OnValues(model::ItemLink*, std::span<const model::TVQ> values) {
  if (pending_ || changed_) SendCurrent();
  base::Pickle message;
  const bool written =
      message.WriteHeader(remote_id(), kTimedDataLate) &&
      base::WriteParam(&message, std::vector<model::TVQ>(values.begin(), values.end()));
  Send(kTimedDataLate, std::move(message), written);
}

void TimedDataSession::OnHistoryReset(model::ItemLink*) { SendHistory(); }

void TimedDataSession::OnSourceClosed(model::ItemLink*) {
  // The item is gone: a change of this pass is not sent after its close.
  changed_ = false;
  base::Pickle message;
  const bool written = message.WriteHeader(remote_id(), kTimedDataClosed);
  Send(kTimedDataClosed, std::move(message), written);
}

void TimedDataSession::Send(uint8_t type, base::Pickle message, bool written) {
  if (!written) {
    log().Printf("Cannot write message %u", type);
    return;
  }
  SendToPeer(this, std::move(message), log());
}

std::unique_ptr<base::Stub> CreateTimedDataSession(TimedDataContext* context,
                                                   const std::string& argument,
                                                   base::LogTarget& log) {
  try {
    model::ItemLink link;
    link.Resolve(argument);
    return std::make_unique<TimedDataSession>(context, link);
  } catch (base::StatusCode code) {
    log.Printf("Error on connect TIMED_DATA - %s", base::StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    log.Printf("Error on connect TIMED_DATA - %s", e.what());
  }
  return nullptr;
}

}  // namespace server
