// The Event Server: the one place through which the server's events flow.
// EventServerImpl numbers every new event that awaits acknowledgement and
// keeps it open in memory, stores every event and acknowledgement through
// the history service, and hands each event to every open feed: its own
// EventManager's and one per "EventSource" connection.
//
// An acknowledgement is handed to the feeds (the workstations see it
// confirmed) only once history has it in the file. Until then the event
// stays open and unacknowledged, also in the list a feed that starts now
// receives, and a repeated acknowledgement of it changes nothing; when
// history cannot store it, the event simply stays open (logged), to be
// acknowledged anew.
//
// Start reloads the events still open from history and waits for them, with
// a time limit, running the "Main" loop meanwhile; ids of reloaded events are
// never handed out again while they are open. When the answer does not come
// in time, Start throws: going on would hand out ids of events still open. A
// stop requested during the wait is passed on to the loop once it is over.
//
// Ownership: the component owns the implementation, which owns the
// EventManager; the Real-Time Server hands it to the tags' items.
// Feeds from CreateFeed belong to their readers and must go before the
// implementation (user sessions end before the components).
//
// Thread contract: "Main" only; history answers arrive there through their
// subscriptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "common/base/logging.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/model/event_feed.h"
#include "common/model/event_manager.h"
#include "common/model/pending_request_registry.h"
#include "server/component/server_component.h"
#include "server/history/history_service.h"

namespace server {

class ServerEventFeed;

class EventServerImpl {
 public:
  // How long Start waits for the open events by default.
  static constexpr std::chrono::milliseconds kDefaultStartupLimit{60000};

  EventServerImpl();
  // Deletes the event manager, cancels a start-up read still pending and
  // drops the open events.
  ~EventServerImpl();
  EventServerImpl(const EventServerImpl&) = delete;
  EventServerImpl& operator=(const EventServerImpl&) = delete;

  // Creates the EventManager (replacing one made before) and reloads the
  // open events (see above).
  // `history` and `log` are not owned and outlive this object. Throws
  // std::runtime_error when the history does not answer within `limit`.
  void Start(history::HistoryService* history, base::LogTarget* log,
             std::chrono::milliseconds limit = kDefaultStartupLimit);

  // A new feed of every event, owned by the caller.
  std::unique_ptr<model::EventFeed> CreateFeed();
  // A new event: numbered and kept open unless already acknowledged, then
  // stored and handed to every feed.
  void OnEvent(const model::EventRecord& event);

  const std::map<uint32_t, model::EventRecord>& open_events() const { return open_; }
  model::EventManager* event_manager() const { return event_manager_.get(); }

 private:
  friend class ServerEventFeed;

  // The open events, ascending by id, to the feed's sink.
  void ListOpenEvents(ServerEventFeed* feed);
  // Each open id of the list not yet waiting for the file: acknowledged in
  // history and, with the time and user, out of the open events and handed
  // to every feed once history has it in the file.
  void Acknowledge(std::span<const int32_t> ids, int32_t user_id);
  // History's answer about the acknowledged event.
  void Acknowledged(const model::EventRecord& event, bool committed);
  void Deliver(const model::EventRecord& event);
  uint32_t TakeNextId();

  base::PrefixedLogger logger_;
  history::HistoryService* history_ = nullptr;
  base::ObserverList<ServerEventFeed> feeds_;
  model::PendingRequestRegistry pending_;
  std::map<uint32_t, model::EventRecord> open_;
  // Open ids whose acknowledgement is not yet in the file.
  std::set<uint32_t> acknowledging_;
  uint32_t next_id_ = 1;
  std::unique_ptr<model::EventManager> event_manager_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// The server component: title "Event Server", short name "events".
class EventServer : public ServerComponent {
 public:
  explicit EventServer(
      std::chrono::milliseconds startup_limit = EventServerImpl::kDefaultStartupLimit);
  ~EventServer() override;

  // Where events are stored and the open ones reloaded from; borrowed,
  // outlives the component.
  void set_history(history::HistoryService* history) { history_ = history; }

  // Throws std::runtime_error without the history service ("Can't get
  // history service"), or when the open events do not arrive in time.
  void Start() override;

  EventServerImpl& impl() { return *impl_; }

 private:
  const std::chrono::milliseconds startup_limit_;
  history::HistoryService* history_ = nullptr;
  std::unique_ptr<EventServerImpl> impl_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
