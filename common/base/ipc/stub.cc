#include "common/base/ipc/stub.h"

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
