// The services a workstation can connect over its session's control channel,
// by name ("Configuration", "MetrixData", "TimedData", "EventSource",
// "History"; exact, case-sensitive). Each name has a factory that makes the
// per-connection handler (a base::Stub) for one user session and the
// connect's argument. A service whose provider is absent is not registered:
// a connect to it is answered as to an unknown service.
//
// A factory answers null, after logging why through the session's logger,
// when it cannot make a handler; an exception it throws is logged by the
// session. Either way the client is told that the connect failed.
//
// Thread contract: filled on "Main" before the sessions start, then only
// read there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/ipc/stub.h"
#include "common/base/sequence_checker.h"
#include "server/app/core/start_context.h"

namespace server {

class UserSession;

class ServiceRegistry {
 public:
  using Factory =
      std::function<std::unique_ptr<base::Stub>(UserSession& session, const std::string& argument)>;

  // Replaces the factory the name had.
  void Register(std::string name, Factory factory);
  // The name's factory, or null.
  const Factory* Find(std::string_view name) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// Registers the server's services whose providers the context holds.
void RegisterServerServices(const StartContext& context, ServiceRegistry* registry);

}  // namespace server
