#include "server/app/events/event_server.h"

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/base/stop_request.h"
#include "server/history/history_service.h"
#include "server/history/history_storage.h"

namespace server {

class ServerEventFeed : public model::EventFeed {
 public:
  explicit ServerEventFeed(EventServerImpl* server) : server_(server) {
    server_->feeds_.AddObserver(this);
  }
  ~ServerEventFeed() override { server_->feeds_.RemoveObserver(this); }

  void Acknowledge(std::span<const int32_t> ids, int32_t user_id) override {
    server_->Acknowledge(ids, user_id);
  }
  void OnServerEvent(const model::EventRecord& event) {
    if (model::EventSink* target = sink()) target->OnEvent(event);
  }

 protected:
  void DoStart() override { server_->ListOpenEvents(this); }

 private:
  EventServerImpl* const server_;  // outlives its feeds
};

namespace {

// Ends the start-up wait when its time is up.
class StartupTimer : public base::Timer {
 public:
  StartupTimer(base::IoMessageLoop* loop, model::PendingRequestRegistry* pending)
      : loop_(loop), pending_(pending) {}
  bool fired() const { return fired_; }

 private:
  void OnTimer() override {
    Stop();
    fired_ = true;
    // The answer must not run (nor quit the loop a second time) later.
    pending_->CancelAll();
    loop_->Quit();
  }

  base::IoMessageLoop* const loop_;
  model::PendingRequestRegistry* const pending_;
  bool fired_ = false;
};

}  // namespace

EventServerImpl::EventServerImpl() = default;

EventServerImpl::~EventServerImpl() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  event_manager_.reset();
  pending_.CancelAll();
}

void EventServerImpl::Start(history::HistoryService* history, base::LogTarget* log,
                            std::chrono::milliseconds limit) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  history_ = history;
  logger_.SetTarget(log);

  event_manager_ = std::make_unique<model::EventManager>(CreateFeed(), &logger_);

  // Only a loop that pumps can run the wait below.
  auto* loop = dynamic_cast<base::MessagePumpLoop*>(base::IoMessageLoop::Current());
  if (!loop) throw std::logic_error("Event Server started on a thread without a message loop");
  StartupTimer timer(loop, &pending_);
  bool answered = false;
  history_->ReadEvents(
      0, 0, history::kEventsUnacknowledged, &pending_,
      [this, loop, &timer, &answered](int32_t, const std::deque<model::EventRecord>& events) {
        for (const model::EventRecord& event : events) {
          if (event.ack_id != 0) open_[static_cast<uint32_t>(event.ack_id)] = event;
        }
        answered = true;
        timer.Stop();
        loop->Quit();
      });
  timer.Start(static_cast<uint32_t>(limit.count()));
  // The loop serves everything due meanwhile (the history worker's answers
  // among it); the answer or the timer ends the wait. A quit from elsewhere
  // ends a run too: it is kept and passed on to the loop's outer run once
  // the wait is over, unless it came with a stop request, which ends the
  // start at once.
  std::vector<int> outside_quits;
  while (!answered && !timer.fired()) {
    const int code = loop->Run();
    if (answered || timer.fired()) break;
    if (base::IsStopRequested()) {
      // The answer, should it still come, finds nobody waiting.
      pending_.CancelAll();
      for (int quit : outside_quits) loop->Quit(quit);
      throw base::StopRequested();
    }
    outside_quits.push_back(code);
  }
  timer.Stop();
  for (int code : outside_quits) loop->Quit(code);
  if (answered) {
    logger_.Printf("%u open events loaded", static_cast<unsigned>(open_.size()));
    return;
  }
  const std::string why = "Open events did not arrive from history within " +
                          std::to_string(limit.count()) + " ms";
  logger_.Write(why.c_str());
  throw std::runtime_error(why);
}

std::unique_ptr<model::EventFeed> EventServerImpl::CreateFeed() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::make_unique<ServerEventFeed>(this);
}

void EventServerImpl::OnEvent(const model::EventRecord& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::EventRecord copy = event;
  if (!copy.acked) {
    const uint32_t id = TakeNextId();
    copy.ack_id = static_cast<int32_t>(id);
    open_[id] = copy;
  }
  if (history_) history_->WriteEvent(copy);
  Deliver(copy);
}

void EventServerImpl::ListOpenEvents(ServerEventFeed* feed) {
  // A copy: a sink may take part in changes of the open events meanwhile.
  std::vector<model::EventRecord> events;
  events.reserve(open_.size());
  for (const auto& [id, event] : open_) events.push_back(event);
  for (const model::EventRecord& event : events) feed->OnServerEvent(event);
}

void EventServerImpl::Acknowledge(std::span<const int32_t> ids, int32_t user_id) {
  // A copy: the list may belong to a feed that a delivery below changes.
  const std::vector<int32_t> list(ids.begin(), ids.end());
  for (int32_t id : list) {
    const auto key = static_cast<uint32_t>(id);
    auto it = open_.find(key);
    // One acknowledgement waits for the file at a time: a repeat changes
    // nothing.
    if (it == open_.end() || acknowledging_.contains(key)) continue;
    model::EventRecord event = it->second;
    const base::FileTime now = base::FileTimeNow();
    event.acked = true;
    event.ack_time = now;
    event.ack_user_id = user_id;
    if (!history_) {
      open_.erase(it);
      Deliver(event);
      continue;
    }
    acknowledging_.insert(key);
    history_->AcknowledgeEvent(
        id, now, user_id, &pending_,
        [this, event](int32_t, const bool& committed) { Acknowledged(event, committed); });
  }
}

void EventServerImpl::Acknowledged(const model::EventRecord& event, bool committed) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto id = static_cast<uint32_t>(event.ack_id);
  acknowledging_.erase(id);
  if (!committed) {
    logger_.Printf(
        "The acknowledgement of event %u could not be stored; the "
        "event stays open",
        id);
    return;
  }
  open_.erase(id);
  Deliver(event);
}

void EventServerImpl::Deliver(const model::EventRecord& event) {
  feeds_.ForEach([&event](ServerEventFeed* feed) { feed->OnServerEvent(event); });
}

uint32_t EventServerImpl::TakeNextId() {
  for (;;) {
    const uint32_t id = next_id_++;
    if (id != 0 && !open_.contains(id)) return id;
  }
}

EventServer::EventServer(std::chrono::milliseconds startup_limit)
    : ServerComponent("events", "Event Server"),
      startup_limit_(startup_limit),
      impl_(std::make_unique<EventServerImpl>()) {}

EventServer::~EventServer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  impl_.reset();
}

void EventServer::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!history_) throw std::runtime_error("Can't get history service");
  impl_->Start(history_, &logger(), startup_limit_);
}

}  // namespace server
