// The server's side of the "TimedData" service: the values of one item for
// one client connection. A client connects the service once per item it
// shows, with the item's path or a formula text as the argument.
//
// Messages to the session (routing id = the session's id):
//   43  update   file time from: send the history from then on (0: all of
//                it; kNever: none, the client keeps none from now on). The
//                session's link asks its item for history from then on;
//                a from-time that moved on lets the item go of what lies
//                before and sends nothing
//   2   release  the session is deleted
// Other types are ignored; a 43 too short for its parameter is logged
// ("routing_id=..., type=43 [Tuple1(...)]") and dropped.
// Messages to the client (routing id = its endpoint's id):
//   46  current  uint8 4; uint32 28; the current value record: at start, on
//                every change of value or qualifier (at the end of the
//                loop's pass, the latest of the pass), and for a change of
//                the time alone at most once per 100 ms (the context's tick
//                sends what waited). While the client is behind (its
//                connection congested) changes wait too, and the first tick
//                after it has caught up sends the latest value of each item.
//                A value that a later one replaced before it went out (in
//                the same pass, while it waited for the tick, or when its
//                item closed) is counted as superseded; the context logs the
//                count when it ends ("<n> values superseded by later ones
//                before they were sent"), so that every change of an item is
//                either sent or counted.
//   44  history  file time mark; int32 n; n value records in ascending time:
//                the item's history from the client's from-time down to the
//                earliest time already covered, which the mark then becomes
//   45  late     int32 n; n value records: values older than the current
//                one that arrived later (only once the client sent a 43)
//   7   closed   the item was deleted; the session stays, with the empty
//                value record from then on
// A value record is 28 bytes (common/model/tvq_wire.h).
//
// All sessions of one user session share one TimedDataContext, which the
// user session makes with the first of them and deletes after them; its
// 100 ms timer runs on the loop of the thread that made it. The sessions
// whose items changed during a pass of that loop send together at the end
// of the pass: one item's change reaches many sessions, and a connection's
// values then go out one behind another rather than each change visiting
// every connection in turn. What that walk needs of each session (its item,
// route, what it sent last and its place on the lists) sits in the
// context's own table, one row a session, so that it reads one dense row
// per value instead of the session objects scattered over the heap (an
// item's change reaches the context through the listener of the session's
// link, which the context keeps beside the others and which knows the
// slot: the session is not visited), and sends the values as one batch of
// the connection (IpcConnection::BeginBatch), laid straight into the run
// the connection holds where it has room (IpcConnection::HoldingRoom),
// which a session channel hands to its session in runs laid one behind
// another and writes to the connection as soon as the walk ends rather
// than at the end of the pass, after every other user session's walk.
//
// Thread contract: "Main" only. Sessions are owned by the user session's
// StubHost; the context outlives its sessions.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/ipc/route_map.h"
#include "common/base/ipc/stub.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/base/ticks.h"
#include "common/model/item.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"

namespace server {

// Unchanged values wait this long at most before they go out.
inline constexpr int64_t kTimedDataCoalesceMs = 100;

class TimedDataSession;

class TimedDataContext : private base::PassEndHandler {
 public:
  // Starts the 100 ms tick on the calling thread's loop. `connection` is
  // the user session's, which every session of the context sends through
  // (not owned; it outlives the context); without one (tests) each session
  // sends through its own. `log` (not owned; outlives the context; none in
  // tests) hears the count of superseded values at the end.
  explicit TimedDataContext(base::IpcConnection* connection = nullptr,
                            base::LogTarget* log = nullptr);
  // Logs the count of superseded values, when any.
  ~TimedDataContext();
  TimedDataContext(const TimedDataContext&) = delete;
  TimedDataContext& operator=(const TimedDataContext&) = delete;

  bool empty() const { return sessions_ == 0; }
  // Changes of the sessions' items that a later value replaced before they
  // were sent.
  uint64_t superseded() const { return superseded_; }

 private:
  friend class TimedDataSession;

  static constexpr uint32_t kNoSlot = UINT32_MAX;

  // What the end of a pass and the tick need of one session: half a cache
  // line, so that one fetch brings all of it.
  struct alignas(32) Slot {
    // The item followed; null once it has closed (or without one).
    const model::Item* source = nullptr;
    double last_sent_value = model::kNoValue;
    base::Ticks last_send_time;
    // The client's routing id, taken from the session at its first send
    // (it does not change after); -1 before.
    int32_t remote_id = -1;
    uint32_t last_sent_qualifier = 0;
  };
  // A slot's marks, in a table of their own: a change of an item marks
  // each of its sessions, and a byte each keeps that walk's writes within
  // a few cache lines per connection.
  enum Mark : uint8_t {
    // An unchanged current value waits for the tick.
    kPending = 1,
    // On the tick's list (also when a change sent the value meanwhile):
    // listed once per tick.
    kListed = 2,
    // The item changed in this pass; the value goes at its end.
    kChanged = 4,
    // On the list of the end of the pass (also when something sent the
    // value meanwhile).
    kChangedListed = 8,
  };

  // The listener of one session's link, one a slot, side by side in the
  // context: a change of the item is noted by the slot alone; the rarer
  // notifications go on to the session.
  class LinkListener final : public model::ItemLinkListener {
   public:
    LinkListener(TimedDataContext* context, uint32_t slot) : context_(context), slot_(slot) {}

    void OnValues(model::ItemLink* link, std::span<const model::TVQ> values) override;
    void OnHistoryReset(model::ItemLink* link) override;
    void OnSourceClosed(model::ItemLink* link) override;
    void OnChange(model::ItemLink* link, uint32_t mask) override;

