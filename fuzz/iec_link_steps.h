// What the link-layer fuzz targets share: the stream they feed, which cuts
// frames with the link's frame parser under the real stream adapter and
// hands them to the link layer as the session does, and the step language:
// each step octet either feeds the next (step & 0x7F) + 1 input octets to
// the stream (top bits 00 or 01), lets (step & 0x3F) seconds pass on the fake
// clock and fires the link's timer (10), or has the user send one object
// (11). After every step `checks` looks at what the link sent. A refusal of
// the input by `feed` ends the run; a std::runtime_error from the link is
// where the session would end the connection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "common/base/net/stream_transport.h"
#include "fuzz/span_stream.h"
#include "server/devices/iec/crc_trailer.h"
#include "server/devices/iec/iec104_test_support.h"
#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/log_recorder.h"

namespace devices::iec::fuzz {

// The octets a connection brings, cut by the stream adapter with the link's
// Parser; each whole frame goes to the layer with its CRC trailer stripped
// (a single character has none). Feed answers false once the adapter has
// refused the stream. A line's frame gap, when given, runs on the thread's
// loop (which must exist). The adapter's log is kept, so that a target can
// check that every octet fed is accounted for.
template <class Layer, class Parser>
class LinkStream : private base::TransportListener {
 public:
  LinkStream(Layer* layer, std::unique_ptr<Parser> parser, bool resync, uint32_t frame_gap_ms = 0)
      : layer_(layer), crc_(parser->crc()) {
    // Each feed (at most 128 octets) comes as one read.
    auto stream = std::make_unique<::fuzz::SpanStream>(nullptr, 0, 128);
    stream_ = stream.get();
    parser->set_resync(resync);
    parser->set_logger(&log_);
    adapter_ = std::make_unique<base::StreamTransportAdapter>(std::move(stream), std::move(parser));
    adapter_->set_frame_gap(frame_gap_ms);
    adapter_->set_listener(this);
  }
  LinkStream(Layer* layer, CrcTrailer crc, bool resync)
      : LinkStream(layer, std::make_unique<Parser>(crc), resync) {}

  bool Feed(const uint8_t* data, size_t size) {
    fed_ += size;
    stream_->Feed(data, size);
    return !closed_;
  }
  // Called with every frame before the layer has it.
  void set_on_frame(std::function<void(const uint8_t*, uint32_t)> on_frame) {
    on_frame_ = std::move(on_frame);
  }
  // Closes the stream. True when the stream ran to its end (nothing refused
  // it, the layer threw nothing) and every octet fed went in a frame, is
  // told dropped by the log (its lines with one of `refusals` one each, and
  // the lines of a silence and the counts theirs), or was still pending.
  bool Accounted(std::initializer_list<std::string_view> refusals) {
    const bool whole = !closed_ && !thrown_;
    const uint64_t pending = adapter_->pending_bytes();
    adapter_.reset();  // the count of the rest goes out
    const uint64_t told = base::test::DroppedBytesTold(log_.lines(), refusals).bytes;
    return !whole || fed_ == delivered_ + told + pending;
  }

 private:
  void OnData(const uint8_t* frame, uint32_t size) override {
    if (size == 0 || size > adapter_->framer()->capacity()) abort();
    delivered_ += size;
    if (on_frame_) on_frame_(frame, size);
    const bool trailer = crc_ && size > 1;
    try {
      layer_->OnReceive(frame, size - (trailer ? 2 : 0));
    } catch (...) {
      thrown_ = true;  // the adapter is left mid-read: nothing more is told
      throw;
    }
  }
  void OnClosed(base::NetError) override { closed_ = true; }

  Layer* layer_;
  const bool crc_;
  bool closed_ = false;
  bool thrown_ = false;
  uint64_t fed_ = 0;
  uint64_t delivered_ = 0;
  std::function<void(const uint8_t*, uint32_t)> on_frame_;
  test_support::LogRecorder log_;
  ::fuzz::SpanStream* stream_;  // owned by the adapter
  std::unique_ptr<base::StreamTransportAdapter> adapter_;
};

template <class Layer, class Feed, class Checks>
void RunLinkSteps(Layer* layer, const uint8_t* data, size_t size, Feed&& feed, Checks&& checks) {
  const InfoObject object = test::Object(M_SP_NA_1, 100, 1);
  try {
    size_t at = 0;
    while (at < size) {
      const uint8_t step = data[at++];
      switch (step >> 6) {
        case 0:
        case 1: {  // feed up to 128 octets
          const size_t n = std::min<size_t>(size - at, (step & 0x7F) + 1u);
          if (!feed(data + at, n)) return;  // refused
          at += n;
          break;
        }
        case 2:  // up to 63 seconds pass
          test_support::FakeTicks::Advance((step & 0x3F) * 1000);
          layer->OnTimer();
          break;
        case 3:
          layer->SendMonitorObjects(M_SP_NA_1, 1, &object, 1);
          break;
      }
      checks();
    }
  } catch (const std::runtime_error&) {
    // the session would end the connection here
  }
}

}  // namespace devices::iec::fuzz
