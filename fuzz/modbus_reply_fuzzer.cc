// The MODBUS master's reply handling from untrusted bytes: a port with two
// devices and points of every location and several types polls over a
// scripted line; the input answers each request with a PDU of its choosing,
// framed for the request's unit and transaction id or for others, or with
// raw bytes, or with silence (the clock moves past the time limit), and
// queues writes and cancellations between replies. The session must never
// crash, read outside a frame, or leave a write without an end.
//
// Input: octet 0 bit 0 = MODBUS TCP (else RTU); then records
// [control][length][length octets]. Control bits 0-1: 0 reply with the PDU
// to the request, 1 the same from another unit, 2 the same with another
// transaction id, 3 the octets raw on the line; bit 2: silence first; bit
// 3: queue a write (of the path control >> 4 picks) first; bit 7 with bit
// 3: cancel the writes instead.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/ticks.h"
#include "common/model/item_publisher.h"
#include "common/model/record_types.h"
#include "server/devices/modbus/modbus_device.h"
#include "server/devices/modbus/modbus_framing.h"
#include "server/devices/modbus/modbus_session.h"
#include "server/devices/modbus/modbus_test_support.h"

namespace {

using namespace devices;
using namespace devices::modbus;

int64_t fake_now = 1'000'000'000'000;

// Takes the session's frames; replies are fed in by the target.
class LineStream : public base::Transport {
 public:
  void Feed(const uint8_t* data, size_t size) {
    pending_.assign(data, data + size);
    offset_ = 0;
    if (listener_ != nullptr) listener_->OnReadable();
  }
  base::NetError Open() override {
    open_ = true;
    if (listener_ != nullptr) listener_->OnOpened();
    return base::net::OK;
  }
  void Close() override { open_ = false; }
  int Read(uint8_t* buffer, uint32_t size) override {
    const size_t n = std::min<size_t>(size, pending_.size() - offset_);
    std::memcpy(buffer, pending_.data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  int Write(const uint8_t*, uint32_t size) override {
    return open_ ? static_cast<int>(size) : base::net::ERR_SOCKET_NOT_CONNECTED;
  }
  std::string GetName() const override { return "line"; }
  bool IsMessageOriented() const override { return false; }

 private:
  std::vector<uint8_t> pending_;
  size_t offset_ = 0;
};

using FuzzPort = test::ScriptedPort<LineStream>;
using Requester = test::RequestRecorder;  // every operation it joins must end

constexpr const char* kPoints[][2] = {
    {"FLOAT:40001", "40004"}, {"1", "10003"}, {"INT32:30001", "DOUBLE:40020"},
    {"INT8:30005", "UINT32:40031"},
};
constexpr const char* kWrites[] = {"1",          "40001",       "FLOAT:40003", "DOUBLE:40010",
                                   "10001",      "30001",       "INT8:40007",  "UINT32:40100"};

void Run(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const int mode = (data[0] & 1) != 0 ? kModeTcp : 0;
  base::IoMessageLoop loop;
  Requester requester;
  {
    FuzzPort port([] { return std::make_unique<LineStream>(); });
    auto port_row = model::ModbusPortRecord{};
    port_row.transport.Set("TCP;Host=127.0.0.1;Port=502");
    port_row.mode = static_cast<uint8_t>(mode);
    port.Initialize({model::TABLE_MODBUS_PORTS, 1}, &port_row);

    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<ChannelSource>> points;
    for (int i = 0; i < 2; ++i) {
      devices.push_back(port.CreateChild(model::TABLE_MODBUS_DEVICES));
      auto row = model::ModbusDeviceRecord{};
      row.address = static_cast<uint8_t>(i + 1);
      row.repeat_count = 2;
      devices.back()->Initialize({model::TABLE_MODBUS_DEVICES, i + 1}, &row);
      for (const auto& pair : kPoints) points.push_back(devices.back()->ParseItemPath(pair[i]));
      static_cast<ModbusDevice*>(devices.back().get())->RebuildBlocks();
    }
    loop.DoWork();

    size_t at = 1;
    while (at + 2 <= size) {
      const uint8_t control = data[at];
      const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
      const uint8_t* body = data + at + 2;
      at += 2 + length;

      if ((control & 8) != 0) {
        auto* device = static_cast<ModbusDevice*>(devices[control & 1].get());
        if ((control & 0x80) != 0) {
          // The set holds the keys of open operations only.
          const std::set<model::ItemSubscriptionSet::Key> open = requester.keys();
          for (const auto& key : open)
            if (requester.keys().count(key) != 0) key.publisher->RemoveSubscription(key.id);
        } else {
          const double value = length > 0 ? body[0] - 100.0 : 1.5;
          uint8_t bytes[sizeof value];
          std::memcpy(bytes, &value, sizeof bytes);
          try {
            device->IoCtrl(&requester, kWrites[(control >> 4) & 7], devices::kRequestTitCommand,
                           bytes, sizeof bytes);
          } catch (base::StatusCode) {
            // refused: nothing was queued
          }
        }
      }
      if ((control & 4) != 0) fake_now += 1'000'000'000;  // past the time limit
      loop.DoWork();

      ModbusSession* session = port.session;
      if (port.stream == nullptr || session == nullptr || port.session_count() == 0) {
        fake_now += 5'000'000'000;  // the reconnection
        loop.DoWork();
        continue;
      }
      std::vector<uint8_t> frame;
      const ModbusRequest* current = session->current();
      const uint8_t unit = current != nullptr ? current->modbus_device()->unit() : 1;
      switch (control & 3) {
        case 0:
        case 1:
        case 2: {
          if (length == 0) break;
          try {
            WriteFrame(mode,
                       static_cast<uint16_t>(session->transaction_id() + ((control & 3) == 2)),
                       static_cast<uint8_t>(unit + ((control & 3) == 1)),
                       std::span<const uint8_t>(body, std::min<size_t>(length, kMaxPduSize)),
                       &frame);
          } catch (const std::exception&) {
          }
          break;
        }
        case 3:
          frame.assign(body, body + length);
          break;
      }
      if (!frame.empty()) port.stream->Feed(frame.data(), frame.size());
      fake_now += 10'000'000;  // the RTU silence
      loop.DoWork();
    }
    points.clear();
    devices.clear();
  }
  loop.DoWork();
  // Every write ended: completed, timed out, cancelled or aborted.
  if (!requester.keys().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Ticks::source_for_testing = [] { return fake_now; };
  Run(data, size);
  return 0;
}
