// The server's side of the "TimedData" service: the values of one item for
// one client connection. A client connects the service once per item it
// shows, with the item's path or a formula text as the argument.
//
// Messages to the session (routing id = the session's id):
//   43  update   file time from: send the history from then on (0: all of it)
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
// every connection in turn.
//
// Thread contract: "Main" only. Sessions are owned by the user session's
// StubHost; the context outlives its sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/ipc/stub.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/ticks.h"
#include "common/model/item.h"
#include "common/model/tvq.h"

namespace server {

enum TimedDataMessage : uint8_t {
  kTimedDataClosed = 7,
  kTimedDataUpdate = 43,
  kTimedDataHistory = 44,
  kTimedDataLate = 45,
  kTimedDataCurrent = 46,
};

// Unchanged values wait this long at most before they go out.
inline constexpr int64_t kTimedDataCoalesceMs = 100;

class TimedDataSession;

class TimedDataContext : private base::PassEndHandler {
 public:
  // Starts the 100 ms tick on the calling thread's loop.
  TimedDataContext();
  ~TimedDataContext();
  TimedDataContext(const TimedDataContext&) = delete;
  TimedDataContext& operator=(const TimedDataContext&) = delete;

  // Sessions join at construction and leave at destruction, also while the
  // tick walks them.
  void Add(TimedDataSession*) { ++sessions_; }
  void Remove(TimedDataSession* session);
  bool empty() const { return sessions_ == 0; }

  // Lists a session whose value waits, for the next tick: the tick visits
  // only these, not every session of the context.
  void AddPending(TimedDataSession* session) { pending_.push_back(session); }
  // Lists a session whose item changed, for the end of the pass.
  void AddChanged(TimedDataSession* session);

  // The buffer current values are written into before they are sent (and
  // copied by the channel).
  base::Pickle& scratch() { return scratch_; }

 private:
  // Sends the current value of every listed session whose value waits.
  void OnTick();
  // Sends (or holds) the current value of every session whose item changed
  // during the pass.
  void OnPassEnd() override;

  base::IoMessageLoop* const loop_;
  size_t sessions_ = 0;
  // Listed since the last tick; a session that leaves is taken off.
  std::vector<TimedDataSession*> pending_;
  // The list the running tick walks; a session that leaves during it
  // leaves a null behind.
  std::vector<TimedDataSession*> ticking_;
  // The same for the changes of the pass and the walk at its end.
  std::vector<TimedDataSession*> changed_;
  std::vector<TimedDataSession*> changing_;
  base::Pickle scratch_;
  base::MethodTimer<TimedDataContext> timer_{this, &TimedDataContext::OnTick};
};

class TimedDataSession : public base::Stub, private model::ItemLinkListener {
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

  // From the context's tick, which has taken the session off its list.
  void SendPendingCurrent();
  // From the end of the pass in which the item changed, which has taken the
  // session off its list: the latest value goes now, or waits (unchanged
  // but for its time, or the client behind).
  void SendChangedCurrent(base::Ticks now);

  bool pending() const { return pending_; }
  const model::ItemLink& link() const { return link_; }

 private:
  friend class TimedDataContext;  // reads listed_, changed_listed_

  // ItemLinkListener.
  void OnValues(model::ItemLink* link, std::span<const model::TVQ> values) override;
  void OnHistoryReset(model::ItemLink* link) override;
  void OnSourceClosed(model::ItemLink* link) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;

  // The client is behind (its connection is congested): current values wait
  // for it, the latest of each item only.
  bool Congested() const;
  // Lets the current value wait for a later tick.
  void Hold();
  void Update(base::FileTime from);
  // Message 46 with the source's current value (the empty one without a
  // source).
  void SendCurrent();
  void SendCurrent(const model::TVQ& current, base::Ticks now);
  // Message 44 with what the client has not had of the history back to its
  // from-time, once the item has it.
  void SendHistory();
  // Sends a message whose parameters were written behind its header; a
  // failed write is logged and nothing is sent.
  void Send(uint8_t type, base::Pickle message, bool written);
  base::LogTarget& log() const;

  TimedDataContext* const context_;
  model::ItemLink link_;
  // The earliest time the history messages cover so far.
  base::FileTime last_sent_mark_ = model::kNever;
  // An unchanged current value waits for the tick.
  bool pending_ = false;
  // On the context's list for the next tick (also when a change sent the
  // value meanwhile): listed once per tick.
  bool listed_ = false;
  // The item changed in this pass; the value goes at its end.
  bool changed_ = false;
  // On the context's list for the end of the pass (also when something sent
  // the value meanwhile).
  bool changed_listed_ = false;
  double last_sent_value_ = model::kNoValue;
  uint32_t last_sent_qualifier_ = 0;
  base::Ticks last_send_time_;
};

// Makes the session of one connection: the argument (an item path or a
// formula text) resolved through the program's MetrixData. When it cannot
// be resolved, logs "Error on connect TIMED_DATA - <why>" to `log` and
// answers null.
std::unique_ptr<base::Stub> CreateTimedDataSession(TimedDataContext* context,
                                                   const std::string& argument,
                                                   base::LogTarget& log);

}  // namespace server
