#include "server/app/realtime/timed_data_session.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/status.h"
#include "common/model/tvq_wire.h"

namespace server {

namespace {

// How many slots ahead the end of a pass fetches.
constexpr size_t kPrefetchDistance = 8;

std::string TimeText(base::FileTime time) {
  return time == model::kNever ? "Current" : base::FormatFileTime(time);
}

// Takes a leaving slot off a list that may hold it.
void Forget(std::vector<uint32_t>& list, uint32_t index, uint32_t none) {
  std::replace(list.begin(), list.end(), index, none);
}

}  // namespace

TimedDataContext::TimedDataContext(base::IpcConnection* connection, base::LogTarget* log)
    : loop_(base::IoMessageLoop::Current()), connection_(connection), log_(log) {
  timer_.Start(kTimedDataCoalesceMs);
}

TimedDataContext::~TimedDataContext() {
  if (log_ != nullptr && superseded_ != 0)
    log_->Printf("%llu values superseded by later ones before they were sent",
                 static_cast<unsigned long long>(superseded_));
}

uint32_t TimedDataContext::Add(TimedDataSession* session, const model::Item* source) {
  ++sessions_;
  uint32_t index;
  if (!free_slots_.empty()) {
    index = free_slots_.back();
    free_slots_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
    marks_.push_back(0);
    owners_.push_back(nullptr);
    listeners_.emplace_back(this, index);
  }
  Slot& slot = slots_[index];
  slot = Slot();
  marks_[index] = 0;
  owners_[index] = session;
  slot.source = source;
  return index;
}

void TimedDataContext::Remove(uint32_t index) {
  --sessions_;
  if (marked(index, kListed)) {
    Forget(pending_, index, kNoSlot);
    Forget(ticking_, index, kNoSlot);
  }
  if (marked(index, kChangedListed)) {
    Forget(changed_, index, kNoSlot);
    Forget(changing_, index, kNoSlot);
  }
  slots_[index] = Slot();
  marks_[index] = 0;
  owners_[index] = nullptr;
  free_slots_.push_back(index);
}

bool TimedDataContext::List(uint32_t index, uint8_t marks, Mark listed) {
  uint8_t& set = marks_[index];
  const bool was_listed = (set & listed) != 0;
  set |= marks | listed;
  return !was_listed;
}

void TimedDataContext::MarkChanged(uint32_t index) {
  // The value of an earlier change of this pass, or one that waits for the
  // tick, will not go out now.
  DropUnsent(index);
  if (!List(index, kChanged, kChangedListed)) return;
  // Read at the end of the pass: fetched now, while the item's other links
  // are visited.
  __builtin_prefetch(&slots_[index]);
  // The first change since the walk asks for it.
  if (changed_.empty()) loop_->RunAtPassEnd(this);
  changed_.push_back(index);
}

void TimedDataContext::DropUnsent(uint32_t index) {
  if (marked(index, kChanged | kPending)) ++superseded_;
}

void TimedDataContext::LinkListener::OnChange(model::ItemLink*, uint32_t mask) {
  // Only noted here: one change reaches every session of the item, and the
  // value is read and sent at the end of the pass.
  if ((mask & model::kChangeValue) != 0) context_->MarkChanged(slot_);
}

void TimedDataContext::LinkListener::OnValues(model::ItemLink*,
                                              std::span<const model::TVQ> values) {
  context_->owners_[slot_]->OnValues(values);
}

void TimedDataContext::LinkListener::OnHistoryReset(model::ItemLink*) {
  context_->owners_[slot_]->OnHistoryReset();
}

void TimedDataContext::LinkListener::OnSourceClosed(model::ItemLink*) {
  context_->owners_[slot_]->OnSourceClosed();
}

void TimedDataContext::Hold(uint32_t index) {
  if (List(index, kPending, kListed)) pending_.push_back(index);
}

model::TVQ TimedDataContext::CurrentOf(const Slot& slot) {
  return slot.source ? slot.source->current() : model::TVQ{};
}

base::IpcConnection* TimedDataContext::ConnectionOf(uint32_t index) const {
  return connection_ != nullptr ? connection_ : owners_[index]->connection();
}

bool TimedDataContext::Congested(uint32_t index) {
  base::IpcConnection* connection = ConnectionOf(index);
  return connection != nullptr && connection->IsCongested();
}

void TimedDataContext::SendCurrent(uint32_t index, const model::TVQ& current, base::Ticks now) {
  Slot& slot = slots_[index];
  Unmark(index, kPending | kChanged);
  slot.last_send_time = now;
  slot.last_sent_value = current.value;
  slot.last_sent_qualifier = current.qualifier;
  // Taken at the first send; it stays.
  if (slot.remote_id < 0) slot.remote_id = owners_[index]->remote_id();
  walk_reporter_ = index;
  base::IpcConnection* connection = ConnectionOf(index);
  // Inside a walk the message is mostly laid straight behind the walk's
  // others that the connection holds.
  if (connection != nullptr) {
    if (uint8_t* room = connection->HoldingRoom(kMessageSize)) {
      model::StoreTimedDataCurrent(room, slot.remote_id, current);
      return;
    }
  }
  uint8_t bytes[kMessageSize];
  model::StoreTimedDataCurrent(bytes, slot.remote_id, current);
  // The connection copies the bytes (inside a walk, behind the walk's
  // others). The session is not visited unless it is to log a failure.
  try {
    if (connection == nullptr) throw base::kResultFail;
    connection->Send(base::Pickle(bytes, kMessageSize));
  } catch (base::StatusCode code) {
    Refused(index, code);
  }
}

void TimedDataContext::Refused(uint32_t index, base::StatusCode code) {
  if (index == kNoSlot || owners_[index] == nullptr) return;
  owners_[index]->log().Printf("Cannot send message %u - %s", model::kTimedDataCurrent,
                               base::StatusTextA(code).c_str());
}

void TimedDataContext::BeginWalk() {
  walk_reporter_ = kNoSlot;
  if (connection_ != nullptr) connection_->BeginBatch();
}

void TimedDataContext::EndWalk() {
  // The connection's values of this pass are all made: they go now, and the
  // workstation takes them while the loop serves the other connections,
  // instead of every connection's going together once all are made.
  if (connection_ == nullptr) return;
  try {
    connection_->EndBatch();
  } catch (base::StatusCode code) {
    Refused(walk_reporter_, code);
  }
}

void TimedDataContext::OnPassEnd() {
  // Changes from here on wait for the next pass.
  changing_.swap(changed_);
  BeginWalk();
  const base::Ticks now = base::Ticks::Now();
  const size_t count = changing_.size();
  for (size_t i = 0; i < count; ++i) {
    // The slots of a pass's changes lie apart in the table: the next ones
    // are fetched while this one sends.
    if (i + kPrefetchDistance < count && changing_[i + kPrefetchDistance] != kNoSlot)
      __builtin_prefetch(&slots_[changing_[i + kPrefetchDistance]]);
    // ...and the values of their items, once their slots are in.
    if (i + kPrefetchDistance / 2 < count && changing_[i + kPrefetchDistance / 2] != kNoSlot) {
      if (const model::Item* next = slots_[changing_[i + kPrefetchDistance / 2]].source)
        __builtin_prefetch(&next->current());
    }
    const uint32_t index = changing_[i];
    if (index == kNoSlot) continue;
    uint8_t& marks = marks_[index];
    const bool changed = (marks & kChanged) != 0;
    marks &= static_cast<uint8_t>(~kChangedListed);
    if (!changed) continue;
    Slot& slot = slots_[index];
    const model::TVQ current = CurrentOf(slot);
    if (Congested(index) ||
        (model::SameValue(current.value, slot.last_sent_value) &&
         current.qualifier == slot.last_sent_qualifier &&
         now.DeltaMilliseconds(slot.last_send_time) < kTimedDataCoalesceMs)) {
      // Only the time moved, or the client is behind: the latest value goes
      // with a later tick.
      Unmark(index, kChanged);
      Hold(index);
      continue;
    }
    SendCurrent(index, current, now);
  }
  changing_.clear();
  EndWalk();
}

void TimedDataContext::OnTick() {
  // Sessions listed from here on wait for the next tick.
  ticking_.swap(pending_);
  BeginWalk();
  for (size_t i = 0; i < ticking_.size(); ++i) {
    const uint32_t index = ticking_[i];
    if (index == kNoSlot) continue;
    Slot& slot = slots_[index];
    const bool pending = marked(index, kPending);
    // The peer is still behind: the value waits on, superseded by any later
    // one, for a tick at which it has caught up.
    if (pending && Congested(index)) {
      pending_.push_back(index);
      continue;
    }
    Unmark(index, kListed);
    if (pending) SendCurrent(index, CurrentOf(slot), base::Ticks::Now());
  }
  ticking_.clear();
  EndWalk();
}

TimedDataSession::TimedDataSession(TimedDataContext* context, const model::ItemLink& link)
    : context_(context), slot_(context->Add(this, link.source())), link_(link) {
  link_.set_listener(context->listener(slot_));
}

TimedDataSession::~TimedDataSession() {
  link_.set_listener(nullptr);
  context_->Remove(slot_);
  log().Printf("Deleted");
  link_.SetSource(nullptr);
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
    case model::kTimedDataUpdate:
      try {
        base::HandleMessage<model::TimedDataUpdateParams>(message,
                                                          [this](uint64_t from) { Update(from); });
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
  // A from-time moving on (a graph's axis scrolling) is routine: unlogged.
  if (from <= link_.from_time() || from == model::kNever)
    log().Printf("Update from=%s", from == 0 ? "none" : TimeText(from).c_str());
  link_.SetFromTime(from);
  SendHistory();
}

void TimedDataSession::SendCurrent() {
  context_->SendCurrent(slot_, TimedDataContext::CurrentOf(context_->slot(slot_)),
                        base::Ticks::Now());
}

void TimedDataSession::SendHistory() {
  const base::FileTime from = link_.from_time();
  if (from == model::kNever) {
    // The client keeps none now: a later request gets all it asks for.
    last_sent_mark_ = model::kNever;
    return;
  }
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
  if (mark > last_sent_mark_) {
    // The client's from-time moved on: it keeps what it has from the mark
    // on, and nothing before it is new to it.
    last_sent_mark_ = mark;
    return;
  }

  // Only what earlier answers did not cover.
  std::vector<model::TVQ> values;
  for (; it != history.end() && it->first < last_sent_mark_; ++it) values.push_back(it->second);
  last_sent_mark_ = mark;

  if (context_->marked(slot_, TimedDataContext::kPending | TimedDataContext::kChanged))
    SendCurrent();
  base::Pickle message;
  const bool written = message.WriteHeader(remote_id(), model::kTimedDataHistory) &&
                       base::WriteParams(&message, static_cast<uint64_t>(mark), values);
  Send(model::kTimedDataHistory, std::move(message), written);
  log().Printf("Ready from={%s} value_count=%u", TimeText(mark).c_str(),
               static_cast<uint32_t>(values.size()));
}

void TimedDataSession::OnValues(std::span<const model::TVQ> values) {
  if (context_->marked(slot_, TimedDataContext::kPending | TimedDataContext::kChanged))
    SendCurrent();
  base::Pickle message;
  const bool written =
      message.WriteHeader(remote_id(), model::kTimedDataLate) &&
      base::WriteParam(&message, std::vector<model::TVQ>(values.begin(), values.end()));
  Send(model::kTimedDataLate, std::move(message), written);
}

void TimedDataSession::OnHistoryReset() { SendHistory(); }

void TimedDataSession::OnSourceClosed() {
  // The item is gone: a change of this pass is not sent after its close,
  // and the empty value stands from now on (also for one that waits).
  context_->DropUnsent(slot_);
  context_->Unmark(slot_, TimedDataContext::kChanged);
  context_->slot(slot_).source = nullptr;
  base::Pickle message;
  const bool written = message.WriteHeader(remote_id(), model::kTimedDataClosed);
  Send(model::kTimedDataClosed, std::move(message), written);
}

void TimedDataSession::Send(uint8_t type, base::Pickle message, bool written) {
  if (!written) {
    log().Printf("Cannot write message %u", type);
    return;
  }
  SendToPeer(std::move(message));
}

std::unique_ptr<base::Stub> CreateTimedDataSession(TimedDataContext* context,
                                                   model::MetrixData* items,
                                                   const std::string& argument,
                                                   base::LogTarget& log) {
  try {
    model::ItemLink link;
    link.Resolve(items, argument);
    return std::make_unique<TimedDataSession>(context, link);
  } catch (base::StatusCode code) {
    log.Printf("Error on connect TIMED_DATA - %s", base::StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    log.Printf("Error on connect TIMED_DATA - %s", e.what());
  }
  return nullptr;
}

}  // namespace server
