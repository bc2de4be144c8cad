// The FT1.2 framing and link state machine over untrusted octets. The first
// input octet chooses the role, the CRC setting and resync, the second the
// link address; the rest is a script of steps: feed the next octets to the
// stream adapter with the FT1.2 frame parser (each complete frame, its CRC
// trailer stripped, goes to the link layer), move the clock and run the
// timer, or queue an ASDU of our own. A refused frame or an error the layer
// throws ends the connection, as the session would. Every frame the layer
// sends must be a well-formed FT1.2 frame to its link address that the
// parser takes whole, and every ASDU buffer lent must be given back when the
// layer goes. A slave on a resynchronised stream (a line) drops what a
// noisy line brings: no frame the parser cuts may end its connection for
// its size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "server/devices/iec/ft12.h"
#include "server/devices/iec/ft12_frame_parser.h"
#include "server/devices/iec/iec104_test_support.h"
#include "fuzz/iec_link_steps.h"
#include "testing/fake_ticks.h"

namespace {

using namespace devices::iec;

uint8_t Sum(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

// Checks one frame the layer sent.
void CheckSent(const test::Octets& frame, uint8_t address) {
  Ft12FrameParser parser;
  uint32_t needed = 0;
  if (frame.size() < 5 || frame.size() > 261) abort();
  if (!parser.FrameSize(frame.data(), 4, &needed) || needed != frame.size()) abort();
  const size_t n = frame.size();
  if (frame[n - 1] != Ft12FrameParser::kEndByte) abort();
  const size_t first = frame[0] == Ft12FrameParser::kFixedStart ? 1 : 4;
  if (frame[0] == Ft12FrameParser::kVariableStart && frame[3] != frame[0]) abort();
  if (frame[first + 1] != address) abort();
  if (Sum(frame.data() + first, n - 2 - first) != frame[n - 2]) abort();
}

void Run(const uint8_t* data, size_t size) {
  const uint8_t settings = data[0];
  const uint8_t address = data[1];
  data += 2;
  size -= 2;
  test_support::FakeTicks ticks;
  test::FrameUser user;
  {
    Ft12Link layer(&user);
    layer.set_master((settings & 1) != 0);
    layer.set_sizes({2, 1, 1});
    layer.set_link_address(address);
    devices::iec::fuzz::LinkStream<Ft12Link, Ft12FrameParser> stream(
        &layer, CrcTrailerFor((settings & 2) != 0), (settings & 4) != 0);
    const bool line_slave = (settings & 1) == 0 && (settings & 4) != 0;
    devices::iec::fuzz::RunLinkSteps(
        &layer, data, size,
        [&](const uint8_t* bytes, size_t n) {
          try {
            return stream.Feed(bytes, n);
          } catch (const std::runtime_error& error) {
            if (line_slave && std::string_view(error.what()) == "bad size") abort();
            throw;
          }
        },
        [&] {
          for (const test::Octets& frame : user.Take()) CheckSent(frame, address);
        });
    for (const test::Octets& frame : user.Take()) CheckSent(frame, address);
  }
  if (user.live != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 14) return 0;
  Run(data, size);
  return 0;
}
