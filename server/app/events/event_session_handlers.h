// The server's sides of the "EventSource" and "History" services, and the
// wire form of an event record.
//
// "EventSource" (one EventSourceSession per connection, over one feed):
//   52  to server   send the open events (the server feed: one 51 each, in
//                   ascending id; a device feed sends nothing)
//   53  to server   acknowledge: vector<int32> ids; int32 user id. Accepted
//                   only in the name of the session's own user; any other
//                   is logged and dropped.
//   51  to client   one event record, for every event of the feed as it
//                   comes
// "History" (one HistorySession per connection):
//   36  to server   read events: int32 request; file time from; file time
//                   to (0: no upper bound); int32 filter (1 acknowledged,
//                   2 awaiting acknowledgement)
//   39  to client   int32 request; int32 n; n event records, in the order
//                   history gave them
//   4   to client   int32 request; int32 result: the read was refused
// Both: 2 releases the connection; other types are ignored. A History
// connection released while its reads are pending gets no 39 for them.
//
// Event record on the wire (56 bytes plus two per message character): file
// time; int32 change mask; int32 severity; uint8 kind and int32 id of the
// item; int32 user id; double value; int32 qualifier; uint16 n and n UTF-16
// units of the message; uint8 acknowledged; int32 acknowledgement id; file
// time and int32 user of the acknowledgement.
//
// Thread contract: "Main" only. Handlers are owned by the user session's
// StubHost; the history service outlives them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/base/ipc/pickle.h"
#include "common/base/ipc/stub.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/model/event_feed.h"
#include "common/model/event_source_wire.h"
#include "common/model/history_wire.h"
#include "common/model/pending_request_registry.h"

namespace history {
class HistoryService;
}  // namespace history

namespace server {

class EventSourceSession : public base::Stub, private model::EventSink {
 public:
  // Becomes the feed's sink; `user_id` is the session's user.
  EventSourceSession(std::unique_ptr<model::EventFeed> feed, int32_t user_id);
  // Deletes the feed.
  ~EventSourceSession() override;

  // Always false; a release (2) deletes the session.
  bool OnMessageReceived(const base::Pickle& message) override;

 private:
  void OnEvent(const model::EventRecord& record) override;
  void Acknowledge(std::span<const int32_t> ids, int32_t user_id);

  std::unique_ptr<model::EventFeed> feed_;
  const int32_t user_id_;

  SEQUENCE_CHECKER(sequence_checker_);
};

class HistorySession : public base::Stub {
 public:
  // `history` is not owned.
  explicit HistorySession(history::HistoryService* history);
  // Cancels the reads still pending.
  ~HistorySession() override;

  // Always false; a release (2) deletes the session.
  bool OnMessageReceived(const base::Pickle& message) override;

 private:
  void ReadEvents(int32_t request_id, base::FileTime from, base::FileTime to, int32_t filter);
  // Type 4 with the result.
  void Refuse(int32_t request_id, base::StatusCode code);

  history::HistoryService* const history_;
  model::PendingRequestRegistry pending_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
