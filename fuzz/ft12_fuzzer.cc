// The FT1.2 framing and link state machine over untrusted octets. The first
// input octet chooses the role, the CRC setting and resync (a line, whose
// silence of the frame gap bounds a frame), the second the link address;
// the rest is a script of steps: feed the next octets to the stream adapter
// with the FT1.2 frame parser of the role (each complete frame, its CRC
// trailer stripped, goes to the link layer), move the clock and run the
// timers, or queue an ASDU of our own. A refused frame or an error the
// layer throws ends the connection, as the session would. Every frame the
// layer sends must be a well-formed FT1.2 frame to its link address that
// the parser takes whole, and every ASDU buffer lent must be given back
// when the layer goes. On a line the parser hands on only sound frames (a
// station no single character), so the layer drops none of them and a
// slave's connection never ends for a frame's size; and every octet of the
// line is in a frame, told dropped by the log, or still pending.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/base/message_loop.h"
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
  base::IoMessageLoop loop;
  test::FrameUser user;
  {
    const bool master = (settings & 1) != 0;
    const bool crc = (settings & 2) != 0;
    const bool line = (settings & 4) != 0;
    Ft12Link layer(&user);
    layer.set_master(master);
    layer.set_sizes({2, 1, 1});
    layer.set_link_address(address);
    devices::iec::fuzz::LinkStream<Ft12Link, Ft12FrameParser> stream(
        &layer,
        std::make_unique<Ft12FrameParser>(Ft12FrameParser::Settings{CrcTrailerFor(crc), master}),
        line, line ? Ft12Link::kFrameGapFloorMs : 0);
    if (line) {
      stream.set_on_frame([&](const uint8_t* frame, uint32_t n) {
        if (n == 1) {
          if (!master || frame[0] != Ft12FrameParser::kSingleCharacter) abort();
          return;
        }
        if (Ft12FrameParser::Fault(frame, n - (crc ? 2 : 0)) != nullptr) abort();
        if (crc && !CrcTrailerHolds(frame, n - 2)) abort();
      });
    }
    const bool line_slave = !master && line;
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
          loop.DoWork();  // a frame gap due
          for (const test::Octets& frame : user.Take()) CheckSent(frame, address);
        });
    for (const test::Octets& frame : user.Take()) CheckSent(frame, address);
    // The link dropped none of the frames the parser handed on for their
    // form ("<why> (<n> octets): frame dropped").
    if (line && std::any_of(user.log.begin(), user.log.end(), [](const std::string& text) {
          return text.find("octets): frame dropped") != std::string::npos;
        }))
      abort();
    if (line && !stream.Accounted({"Bad first byte", "Not duplicate size", "Bad size",
                                   "Bad second start byte", "Bad checksum or end byte",
                                   "Bad CRC"}))
      abort();
  }
  if (user.live != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 14) return 0;
  Run(data, size);
  return 0;
}
