/*
 * Keeps the active events a feed reports and sends their acknowledgements back to it. A record
 * enters through OnEvent and is stored, told to the observers and linked into the state of its
 * object; an acknowledged record undoes this in reverse, and the stored record goes last because
 * states hold pointers to it. Acknowledgement ids move from the queue into flight in a posted
 * RunSender, and leave when the feed answers or return to the queue when the resend timer fires.
 * Observers may call back in at each notification, so the code looks things up again afterwards.
 */
#include "common/model/event_manager.h"

#include <algorithm>
#include <stdexcept>

namespace model {

void EventObserver::OnEventAdded(const EventRecord&) {}
void EventObserver::OnEventAcknowledged(const EventRecord&) {}
void EventObserver::OnEventStateChanged(EventState*, RowRef) {}
void EventObserver::OnEventsReset() {}

EventManager::EventManager(std::unique_ptr<EventFeed> source, base::LogTarget* parent_logger)
    : source_(std::move(source)),
      logger_(parent_logger),
      loop_(base::IoMessageLoop::Current()),
      resend_timer_(this, &EventManager::OnResendTimer) {
  // Checked before the feed learns of this object, so a throw here leaves it no pointer to a
  // half-built sink.
  if (!loop_) throw std::logic_error("EventManager needs a message loop");
  logger_.SetPrefix("EventManager");
  // The sink is set first, so that whatever the feed reports from within Start has a receiver.
  source_->set_sink(this);
  source_->Start();
}

EventManager::~EventManager() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  resend_timer_.Stop();
  source_.reset();
}

void EventManager::OnEvent(const EventRecord& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (record.acked)
    OnAcknowledged(record);
  else
    AddEvent(record);
}

void EventManager::OnFeedStarted() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The feed lists its open events anew (a reconnection): what was active
  // may have been acknowledged meanwhile, and ids queued or sent before may
  // name other events now. Everything is dropped; the open events come again.
  queue_.clear();
  queued_.clear();
  in_flight_.clear();
  resend_timer_.Stop();
  if (active_.empty()) return;
  // A set, so an object with several events is notified once: seven dropped events of one object
  // give a single change to zero.
  std::set<RowRef> items;
  for (const auto& [id, record] : active_) {
    if (record.item.is_null()) continue;
    // The states point into the records: emptied before the records go.
    if (EventState* state = GetEventState(record.item)) state->events_.erase(id);
    items.insert(record.item);
  }
  // The records outlive the notification, so observers holding pointers
  // into the map rebuild before the records go.
  std::map<int32_t, EventRecord> dropped;
  // With the map already empty, observers see no active events during the reset, and an event
  // added meanwhile lands in the new map instead of being dropped.
  dropped.swap(active_);
  observers_.ForEach([](EventObserver* o) { o->OnEventsReset(); });
  for (RowRef item : items) {
    // Looked up again because an observer may have removed itself during the reset, which deletes
    // a state left with neither events nor observers.
    if (EventState* state = GetEventState(item)) {
      NotifyStateChanged(state, item);
      PruneState(item);
    }
  }
}

void EventManager::AddEvent(const EventRecord& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t id = record.ack_id;
  auto [entry, inserted] = active_.try_emplace(id, record);
  const RowRef old_item = entry->second.item;
  // Assigned in place: the record keeps its address, so the pointer its object's state holds stays
  // valid.
  if (!inserted) entry->second = record;

  // Observers get a copy: what they do may end the stored event.
  const EventRecord copy = record;
  observers_.ForEach([&copy](EventObserver* o) { o->OnEventAdded(copy); });
  // An observer may have ended the event just now, and JoinState would throw on an id that is not
  // active.
  if (!active_.count(id)) return;

  if (inserted) {
    if (!record.item.is_null()) JoinState(record.item, id);
  } else if (old_item != record.item) {
    if (!old_item.is_null()) LeaveState(old_item, id);
    // Checked once more, since LeaveState has notified observers too.
    if (!record.item.is_null() && active_.count(id)) JoinState(record.item, id);
  }
}

void EventManager::OnAcknowledged(const EventRecord& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t id = record.ack_id;
  auto entry = active_.find(id);
  if (entry == active_.end()) return;
  // Only an answer to something in flight frees a place; an event that ended without our sending
  // is neither logged nor a reason to send.
  if (TakeFromFlight(id)) {
    logger_.Printf("Event %d acknowledged", id);
    ArmResendTimer();
    ScheduleSender();
  }
  // An id that timed out is back in the queue, and a late answer must remove it there or it would
  // be sent again.
  TakeFromQueue(id);

  // The state the event joined is the one of the stored record.
  const RowRef item = entry->second.item;
  entry->second = record;
  const EventRecord copy = record;
  observers_.ForEach([&copy](EventObserver* o) { o->OnEventAcknowledged(copy); });
  if (!item.is_null()) LeaveState(item, id);
  // Erased by id, not through the iterator, which is stale if an observer has already ended the
  // event.
  active_.erase(id);
}

void EventManager::AcknowledgeItem(RowRef item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const EventState* state = GetEventState(item);
  if (!state) return;
  std::vector<int32_t> ids;
  for (const auto& [id, record] : state->events()) ids.push_back(id);
  for (int32_t id : ids) QueueAcknowledge(id);
}

void EventManager::AcknowledgeAll() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // QueueAcknowledge never changes the active events, so the walk is safe.
  for (const auto& [id, record] : active_) QueueAcknowledge(id);
}

