// The session protocol's framing: any byte stream, cut into reads of sizes
// the input chooses, goes through the stream adapter with a PacketFramer.
// Every frame handed on is whole ([length L][L bytes], at most 4096 bytes)
// and a piece of the stream, in order; without resync the frames are the
// stream's head and a refused length ends the connection for good.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/net/frame_parser.h"
#include "common/base/net/stream_transport.h"
#include "fuzz/span_stream.h"

namespace {

class FrameChecker : public base::TransportListener {
 public:
  FrameChecker(const uint8_t* stream, size_t size, bool resync)
      : stream_(stream), size_(size), resync_(resync) {}

  void OnData(const uint8_t* data, uint32_t size) override {
    if (closed_ || size < 2 || size > base::PacketFramer::kCapacity ||
        base::LoadLE16(data) + 2u != size)
      __builtin_trap();
    // The frame is the stream's next bytes, or (resync) found further on.
    const uint8_t* end = stream_ + size_;
    const uint8_t* at = std::search(stream_ + next_, end, data, data + size);
    if (at == end || (!resync_ && at != stream_ + next_)) __builtin_trap();
    next_ = static_cast<size_t>(at - stream_) + size;
  }
  void OnClosed(base::NetError error) override {
    if (resync_ || closed_ || error != base::net::ERR_FAILED) __builtin_trap();
    closed_ = true;
  }

 private:
  const uint8_t* stream_;
  size_t size_;
  bool resync_;
  size_t next_ = 0;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  bool resync = (data[0] & 1) != 0;
  uint32_t step = 1u + data[1] * 17u;
  data += 2;
  size -= 2;
  auto owned = std::make_unique<fuzz::SpanStream>(data, size, step);
  fuzz::SpanStream* stream = owned.get();
  auto framer = std::make_unique<base::PacketFramer>();
  framer->set_resync(resync);
  base::StreamTransportAdapter adapter(std::move(owned), std::move(framer));
  FrameChecker checker(data, size, resync);
  adapter.set_listener(&checker);
  stream->Pump();
  return 0;
}