   private:
    TimedDataContext* const context_;
    const uint32_t slot_;
  };

  // Sessions join at construction and leave at destruction, also while the
  // tick or the end of a pass walks them: a slot of their own.
  uint32_t Add(TimedDataSession* session, const model::Item* source);
  // The listener for the link of the session in the slot.
  model::ItemLinkListener* listener(uint32_t index) { return &listeners_[index]; }
  void Remove(uint32_t slot);
  Slot& slot(uint32_t index) { return slots_[index]; }
  // Whether any of the marks in `mask` is set; Unmark clears them.
  bool marked(uint32_t index, uint8_t mask) const { return (marks_[index] & mask) != 0; }
  void Unmark(uint32_t index, uint8_t mask) { marks_[index] &= static_cast<uint8_t>(~mask); }

  // Sets `marks` and `listed` on a slot: true when it was not yet listed
  // (the caller lists it).
  bool List(uint32_t index, uint8_t marks, Mark listed);
  // Notes a change of the slot's item, for the end of the pass; a value of
  // the slot still unsent is superseded by it.
  void MarkChanged(uint32_t index);
  // Counts the slot's unsent value, if any, as superseded (the item closed).
  void DropUnsent(uint32_t index);
  // Lets the slot's current value wait for a later tick.
  void Hold(uint32_t index);
  // The client is behind (its connection is congested): current values wait
  // for it, the latest of each item only.
  bool Congested(uint32_t index);
  // Message 46 (the current value) with `current`, which becomes the last
  // value sent; inside a walk the connection may hold it with the walk's
  // others.
  void SendCurrent(uint32_t index, const model::TVQ& current, base::Ticks now);
  // Logs a message 46 that the connection refused, through the session in
  // the slot (nothing for kNoSlot or a slot left meanwhile).
  void Refused(uint32_t index, base::StatusCode code);
  // A walk's values go to the user session's connection as one batch.
  void BeginWalk();
  // Ends the batch: what it holds goes out, written at once.
  void EndWalk();
  // The slot's item's value, the empty one without an item.
  static model::TVQ CurrentOf(const Slot& slot);

  // Sends the current value of every listed session whose value waits.
  void OnTick();
  // Sends (or holds) the current value of every session whose item changed
  // during the pass: the latest value goes now, or waits (unchanged but for
  // its time, or the client behind).
  void OnPassEnd() override;
  // The connection a slot's session sends through.
  base::IpcConnection* ConnectionOf(uint32_t index) const;

  base::IoMessageLoop* const loop_;
  base::IpcConnection* const connection_;
  base::LogTarget* const log_;
  size_t sessions_ = 0;
  uint64_t superseded_ = 0;
  std::vector<Slot> slots_;
  // Each slot's session; null: the slot is free.
  std::vector<TimedDataSession*> owners_;
  std::vector<uint8_t> marks_;  // Mark bits, one byte per slot
  // Each slot's link listener (a deque: the links hold their addresses).
  std::deque<LinkListener> listeners_;
  std::vector<uint32_t> free_slots_;
  // Listed since the last tick; a session that leaves is taken off (its
  // entry becomes kNoSlot), on the list the running tick walks as well.
  std::vector<uint32_t> pending_;
  std::vector<uint32_t> ticking_;
  // The same for the changes of the pass and the walk at its end.
  std::vector<uint32_t> changed_;
  std::vector<uint32_t> changing_;
  static constexpr uint32_t kMessageSize = model::kTimedDataCurrentSize;
  // The slot last sent to in the walk, whose session logs a failure of the
  // batch's end.
  uint32_t walk_reporter_ = kNoSlot;
  base::MethodTimer<TimedDataContext> timer_{this, &TimedDataContext::OnTick};
};

class TimedDataSession : public base::Stub {
 public:
  // Follows a copy of `link`; joins the context (not owned).
  TimedDataSession(TimedDataContext* context, const model::ItemLink& link);
  // Leaves the context, logs "Deleted" and detaches from the item.
  ~TimedDataSession() override;

  // Logs "Created: ...", sends the current value, then the history when the
  // link asks for it.
  void Start() override;
  // Always false; a release (2) deletes the session.
  bool OnMessageReceived(const base::Pickle& message) override;

  bool pending() const { return context_->marked(slot_, TimedDataContext::kPending); }
  const model::ItemLink& link() const { return link_; }

 private:
  friend class TimedDataContext;  // its link's listener calls on

  // From the link's listener.
  void OnValues(std::span<const model::TVQ> values);
  void OnHistoryReset();
  void OnSourceClosed();

  void Update(base::FileTime from);
  // Message 46 (the current value) with the source's current value (the
  // empty one without a source).
  void SendCurrent();
  // Message 44 (history) with what the client has not had of the history
  // back to its from-time, once the item has it.
  void SendHistory();
  // Sends a message whose parameters were written behind its header; a
  // failed write is logged and nothing is sent.
  void Send(uint8_t type, base::Pickle message, bool written);

  TimedDataContext* const context_;
  const uint32_t slot_;
  model::ItemLink link_;
  // The earliest time the history messages cover so far.
  base::FileTime last_sent_mark_ = model::kNever;
};

// Makes the session of one connection: the argument (an item path or a
// formula text) resolved through `items`. When it cannot be resolved, logs
// "Error on connect TIMED_DATA - <why>" to `log` and answers null.
std::unique_ptr<base::Stub> CreateTimedDataSession(TimedDataContext* context,
                                                   model::MetrixData* items,
                                                   const std::string& argument,
                                                   base::LogTarget& log);

}  // namespace server
