// The client's item of one path: the current value and the value history
// of an item the server serves through its "TimedData" service (the path is
// an object path such as "TIT.1", an alias, or a formula text the server
// computes). Views follow it through ItemLinks; MetrixDataProxy::OpenItem
// makes one per path and keeps it in its cache.
//
// Messages to the server (routing id = the service's handler):
//   43  update   file time from: the history from then on (the "Current"
//                mark 0x7FFFFFFFFFFFFFFF: none)
// From the server:
//   46  current  uint8 state; block (uint32 n, n bytes): with state 4 one
//                28-byte value record, the new current value
//   44  history  file time mark; vector of records: history back to the mark
//   45  late     vector of records: values older than the current one
//   56  refused  int32 result: the server cannot serve the path
//   7   closed   the item was deleted on the server
//
// The history keeps, for each value time, the record with the latest
// collection time, as far back as the item's links ask (common/model/
// item.h). The server is told every change of that time (43), also when it
// moves on or no link asks any more (the "Current" mark), so that it lets
// go of what it kept for this item. A path that names a configuration row
// binds to the row's node in the object trees (renames, LOCKED and removal
// reach the links) and to the row's event state in the EventManager it is
// made with.
//
// When the channel goes down for good the current value is marked failed
// (0x40) and an outage of the item begins; the first current value (46)
// after the channel is back ends it. While the session is broken (the link
// down, the session waiting for its restore) the current value is marked
// stale (0x80): the server may hold another one by now. A value from the
// server, or the restore (which delivers what was missed), ends the mark.
// A refusal (56), a deletion on the server (7) or the removal of the bound
// row ends the item: its links are detached and their listeners told
// OnSourceClosed, or, for a refusal, OnChange with kChangeRefused; the
// item is deleted from a posted task, after the call that delivered the
// news has returned.
//
// Thread contract: the connection's thread, which runs its message loop.
// Owned as an Item (its links and its cache); the connection outlives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/link/service_channel.h"
#include "common/base/ipc/route_map.h"
#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/event_manager.h"
#include "common/model/item.h"
#include "common/model/object_tree.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"

namespace model {
class ConfigStore;
}

namespace client {

class ClientConnection;

class TimedData : public model::Item,
                  private base::IpcListener,
                  private model::ObjectTreeObserver,
                  private model::EventObserver {
 public:
  // The change mask a refused item's listeners get once their links are
  // detached: a refusal is not a deleted source, and the views may open the
  // path again later.
  static constexpr uint32_t kChangeRefused = 7;
  // Display texts while connecting, and of a failed unbound item.
  static constexpr char kUpdatingText[] = "#ОБНОВ!";

  // Current value offline (0x20); binds the row the path names in `store`
  // (not owned, outlives the item; may be null), if any, and follows its
  // event state in `events` (null: none; not touched once gone); the channel
  // connects at once when the connection is up. `events` and `log` (may be
  // null) are not owned.
  TimedData(std::string path, ClientConnection* connection, const model::ConfigStore* store,
            model::EventManager* events, base::LogTarget* log);

  // model::Item.
  std::string GetText(bool use_alias) const override;
  // The row's name when bound; otherwise "#ОБНОВ!" while connecting,
  // "#ИМЯ?" when the value failed, else the path.
  std::string GetDisplayText() const override;
  model::RowRef GetRowRef() const override;

  // The connection's session broke (`broken`) or was restored; the owner of
  // the items tells each (MetrixDataProxy).
  void OnLinkState(bool broken);

  // The value in force at `t`: the last history entry at or before `t`
  // (the last entry for a `t` past the end); without history, the current
  // value when it is not later than `t`. The empty record otherwise.
  model::TVQ GetValueAt(base::FileTime t) const;

  const std::string& path() const { return path_; }
  const ServiceChannel& channel() const { return channel_; }
  const model::ObjectTreeNode* bound_node() const { return bound_node_; }

 protected:
  // Unbinds and closes the channel (the server's handler is released).
  ~TimedData() override;

  // Tells the server history_from() once per from-time and connection:
  // the history from then on, or (kNever) none.
  void LoadHistory() override;

 private:
  // base::IpcListener.
  bool OnMessageReceived(const base::Pickle& message) override;
  void OnConnected() override;
  void OnDisconnected() override;

  // model::ObjectTreeObserver.
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged(model::ObjectTreeNode* node) override;
  void OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) override;
  // model::EventObserver.
  void OnEventStateChanged(model::EventState* state, model::RowRef item) override;

  void OnHistory(base::FileTime from, const std::vector<model::TVQ>& values);
  void OnLate(const std::vector<model::TVQ>& values);
  void OnCurrent(uint8_t state, const base::Pickle& block);
  // Watches the node (null: none) and its row's event state.
  void Bind(model::ObjectTreeNode* node);
  // Closes the item from a posted task; messages are ignored meanwhile.
  // With a refused mask the listeners are told OnChange(mask) instead of
  // OnSourceClosed.
  void EndSoon(uint32_t refused_mask = 0);

  const std::string path_;
  const model::ConfigStore* const store_;
  base::PrefixedLogger logger_;
  model::ObjectTreeNode* bound_node_ = nullptr;
  // The manager whose state the item observes while bound; null for none
  // or once it has gone.
  base::WeakPtr<model::EventManager> event_manager_;
  base::FileTime last_requested_from_ = model::kNever;
  bool ending_ = false;
  // The current value is marked stale for a broken link; `unmarked` is the
  // value as the server sent it.
  bool link_marked_ = false;
  model::TVQ unmarked_;
  ServiceChannel channel_;
  SEQUENCE_CHECKER(sequence_checker_);
  // The posted close does nothing once the item has gone.
  base::WeakPtrFactory<TimedData> weak_factory_{this};
};

}  // namespace client
