#include "common/base/ipc/stub.h"

#include <exception>
#include <utility>

#include "common/base/status.h"

namespace base {

Stub::~Stub() {
  if (host_ != nullptr) host_->Forget(this);
}

void Stub::Start() {}

bool Stub::OnMessageReceived(const Pickle& message) {
  if (message.type() == kReleaseMessageType && message.size() >= Pickle::kHeaderSize &&
      host_ != nullptr) {
    host_->Delete(this);  // this stub is gone now
  }
  return false;
}

LogTarget& Stub::log() const {
  if (host_ != nullptr) return *host_;
  return *NullLogger::Instance();
}

namespace {

// Runs send(connection) for a message of that type; false, after a line in
// `log`, when there is no connection or it refuses.
template <class SendFn>
bool SendThrough(IpcConnection* connection, uint8_t type, LogTarget& log, SendFn&& send) {
  try {
    if (connection == nullptr) throw kResultFail;
    send(*connection);
    return true;
  } catch (StatusCode code) {
    log.Printf("Cannot send message %u - %s", type, StatusTextA(code).c_str());
  } catch (const std::exception& e) {
    log.Printf("Cannot send message %u - %s", type, e.what());
  }
  return false;
}

}  // namespace

bool Stub::SendToPeer(Pickle message) {
  const uint8_t type = message.type();
  return SendThrough(connection(), type, log(),
                     [&](IpcConnection& connection) { connection.SendOwned(std::move(message)); });
}

bool Stub::SendCopyToPeer(const Pickle& message) {
  return SendThrough(connection(), message.type(), log(),
                     [&](IpcConnection& connection) { connection.Send(message); });
}

bool Stub::SendSharedToPeer(std::shared_ptr<const Pickle> message) {
  const uint8_t type = message->type();
  return SendThrough(connection(), type, log(), [&](IpcConnection& connection) {
    connection.SendShared(remote_id(), std::move(message));
  });
}

StubHost::StubHost(std::string_view name, IpcConnection* channel, RouteMap* route_map,
                   LogTarget* logger)
    : PrefixedLogger(logger), channel_(channel), route_map_(route_map) {
  SetPrefix(name);
}

StubHost::~StubHost() {
  // A stub's destructor may delete other stubs: take them one at a time.
  while (!stubs_.empty()) Delete(stubs_.begin()->first);
}

void StubHost::Add(std::unique_ptr<Stub> stub) {
  Stub* raw = stub.get();
  raw->host_ = this;
  stubs_[raw] = std::move(stub);
}

void StubHost::Delete(Stub* stub) {
  auto node = stubs_.extract(stub);
  if (!node.empty()) node.mapped().reset();
}

void StubHost::Forget(Stub* stub) {
  // Deleted directly rather than through Delete: the entry must not delete
  // it a second time.
  auto it = stubs_.find(stub);
  if (it == stubs_.end()) return;
  (void)it->second.release();
  stubs_.erase(it);
}

}  // namespace base
