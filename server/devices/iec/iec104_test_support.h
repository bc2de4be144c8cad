// For the tests and the fuzz target of the IEC 104 link layer: a link user
// that keeps every frame the layer sends, counts channel openings and
// values handed up, and lends ASDU buffers (counting those not given back);
// builders of the APCI frames a peer sends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/devices/iec/iec_test_support.h"

namespace devices::iec::test {

using Octets = std::vector<uint8_t>;

class FrameUser : public LendingUser {
 public:
  void SendFrame(const uint8_t* data, uint32_t size) override {
    frames.emplace_back(data, data + size);
  }
  void OnChannelOpened() override { ++opened; }
  void OnMonitorValue(const AsduHeader&, const InfoObject& object) override {
    values.push_back(object);
  }
  void Log(uint32_t, std::string_view text) override { log.emplace_back(text); }

  // The frames sent since the last call.
  std::vector<Octets> Take() {
    std::vector<Octets> taken;
    taken.swap(frames);
    return taken;
  }

  std::vector<Octets> frames;
  std::vector<InfoObject> values;
  std::vector<std::string> log;
  int opened = 0;
};

inline Octets IFrame(uint16_t send_number, uint16_t receive_number, const Octets& asdu) {
  Octets frame(6 + asdu.size());
  frame[0] = 0x68;
  frame[1] = static_cast<uint8_t>(asdu.size() + 4);
  frame[2] = static_cast<uint8_t>(send_number << 1);
  frame[3] = static_cast<uint8_t>(send_number >> 7);
  frame[4] = static_cast<uint8_t>(receive_number << 1);
  frame[5] = static_cast<uint8_t>(receive_number >> 7);
  std::copy(asdu.begin(), asdu.end(), frame.begin() + 6);
  return frame;
}

inline Octets SFrame(uint16_t receive_number) {
  return {0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>(receive_number << 1),
          static_cast<uint8_t>(receive_number >> 7)};
}

inline Octets UFrame(uint8_t control) { return {0x68, 0x04, control, 0x00, 0x00, 0x00}; }

}  // namespace devices::iec::test
