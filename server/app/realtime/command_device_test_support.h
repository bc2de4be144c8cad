// Devices for tests of control commands: a CommandDevice keeps every control
// request it is given and holds it as an operation of its own publisher,
// which the test (or a party that withdraws it) ends; a CommandScanner makes
// one for every enabled IEC link and, through it, for the link's IEC devices.
// Free of the test framework, so the test server program uses them too.
//
// Thread contract: "Main" only, like every device.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/item_publisher.h"
#include "common/model/record_types.h"
#include "server/devices/device_scanner.h"
#include "server/devices/device_test_support.h"

namespace server::test {

// Answers each control request with an operation of `operations`, or, when
// `done_at_once`, reports it done. Its children (IEC devices) are of its
// kind.
class CommandDevice : public devices::test::TestDevice {
 public:
  struct Request {
    std::string item;
    uint32_t code;
    double value;
  };

  devices::RequestResult IoCtrl(model::ItemSubscriptionSet* requester, std::string_view item,
                                uint32_t code, const uint8_t* data, uint32_t size) override {
    double value = 0;
    if (size == sizeof value) std::memcpy(&value, data, sizeof value);
    requests.push_back({std::string(item), code, value});
    if (done_at_once) return {};
    return operations.AddSubscription(requester);
  }
  std::unique_ptr<devices::Device> CreateChild(uint8_t kind) override {
    if (kind != model::TABLE_IEC_DEV) return nullptr;
    return std::make_unique<CommandDevice>();
  }

  model::ItemPublisher operations;
  bool done_at_once = false;
  std::vector<Request> requests;
};

// Makes a CommandDevice for every IEC link.
class CommandScanner : public devices::DeviceScanner {
 public:
  CommandDevice* Find(model::RowRef ref) const {
    devices::DeviceNode* node = FindNode(ref);
    return node ? static_cast<CommandDevice*>(node->device()) : nullptr;
  }

 protected:
  std::unique_ptr<devices::Device> CreateDevice(uint8_t kind) override {
    if (kind != model::TABLE_IEC_LINK) return nullptr;
    return std::make_unique<CommandDevice>();
  }
};

}  // namespace server::test
