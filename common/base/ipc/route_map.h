// IPC routing. One logged-in session carries many conversations at once,
// one per service connection; each side gives each of its conversation ends
// a routing id, unique within that session and side, and keeps the ids in a
// RouteMap. A message is addressed to the receiver's routing id (the first
// field of its header, pickle.h); routing id -1 is the session's control
// channel and is never handed out here.
//
// RouteHandle is the base of every routed end: when it goes, it tells the
// peer once with a release message (the 5-byte header: the peer's routing
// id, type 2) and frees its route. It never throws, even when the
// connection has failed.
//
// Thread contract: everything here belongs to the session's thread. The map
// does not own its listeners; a handle owns neither its connection nor its
// map, which must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/sequence_checker.h"

namespace base {

// The message type that closes a routed end.
inline constexpr uint8_t kReleaseMessageType = 2;

// The control channel, on which a client connects an endpoint of its own to
// a named service: 55 connect on routing id -1 (int32 the endpoint's routing
// id, string service, string argument), answered on the endpoint with 8
// connected (int32 the handler's id) or 56 connect failed (int32 result).
inline constexpr int32_t kControlRoutingId = -1;
inline constexpr uint8_t kConnectMessageType = 55;
inline constexpr uint8_t kConnectedMessageType = 8;
inline constexpr uint8_t kConnectFailedMessageType = 56;

// The receiving end of a route.
class IpcListener {
 public:
  virtual ~IpcListener();
  // A message for this route; valid only during the call. True when it was
  // handled.
  virtual bool OnMessageReceived(const Pickle& message) = 0;
  // The connection under the route came up or went down (the client's
  // service channels use them; nothing by default).
  virtual void OnConnected();
  virtual void OnDisconnected();
};

// What a routed end sends its messages through (the server's SessionChannel,
// the client's connection).
class IpcConnection {
 public:
  virtual ~IpcConnection();
  virtual bool IsConnected() const = 0;
  // Sends one whole message; the caller keeps it. The write result, or
  // throws (a SessionChannel throws kResultFail when the session refuses).
  // Inside a batch a connection that queues messages may hold a short one
  // back (see BeginBatch).
  virtual int Send(const Pickle& message) = 0;
  // The same for a message the caller gives up, which a connection that
  // queues messages keeps instead of a copy. By default, Send.
  virtual int SendOwned(Pickle message) { return Send(message); }
  // The same for a message that many sends share (built once, never
  // written): `shared`'s bytes with the routing id of the header set to
  // `routing_id`. A connection that queues messages keeps `shared` instead
  // of a copy. By default, a copy goes to SendOwned.
  virtual int SendShared(int32_t routing_id, std::shared_ptr<const Pickle> shared);
  // True while the peer is behind: what it has not taken passes the
  // connection's bound, so messages that a later one supersedes (the
  // current value of an item) should wait instead of queueing. By default,
  // never.
  virtual bool IsCongested() const { return false; }

  // A batch: many short messages sent at once (the current values of a
  // pass). Between BeginBatch and EndBatch a connection that queues messages
  // may hold the short messages given to Send (copied at once) and hand them
  // on together, in the order given and before anything else sent
  // meanwhile. Batches nest; the outermost EndBatch hands on what is held
  // and, over a connection that writes at the end of the loop's pass, writes
  // what the pass has made for the peer so far, so that the peer starts on
  // it while the pass goes on. Throws as Send does when what was held is
  // refused (what follows it in the write still goes). By default nothing
  // is held and nothing is written early.
  virtual void BeginBatch() {}
  virtual void EndBatch() {}

  // Inside a batch, where a message of `size` bytes goes that Send would
  // hold behind the messages held now (a run of messages of that size with
  // room for one more): the caller writes the whole message there instead
  // of sending it, and it goes on as if given to Send. Null when Send would
  // do more than hold it (outside a batch, a run of another size or a full
  // one, a connection that holds nothing): then the caller sends it. Inline
  // and not virtual: the values of a pass go through it one by one.
  uint8_t* HoldingRoom(uint32_t size) {
    if (size != holding_size_ || holding_next_ == holding_end_) return nullptr;
    uint8_t* room = holding_next_;
    holding_next_ += size;
    return room;
  }

 protected:
  // For a connection that holds runs: the next message of `size` bytes goes
  // at `next`, and the run has room up to `end` (null, null: no room).
  void SetHoldingRoom(uint8_t* next, uint8_t* end, uint32_t size) {
    holding_next_ = next;
    holding_end_ = end;
    holding_size_ = size;
  }
  uint8_t* holding_next() const { return holding_next_; }

 private:
  uint8_t* holding_next_ = nullptr;
  uint8_t* holding_end_ = nullptr;
  uint32_t holding_size_ = 0;
};

class RouteMap {
 public:
  RouteMap() = default;
  RouteMap(const RouteMap&) = delete;
  RouteMap& operator=(const RouteMap&) = delete;

  // Stores the listener under the next free id and returns it. Ids come from
  // a running counter that skips ids in use and starts again at 0 after the
  // largest int32, so an id is reused only after the counter has wrapped.
  int32_t Add(IpcListener* listener);
  void Remove(int32_t id);
  // The listener, or null when the id is absent.
  IpcListener* Find(int32_t id) const;
  size_t size() const { return routes_.size(); }
  bool empty() const { return routes_.empty(); }

  // Calls fn(listener) for every listener registered when the pass starts
  // and still registered under the same id when its turn comes; fn may add,
  // remove or destroy listeners (itself or others) as it goes.
  template <class Fn>
  void ForEach(Fn&& fn) {
    std::vector<std::pair<int32_t, IpcListener*>> snapshot(routes_.begin(), routes_.end());
    for (const auto& [id, listener] : snapshot) {
      if (Find(id) == listener) fn(listener);
    }
  }

  void set_next_id_for_testing(int32_t id) { next_id_ = id; }

 private:
  std::map<int32_t, IpcListener*> routes_;
  int32_t next_id_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

class RouteHandle {
 public:
  RouteHandle() = default;
  // Sends the release when remote_id is set and frees local_id when set;
  // never throws.
  virtual ~RouteHandle();
  RouteHandle(const RouteHandle&) = delete;
  RouteHandle& operator=(const RouteHandle&) = delete;

  IpcConnection* connection() const { return connection_; }
  void set_connection(IpcConnection* connection) { connection_ = connection; }
  RouteMap* route_map() const { return route_map_; }
  void set_route_map(RouteMap* route_map) { route_map_ = route_map; }
  // This side's routing id, -1 when not registered.
  int32_t local_id() const { return local_id_; }
  void set_local_id(int32_t id) { local_id_ = id; }
  // The peer's routing id of this conversation, -1 while not known.
  int32_t remote_id() const { return remote_id_; }
  void set_remote_id(int32_t id) { remote_id_ = id; }

 private:
  IpcConnection* connection_ = nullptr;
  RouteMap* route_map_ = nullptr;
  int32_t local_id_ = -1;
  int32_t remote_id_ = -1;
};

}  // namespace base
