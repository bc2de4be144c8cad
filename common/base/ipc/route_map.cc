/*
 * Gives out routing ids, looks listeners up by them and takes down a routed end. Add searches from
 * the counter and leaves it one past the id it returns; Remove does not touch it. A handle that
 * dies sends its release first, then removes its route from the map.
 */
#include "common/base/ipc/route_map.h"

#include <limits>
#include <utility>

#include "common/base/byte_order.h"
#include "common/base/logging.h"
#include "common/base/status.h"

namespace base {

IpcListener::~IpcListener() = default;

void IpcListener::OnConnected() {}

void IpcListener::OnDisconnected() {}

IpcConnection::~IpcConnection() = default;

int IpcConnection::SendShared(int32_t routing_id, std::shared_ptr<const Pickle> shared) {
  Pickle copy;
  uint8_t id[sizeof(int32_t)];
  StoreLE32(id, static_cast<uint32_t>(routing_id));
  // The id takes the first four bytes, over whatever id the shared message was built with.
  if (!copy.Append(shared->data(), shared->size()) || !copy.Overwrite(0, id, sizeof id))
    throw kResultFail;
  return SendOwned(std::move(copy));
}

int32_t RouteMap::Add(IpcListener* listener) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto next = [](int32_t id) {
    return id == std::numeric_limits<int32_t>::max() ? 0 : id + 1;
  };
  int32_t id = next_id_;
  // An id stored with a null listener counts as free, as Find cannot tell it from an absent one.
  for (auto it = routes_.find(id); it != routes_.end() && it->second != nullptr;
       it = routes_.find(id)) {
    id = next(id);
  }
  routes_[id] = listener;
  next_id_ = next(id);
  return id;
}

void RouteMap::Remove(int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  routes_.erase(id);
}

IpcListener* RouteMap::Find(int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = routes_.find(id);
  return it != routes_.end() ? it->second : nullptr;
}

RouteHandle::~RouteHandle() {
  if (remote_id_ != -1 && connection_ != nullptr) {
    try {
      Pickle release;
      if (release.WriteHeader(remote_id_, kReleaseMessageType))
        connection_->SendOwned(std::move(release));
      else
        LogMessage(2).Append("Cannot write the release of route ").AppendInt(remote_id_);
    } catch (...) {
      // The peer learns of it when the connection goes.
    }
  }
  // Outside the try block, so the route is freed even when the send threw.
  if (local_id_ != -1 && route_map_ != nullptr) route_map_->Remove(local_id_);
}

}  // namespace base
