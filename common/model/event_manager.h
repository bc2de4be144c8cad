// The events that are active (not yet acknowledged), grouped by the
// configuration object they concern, and the acknowledgements on their way
// to the event source.
//
// The manager reads one EventFeed (owned) as its sink: a new record becomes
// an active event, a record with `acked` set ends one. Observers of the
// manager hear of every new and acknowledged event and of the changed event
// state of any object; observers of one object's EventState hear of that
// state. Observers may come and go during a notification.
//
// Acknowledgements are queued and sent to the feed in batches, at most five
// ids in flight: an id leaves the flight when the feed reports its event
// acknowledged. An id that gets no answer within 30 s goes back to the end
// of the queue and is sent again in turn, so ids that are never answered
// cannot hold the flight for good. When the feed starts again (a
// reconnection), the manager forgets its active events (their objects'
// observers hear the emptied states) and every acknowledgement queued or in
// flight: the feed lists the events still open, and an id from before may
// name another event now.
//
// Each program has one manager, made by its owner and handed to whoever
// follows or acknowledges events (Item::GetEventState and
// Item::AcknowledgeEvents take it); followers that may outlive it hold a
// weak reference.
//
// Thread contract: made, used and destroyed on one thread, whose message
// loop runs the sender and the resend timer; the feed calls OnEvent there.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/base/ticks.h"
#include "common/base/weak_ptr.h"
#include "common/model/event_feed.h"
#include "common/model/row_ref.h"

namespace model {

class EventState;

// Every notification does nothing unless overridden.
class EventObserver {
 public:
  virtual void OnEventAdded(const EventRecord& record);
  virtual void OnEventAcknowledged(const EventRecord& record);
  // The object's set of active events changed.
  virtual void OnEventStateChanged(EventState* state, RowRef item);
  // The feed started again and the active events were dropped; their
  // records still live during the call and go right after it, so whoever
  // holds pointers into active_events() lets go of them here.
  virtual void OnEventsReset();

 protected:
  virtual ~EventObserver() = default;
};

// The active events of one object and the observers of that object. Kept
// while it has either.
class EventState {
 public:
  // The object's active events by id (records owned by the manager).
  const std::map<int32_t, const EventRecord*>& events() const { return events_; }
  bool has_events() const { return !events_.empty(); }

 private:
  friend class EventManager;

  std::map<int32_t, const EventRecord*> events_;
  base::ObserverList<EventObserver> observers_;
  int notifying_ = 0;  // notifications in progress: not removed meanwhile
};

class EventManager : public EventSink {
 public:
  static constexpr size_t kMaxInFlight = 5;
  static constexpr int64_t kResendMs = 30000;

  // Becomes the feed's sink and starts it. `parent_logger` (not owned, may
  // be null) carries the lines of a logger named "EventManager". Throws
  // std::logic_error when the calling thread has no message loop.
  EventManager(std::unique_ptr<EventFeed> source, base::LogTarget* parent_logger);
  // Drops a pending sender, then deletes the feed.
  ~EventManager() override;
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // From the feed: a record with `acked` set goes to OnAcknowledged, any
  // other to AddEvent.
  void OnEvent(const EventRecord& record) override;
  // From the feed: it starts (again); active events and acknowledgements
  // are dropped.
  void OnFeedStarted() override;

  // Stores the event under its id (replacing an active one with the same
  // id), tells the observers, and puts a new event with an object into that
  // object's state (an event moved to another object moves with it).
  void AddEvent(const EventRecord& record);
  // Ends an active event: out of flight (and queue), the record replaced by
  // the acknowledged one, the observers told, out of its object's state, out
  // of the active events. An id that is not active is ignored.
  void OnAcknowledged(const EventRecord& record);
  // Queues the acknowledgement of every active event of the object.
  void AcknowledgeItem(RowRef item);
  // Queues the acknowledgement of every active event.
  void AcknowledgeAll();
  // Queues the acknowledgement of one active event; ignored when the event
  // is not active, or already queued or in flight.
  void QueueAcknowledge(int32_t id);

  // The object's state, or null.
  EventState* GetEventState(RowRef item) const;
  // True when the object has events not yet acknowledged.
  bool HasUnacknowledged(RowRef item) const;

  // Not owned; removed before they go away.
  void AddObserver(EventObserver* observer);
  void RemoveObserver(EventObserver* observer);
  // Observes one object's state, which is made when missing; returns it.
  EventState* AddStateObserver(RowRef item, EventObserver* observer);
  void RemoveStateObserver(RowRef item, EventObserver* observer);

  const std::map<int32_t, EventRecord>& active_events() const { return active_; }
  bool has_events() const { return !active_.empty(); }
  // The user in whose name acknowledgements are sent; 0 unless set.
  int32_t user_id() const { return user_id_; }
  void set_user_id(int32_t id) { user_id_ = id; }
  EventFeed* source() const { return source_.get(); }
  size_t in_flight_count() const { return in_flight_.size(); }
  size_t queued_count() const { return queue_.size(); }
  // Reads null once the manager has gone.
  base::WeakPtr<EventManager> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }

 private:
  struct InFlight {
    int32_t id;
    base::Ticks sent;
  };

  void JoinState(RowRef item, int32_t id);
  void LeaveState(RowRef item, int32_t id);
  void NotifyStateChanged(EventState* state, RowRef item);
  // Removes the state when it has neither events nor observers and is not
  // being notified.
  void PruneState(RowRef item);
  bool TakeFromFlight(int32_t id);
  void TakeFromQueue(int32_t id);
  // Posts the sender when a place in flight is free, ids wait and none is
  // posted yet.
  void ScheduleSender();
  void RunSender();
  void OnResendTimer();
  // Fires when the oldest id in flight has waited kResendMs; stopped while
  // nothing is in flight.
  void ArmResendTimer();

  std::unique_ptr<EventFeed> source_;
  base::PrefixedLogger logger_;
  base::IoMessageLoop* loop_;
  std::map<int32_t, EventRecord> active_;
  std::map<RowRef, std::unique_ptr<EventState>> states_;
  base::ObserverList<EventObserver> observers_;

  std::deque<int32_t> queue_;
  std::set<int32_t> queued_;
  std::vector<InFlight> in_flight_;  // in the order sent
  bool sender_pending_ = false;
  base::MethodTimer<EventManager> resend_timer_;
  int32_t user_id_ = 0;
  // The posted sender does nothing once the manager has gone, nor do the
  // followers that hold a weak reference.
  base::WeakPtrFactory<EventManager> weak_factory_{this};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model
