// The "Configuration" service as the client's proxy hears it: any bytes, cut
// into messages (a type byte, a length byte, that many parameter bytes) for
// a connected ConfigurationProxy that has one request of each kind waiting.
// A type byte that picks no message takes the connection down and up again.
// Nothing is read outside a message, and whatever the messages did, every
// row of every table sits under its own id.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "common/base/ipc/pickle.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"

namespace {

// A connection that is always up and sends nowhere.
class Connection : public client::ClientConnection {
 public:
  Connection() : ClientConnection(base::NullLogger::Instance()) {}
  bool IsConnected() const override { return true; }
  int Send(const base::Pickle&) override { return 0; }
};

class Waiter : public model::SubscriptionTarget {
 public:
  void OnSubscribed(model::SubscriptionRegistry*, int32_t) override {}
  void OnRemoved(model::SubscriptionRegistry*, int32_t) override {}
  void OnStarting(model::SubscriptionRegistry*, int32_t) override {}
  void OnCompleted(model::SubscriptionRegistry*, int32_t) override {}
};

constexpr uint8_t kTypes[] = {1, 4, 6, 8, 12, 13, 14, 38};

// Hands the bytes to the route as one message, in a buffer of exactly their
// size, so that a read past them is caught.
void Deliver(base::IpcListener* route, int32_t routing_id, uint8_t type, const uint8_t* params,
             size_t size) {
  base::Pickle header;
  if (!header.WriteHeader(routing_id, type)) __builtin_trap();
  std::vector<uint8_t> bytes(header.data(), header.data() + header.size());
  bytes.insert(bytes.end(), params, params + size);
  base::Pickle message(bytes.data(), static_cast<uint32_t>(bytes.size()));
  route->OnMessageReceived(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static base::IoMessageLoop* loop = new base::IoMessageLoop;
  base::SetMainLogger(base::NullLogger::Instance());
  {
    Waiter waiter;  // outlives the proxy, which tells it of every request
    Connection connection;
    client::ConfigurationProxy proxy(&connection, nullptr);
    const int32_t local_id = proxy.channel().local_id();
    base::IpcListener* route = connection.routes().Find(local_id);
    if (!route) __builtin_trap();
    const uint8_t handler[4] = {100, 0, 0, 0};
    Deliver(route, local_id, 8, handler, sizeof handler);
    if (!proxy.IsConnected()) __builtin_trap();

    // Request ids 1 to 4 for the answers to find.
    proxy.InsertRows(&waiter, model::TABLE_GROUP, {}, nullptr);
    proxy.UpdateRow(&waiter, model::TABLE_GROUP, 1, {}, nullptr);
    proxy.DeleteRows(&waiter, model::TABLE_GROUP, 1, true, nullptr);
    proxy.SetPassword(&waiter, 1, "", "", nullptr);

    while (size >= 2) {
      const uint8_t pick = data[0] % (std::size(kTypes) + 1);
      const size_t length = data[1] < size - 2 ? data[1] : size - 2;
      if (pick == std::size(kTypes)) {
        route->OnDisconnected();
        route->OnConnected();
        Deliver(route, local_id, 8, handler, sizeof handler);
      } else {
        Deliver(route, local_id, kTypes[pick], data + 2, length);
      }
      data += 2 + length;
      size -= 2 + length;
    }

    for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
      const model::ConfigTable& table = proxy.schema().GetTable(static_cast<uint8_t>(kind));
      table.ForEachRow([&](int32_t id, const void* row) {
        if (id < 1 || model::GetInt32Field(table.fields()[0], row) != id) __builtin_trap();
      });
    }
  }
  // The completions posted for requests that could not be sent.
  loop->DoWork();
  return 0;
}
