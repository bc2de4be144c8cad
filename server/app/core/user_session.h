// The server's end of one logged-in workstation. The SessionManager makes it
// when a login succeeds and hands it the SessionChannel over the user's
// Session; it routes the IPC messages that arrive there. Routing id -1 is the
// control channel, on which the client connects one of its endpoints to a
// named service (ServiceRegistry); every other routing id names a service
// handler made here.
//
// Control channel:
//   0x37 connect         client -> server, routing id -1: int32 the client
//                        endpoint's routing id, string service, string
//                        argument
//   8    connected       server -> client endpoint: int32 the handler's id
//   0x38 connect failed  server -> client endpoint: int32 0x80004005
// Handler ids come from the session's RouteMap (0, 1, 2... skipping ids in
// use); either side closes an endpoint with message type 2. A session holds
// at most kMaxChannels handlers: past them a connect is answered 0x38 with
// kTooManyChannels and logged, and the session goes on.
//
// Ownership: the SessionManager owns the user session; the user session owns
// its channel (and through it the Session), its handlers (StubHost) and the
// parts its handlers share. It goes when the channel closes for good, when
// the user is logged off by force or deleted, or with the manager. Handlers
// go first, then the shared parts, then the channel, which closes the
// connection.
//
// Thread contract: "Main" only; messages arrive through the session's
// notifications on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/base/logging.h"
#include "common/base/ipc/pickle.h"
#include "common/base/ipc/route_map.h"
#include "common/base/ipc/session_channel.h"
#include "common/base/ipc/stub.h"
#include "common/base/sequence_checker.h"

namespace server {

class ServiceRegistry;
class SessionManager;

class UserSession : public base::IpcListener {
 public:
  // A workstation opens a few hundred channels (one per item shown); each
  // costs the server about a kilobyte.
  static constexpr size_t kMaxChannels = 10000;
  // The answer to a connect past them: "too many open files" (EMFILE).
  static constexpr int32_t kTooManyChannels = static_cast<int32_t>(0x80070018u);

  // `log`: the manager's logger, which this session's lines go to behind the
  // user's name. None of the pointers is owned; all outlive the session.
  UserSession(SessionManager* manager, const ServiceRegistry* services, int32_t user_id,
              std::string user_name, base::LogTarget* log);
  // Logs "Destroying", then releases handlers, shared parts and channel.
  ~UserSession() override;
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  // Takes the channel and becomes its delegate; names the session
  // "Session:<NAME>", logs "Init <name>" and makes the handlers' host.
  void Init(std::unique_ptr<base::SessionChannel> channel);

  int32_t user_id() const { return user_id_; }
  const std::string& user_name() const { return user_name_; }
  // "Session:" and the user's NAME.
  const std::string& name() const { return name_; }
  base::PrefixedLogger& logger() { return logger_; }
  base::SessionChannel* channel() const { return channel_.get(); }
  size_t handler_count() const;
  // True while one of its messages is being handled.
  bool dispatching() const { return dispatching_ > 0; }
  // For a session that must go while it handles a message of its own (its
  // user deleted by its own request): the connection closes now, so nothing
  // more arrives, and the session asks the manager to delete it once the
  // message has been handled.
  void Retire();

  // The part of type Part that this session's handlers of one service share
  // (the change broadcaster of "Configuration", say), made by make() on first
  // use. Parts live until the session's handlers are gone.
  template <class Part, class Make>
  Part& SharedPart(Make&& make) {
    for (const auto& [type, part] : parts_)
      if (type == std::type_index(typeid(Part))) return *static_cast<Part*>(part.get());
    std::shared_ptr<Part> part(make());
    parts_.emplace_back(std::type_index(typeid(Part)), part);
    return *part;
  }

  // IpcListener, as the channel's delegate.
  bool OnMessageReceived(const base::Pickle& message) override;
  // The session failed for good: the manager deletes this user session.
  void OnDisconnected() override;

 private:
  void Dispatch(const base::Pickle& message);
  void Connect(int32_t client_id, const std::string& service, const std::string& argument);
  std::unique_ptr<base::Stub> CreateServiceHandler(const std::string& service,
                                                   const std::string& argument);
  // Sends a control reply with one int32 to the client endpoint.
  void Reply(int32_t client_id, uint8_t type, int32_t value);

  base::PrefixedLogger logger_;
  SessionManager* const manager_;
  const ServiceRegistry* const services_;
  const int32_t user_id_;
  const std::string user_name_;
  std::string name_;
  std::unique_ptr<base::SessionChannel> channel_;
  base::RouteMap routes_;
  // Destroyed in reverse order of making, after the handlers.
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> parts_;
  std::unique_ptr<base::StubHost> stub_host_;
  int dispatching_ = 0;
  bool retired_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
