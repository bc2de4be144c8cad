// Events: the record of something an operator should see and acknowledge,
// the sink that events are delivered to, and the feed (an event source) that
// delivers them and takes acknowledgements.
//
// A feed is read by one sink, which the reader sets. Start asks the feed to
// deliver its open events; a reader may start a feed again (the client does
// after every reconnection), and the sink hears OnFeedStarted before each
// start, since what it sent before may have been lost.
//
// Thread contract: a feed and its sink live on one thread; records are plain
// values.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/base/file_time.h"
#include "common/base/ipc/pickle.h"
#include "common/base/sequence_checker.h"
#include "common/model/row_ref.h"

namespace model {

struct EventRecord {
  base::FileTime time = 0;
  int32_t change_mask = 0;  // bits set by the event's producer
  int32_t severity = 0;
  RowRef item;          // null for events without an object
  int32_t user_id = 0;  // who caused it; 0 for nobody
  double value = 0;
  uint32_t qualifier = 0;
  std::u16string message;
  bool acked = false;  // set in the record that reports an acknowledgement
  int32_t ack_id = 0;  // unique per event; the key of the active events
  base::FileTime ack_time = 0;
  int32_t ack_user_id = 0;
};

class EventSink {
 public:
  virtual void OnEvent(const EventRecord& record) = 0;
  // The feed is about to start (again).
  virtual void OnFeedStarted() {}

 protected:
  virtual ~EventSink() = default;
};

class EventFeed {
 public:
  EventFeed() = default;
  virtual ~EventFeed();
  EventFeed(const EventFeed&) = delete;
  EventFeed& operator=(const EventFeed&) = delete;

  EventSink* sink() const { return sink_; }
  // Not owned; must outlive the feed or be cleared first.
  void set_sink(EventSink* sink) { sink_ = sink; }

  // Tells the sink OnFeedStarted, then has the feed deliver its open events.
  void Start();
  // Sends acknowledgements of these events in the user's name.
  virtual void Acknowledge(std::span<const int32_t> ids, int32_t user_id) = 0;

 protected:
  // The feed's own part of Start.
  virtual void DoStart() = 0;

 private:
  EventSink* sink_ = nullptr;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model

// The one wire form of an event record: 56 bytes and two per character of
// the message.
namespace base {

template <>
struct ParamTraits<model::EventRecord> {
  static constexpr uint32_t kMinSize = 56;
  // False, with nothing appended, for a message over 65535 units.
  [[nodiscard]] static bool Write(Pickle* pickle, const model::EventRecord& value);
  [[nodiscard]] static bool Read(PickleReader* reader, model::EventRecord* value);
  static void Log(const model::EventRecord& value, std::string* out);
};

}  // namespace base
