// The workstation's own events: notices that the client raises for the
// operator (connection lost and restored, command results, configuration
// edits). They never reach the server; they stay in memory until the
// operator acknowledges them, and the event windows list them beside the
// server's events.
//
// Each event gets a local id that no listed event holds; its severity comes
// from a class: 0 gives 50, 1 gives 70, any other 90. Listeners hear of an
// event after it is added (acked false) and before it leaves the log (acked
// true); they may come and go during a notification.
//
// The program owns the log and hands it to what raises or lists the
// events.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/model/event_feed.h"

namespace app {

class LocalEventListener {
 public:
  virtual void OnLocalEvent(const model::EventRecord& record) = 0;

 protected:
  virtual ~LocalEventListener() = default;
};

class LocalEventLog {
 public:
  LocalEventLog() = default;
  LocalEventLog(const LocalEventLog&) = delete;
  LocalEventLog& operator=(const LocalEventLog&) = delete;

  // Adds an event with the severity of the class; returns its local id.
  int32_t Add(int32_t severity_class, std::u16string text);
  // Takes the event out; an id that is not listed is ignored.
  void Acknowledge(int32_t local_id);
  // Takes every event out, in order; the log is empty from the first call.
  void Clear();

  // Not owned; removed before they go away.
  void AddListener(LocalEventListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.AddObserver(listener);
  }
  void RemoveListener(LocalEventListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.RemoveObserver(listener);
  }

  // In the order they were added (ack_id holds the local id).
  const std::vector<std::unique_ptr<model::EventRecord>>& Events() const { return events_; }

 private:
  int32_t TakeId();
  bool IsListed(int32_t id) const;
  void Notify(const model::EventRecord& record);

  int32_t next_id_ = 1;
  std::vector<std::unique_ptr<model::EventRecord>> events_;
  base::ObserverList<LocalEventListener> listeners_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The severity of a class: 50, 70 or 90.
int32_t LocalSeverity(int32_t severity_class);

}  // namespace app