void EventManager::QueueAcknowledge(int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!active_.count(id) || queued_.count(id)) return;
  for (const InFlight& sent : in_flight_)
    if (sent.id == id) return;
  queue_.push_back(id);
  queued_.insert(id);
  ScheduleSender();
}

EventState* EventManager::GetEventState(RowRef item) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = states_.find(item);
  return it == states_.end() ? nullptr : it->second.get();
}

bool EventManager::HasUnacknowledged(RowRef item) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const EventState* state = GetEventState(item);
  return state && state->has_events();
}

void EventManager::AddObserver(EventObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!observers_.HasObserver(observer)) observers_.AddObserver(observer);
}

void EventManager::RemoveObserver(EventObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  observers_.RemoveObserver(observer);
}

EventState* EventManager::AddStateObserver(RowRef item, EventObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<EventState>& state = states_[item];
  if (!state) state = std::make_unique<EventState>();
  if (!state->observers_.HasObserver(observer)) state->observers_.AddObserver(observer);
  return state.get();
}

void EventManager::RemoveStateObserver(RowRef item, EventObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  EventState* state = GetEventState(item);
  if (!state) return;
  state->observers_.RemoveObserver(observer);
  PruneState(item);
}

void EventManager::JoinState(RowRef item, int32_t id) {
  std::unique_ptr<EventState>& state = states_[item];
  if (!state) state = std::make_unique<EventState>();
  state->events_[id] = &active_.at(id);
  NotifyStateChanged(state.get(), item);
  // An observer may have ended the event during the notification, when the state could not be
  // removed; this call removes it then.
  PruneState(item);
}

void EventManager::LeaveState(RowRef item, int32_t id) {
  EventState* state = GetEventState(item);
  // An event ended before it joined its state is not found here, so no change is announced.
  if (!state || !state->events_.erase(id)) return;
  NotifyStateChanged(state, item);
  PruneState(item);
}

void EventManager::NotifyStateChanged(EventState* state, RowRef item) {
  // A count rather than a flag, because notifications nest: an inner one takes it from 1 to 2 and
  // back, and the state still outlives the outer one.
  ++state->notifying_;
  observers_.ForEach([&](EventObserver* o) { o->OnEventStateChanged(state, item); });
  state->observers_.ForEach([&](EventObserver* o) { o->OnEventStateChanged(state, item); });
  --state->notifying_;
}

void EventManager::PruneState(RowRef item) {
  auto it = states_.find(item);
  if (it == states_.end()) return;
  const EventState& state = *it->second;
  if (state.events_.empty() && state.observers_.empty() && state.notifying_ == 0) states_.erase(it);
}

bool EventManager::TakeFromFlight(int32_t id) {
  auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
                         [id](const InFlight& sent) { return sent.id == id; });
  if (it == in_flight_.end()) return false;
  in_flight_.erase(it);
  return true;
}

void EventManager::TakeFromQueue(int32_t id) {
  if (!queued_.erase(id)) return;
  // The find cannot miss, because queue_ and queued_ hold the same ids.
  queue_.erase(std::find(queue_.begin(), queue_.end(), id));
}

void EventManager::ScheduleSender() {
  if (in_flight_.size() >= kMaxInFlight || queue_.empty() || sender_pending_) return;
  sender_pending_ = true;
  loop_->PostTask(weak_factory_.GetWeakPtr(), [this] { RunSender(); });
}

void EventManager::RunSender() {
  // Cleared before the feed is called, so an answer arriving during that call can post the next
  // run.
  sender_pending_ = false;
  std::vector<int32_t> batch;
  const base::Ticks now = base::Ticks::Now();
  // With eight ids queued and nothing in flight, the first run takes five; two answers then let
  // the next run take two more.
  while (in_flight_.size() < kMaxInFlight && !queue_.empty()) {
    const int32_t id = queue_.front();
    queue_.pop_front();
    queued_.erase(id);
    logger_.Printf("Acknowledge event %u", static_cast<unsigned>(id));
    batch.push_back(id);
    // Appending keeps the oldest sending at the front, where ArmResendTimer looks for it.
    in_flight_.push_back({id, now});
  }
  if (!batch.empty()) {
    // Armed first: a feed that throws leaves the ids to be sent again.
    ArmResendTimer();
    source_->Acknowledge(batch, user_id_);
  }
  ScheduleSender();
}

void EventManager::OnResendTimer() {
  const base::Ticks now = base::Ticks::Now();
  std::vector<InFlight> waiting;
  for (const InFlight& sent : in_flight_) {
    // If 2 to 5 were sent at 0 s and 6 at 10 s, then at 30 s the first four go behind the waiting
    // 7 and 8 while 6 stays. The four free places take 7, 8, 2 and 3.
    if (now.DeltaMilliseconds(sent.sent) >= kResendMs) {
      queue_.push_back(sent.id);
      queued_.insert(sent.id);
    } else {
      waiting.push_back(sent);
    }
  }
  in_flight_.swap(waiting);
  ArmResendTimer();
  ScheduleSender();
}

void EventManager::ArmResendTimer() {
  if (in_flight_.empty()) {
    resend_timer_.Stop();
    return;
  }
  const int64_t waited = base::Ticks::Now().DeltaMilliseconds(in_flight_.front().sent);
  // An id sent 10 s ago leaves 20000 ms to wait. An overdue one would give a negative number,
  // which the unsigned cast would turn into a delay of weeks, hence the floor of zero.
  resend_timer_.Start(static_cast<uint32_t>(std::max<int64_t>(0, kResendMs - waited)));
}

}  // namespace model
