// For the tests and the fuzz target of the IEC stack: builders of time tags
// and information objects, a link user that lends ASDU buffers and counts
// those not given back, and a link layer that sends what is queued at once.
#pragma once

#include <cstdint>
#include <vector>

#include "server/devices/iec/asdu.h"
#include "server/devices/iec/iec_link_layer.h"

namespace devices::iec::test {

inline TimeTag Cp24(uint8_t minute, uint16_t milliseconds) {
  TimeTag tag;
  tag.kind = kTimeTagCp24;
  tag.minute = minute;
  tag.milliseconds = milliseconds;
  return tag;
}

// 31.12.2012 23:59:59.999, a Monday; on the wire 5F EA 3B 17 3F 0C 0C.
inline TimeTag Cp56Sample() {
  TimeTag tag;
  tag.kind = kTimeTagCp56;
  tag.milliseconds = 59999;
  tag.minute = 59;
  tag.hour = 23;
  tag.day = 31;
  tag.day_of_week = 1;
  tag.month = 12;
  tag.year = 2012;
  return tag;
}

// An object as the decoder gives it for `type` (which must be one we code).
inline InfoObject Object(uint8_t type, uint32_t ioa, uint8_t quality, uint32_t value = 0,
                         TimeTag time = {}) {
  InfoObject object;
  object.ioa = ioa;
  object.quality = quality;
  object.kind = FindTypeLayout(type)->kind;
  object.type = type;
  object.value = value;
  object.time = time;
  return object;
}

class LendingUser : public IecLinkUser {
 public:
  void SendFrame(const uint8_t*, uint32_t) override {}
  AsduBuffer* AllocAsdu() override {
    ++live;
    return new AsduBuffer;
  }
  void FreeAsdu(AsduBuffer* buffer) override {
    --live;
    delete buffer;
  }

  int live = 0;  // buffers lent and not yet given back
};

// Takes received octets straight to DecodeAsdu; sends the queue whenever
// can_send, keeping the octets of every ASDU sent.
class ImmediateLayer : public IecLinkLayer {
 public:
  using IecLinkLayer::IecLinkLayer;
  void OnReceive(const uint8_t* data, uint32_t size) override { DecodeAsdu(data, size); }
  bool CanSend() const override { return can_send; }
  void SendPending() override {
    while (can_send && !send_queue().empty()) {
      AsduBuffer* buffer = send_queue().front();
      send_queue().pop_front();
      sent.emplace_back(buffer->data, buffer->data + buffer->length);
      user()->FreeAsdu(buffer);
    }
  }

  bool can_send = true;
  std::vector<std::vector<uint8_t>> sent;
};

}  // namespace devices::iec::test
