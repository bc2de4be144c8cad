// The server's ends of service connections. A Stub is one per-connection
// service handler: a routed end (RouteHandle) that listens on its route
// (IpcListener). The StubHost of a user session owns all of that session's
// stubs and deletes them with itself; every stub that goes, for whatever
// reason, tells its client end once with a release message.
//
// Thread contract: the session's thread only. A stub is owned by its host;
// the host's connection and route map are not owned and must outlive it.
#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "common/base/logging.h"
#include "common/base/ipc/route_map.h"

namespace base {

class StubHost;

class Stub : public RouteHandle, public IpcListener {
 public:
  Stub() = default;
  // Leaves its host, then releases its route (RouteHandle).
  ~Stub() override;

  // Called once, after the client has been told the stub's routing id.
  virtual void Start();
  // The default handling: a release (type 2) deletes this stub through its
  // host, which sends a release in return. Always false. Overrides that
  // handle messages of their own pass the rest here.
  bool OnMessageReceived(const Pickle& message) override;

  StubHost* host() const { return host_; }
  // The host's logger; one that writes nowhere while the stub has no host.
  LogTarget& log() const;

  // Sends a message to the stub's client end, which takes it over; false,
  // after a line in log(), when there is no connection or it refuses.
  bool SendToPeer(Pickle message);
  // The same for a message the caller keeps (and may write again): the
  // connection copies it.
  bool SendCopyToPeer(const Pickle& message);
  // The same for a message that many stubs send (built once with any routing
  // id, never written): it goes with the stub's client end's routing id, the
  // connection keeping it instead of a copy where it can.
  bool SendSharedToPeer(std::shared_ptr<const Pickle> message);

 private:
  friend class StubHost;
  StubHost* host_ = nullptr;
};

class StubHost : public PrefixedLogger {
 public:
  // `name` becomes the log prefix; lines go to `logger`.
  StubHost(std::string_view name, IpcConnection* channel, RouteMap* route_map,
           LogTarget* logger);
  // Deletes every stub, each of which sends its release.
  ~StubHost() override;
  StubHost(const StubHost&) = delete;
  StubHost& operator=(const StubHost&) = delete;

  // Takes ownership.
  void Add(std::unique_ptr<Stub> stub);
  // Deletes one of its stubs; nothing for another.
  void Delete(Stub* stub);
  size_t size() const { return stubs_.size(); }

  IpcConnection* channel() const { return channel_; }
  RouteMap* route_map() const { return route_map_; }

 private:
  friend class Stub;
  // From a stub's destructor.
  void Forget(Stub* stub);

  IpcConnection* channel_;
  RouteMap* route_map_;
  std::map<Stub*, std::unique_ptr<Stub>> stubs_;
};

}  // namespace base
