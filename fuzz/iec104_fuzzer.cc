// The IEC 104 framing and link state machine over untrusted octets. The
// first two input octets choose the role, the CRC setting, resync and the
// windows; the rest is a script of steps: feed the next octets to the stream
// adapter with the IEC 104 frame parser (each complete APDU goes to the link
// layer), move the clock and run the timer, or queue an ASDU of our own. A
// refused frame or an error the layer throws ends the connection, as the
// session would. Every frame the
// layer sends must be a well-formed APDU that the parser takes whole, no
// more than k I-frames may be unacknowledged, and every ASDU buffer lent
// must be given back when the layer goes. The session arms its timer for
// the layer's NextTimerMs only, so a timer pass before that time must find
// nothing to do: it neither sends nor throws.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "server/devices/iec/iec104.h"
#include "server/devices/iec/iec104_frame_parser.h"
#include "common/base/ticks.h"
#include "server/devices/iec/iec104_test_support.h"
#include "fuzz/iec_link_steps.h"
#include "testing/fake_ticks.h"

namespace {

using namespace devices::iec;

// Checks one APDU the layer sent.
void CheckSent(const test::Octets& frame, bool crc) {
  Iec104FrameParser parser(CrcTrailerFor(crc));
  uint32_t needed = 0;
  if (frame.size() < Iec104::kApciSize || frame.size() > 255) abort();
  if (!parser.FrameSize(frame.data(), static_cast<uint32_t>(frame.size()), &needed)) abort();
  if (needed != frame.size() + (crc ? 2 : 0)) abort();
}

void Run(const uint8_t* data, size_t size) {
  const uint8_t settings = data[0];
  const uint8_t windows = data[1];
  data += 2;
  size -= 2;
  test_support::FakeTicks ticks;
  test::FrameUser user;
  {
    Iec104 layer(&user);
    layer.set_master((settings & 1) != 0);
    layer.set_k(1 + (windows & 0x0F));
    layer.set_w(1 + (windows >> 4));
    devices::iec::fuzz::LinkStream<Iec104, Iec104FrameParser> stream(
        &layer, CrcTrailerFor((settings & 2) != 0), (settings & 4) != 0);
    devices::iec::fuzz::RunLinkSteps(
        &layer, data, size, [&](const uint8_t* bytes, size_t n) { return stream.Feed(bytes, n); },
        [&] {
          if (layer.sent_count() > layer.k()) abort();
          for (const test::Octets& frame : user.Take()) CheckSent(frame, false);
          const int64_t now = base::Ticks::Now().nanoseconds / 1'000'000;
          const std::optional<int64_t> due = layer.NextTimerMs();
          if (due && *due <= now) return;
          try {
            layer.OnTimer();
          } catch (const std::runtime_error&) {
            abort();  // a time-out the timer was not armed for
          }
          if (!user.Take().empty()) abort();
        });
    for (const test::Octets& frame : user.Take()) CheckSent(frame, false);
  }
  if (user.live != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 14) return 0;
  Run(data, size);
  return 0;
}
