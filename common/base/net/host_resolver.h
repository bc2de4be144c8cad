// Host name lookups for sockets. getaddrinfo waits as long as the name
// service takes, so it runs on threads of the resolver's own (at most four,
// made on first need and kept for the life of the process); each result is
// posted back to the loop of the thread that asked and handed to its
// callback there. A HostLookup that goes away first cancels its lookup: the
// callback then never runs, whatever the worker is doing. The callback may be
// destroyed on a resolver thread, so it holds nothing that minds that (a
// pointer to its owner, say).
//
// Thread contract: a HostLookup is made, used and destroyed on one thread,
// which runs a message loop that outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/base/net/net_error.h"
#include "common/base/sequence_checker.h"

namespace base {

struct LookupRequest;

class HostLookup {
 public:
  // OK and the first IPv4 address of the host (host byte order), or the
  // error: ERR_NAME_NOT_RESOLVED for a name that does not exist,
  // ERR_NAME_RESOLUTION_FAILED when the name service could not answer.
  using Callback = std::function<void(NetError error, uint32_t address)>;

  // Starts looking host up. Throws std::logic_error when the calling thread
  // has no message loop.
  HostLookup(const std::string& host, Callback callback);
  ~HostLookup();  // cancels
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

 private:
  std::shared_ptr<LookupRequest> request_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace base
