// What the MODBUS tests and fuzz targets share: a port whose connections
// are streams they make and feed themselves, and a requester that writes
// down how its operations end.
//
// Thread contract: the test's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/model/item_publisher.h"
#include "server/devices/modbus/modbus_device.h"
#include "server/devices/modbus/modbus_session.h"

namespace devices::modbus::test {

// Each connection is a new Stream from `make`; `stream` and `session` are
// the latest connection's.
template <class Stream>
class ScriptedPort : public ModbusPort {
 public:
  explicit ScriptedPort(std::function<std::unique_ptr<Stream>()> make) : make_(std::move(make)) {}

  Stream* stream = nullptr;
  ModbusSession* session = nullptr;

 protected:
  std::unique_ptr<base::Transport> CreateTransport() override {
    std::unique_ptr<Stream> made = make_();
    stream = made.get();
    return made;
  }
  std::unique_ptr<TransportSession> CreateSession(
      std::unique_ptr<base::Transport> transport) override {
    std::unique_ptr<TransportSession> made = ModbusPort::CreateSession(std::move(transport));
    session = static_cast<ModbusSession*>(made.get());
    return made;
  }

 private:
  std::function<std::unique_ptr<Stream>()> make_;
};

class RequestRecorder : public model::ItemSubscriptionSet {
 public:
  void OnCompleted(model::ItemPublisher*, uint32_t, base::StatusCode status) override {
    statuses.push_back(static_cast<uint32_t>(status));
  }
  std::vector<uint32_t> statuses;
};

}  // namespace devices::modbus::test
