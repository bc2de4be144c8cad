// What the tests of the IEC link layers share: the table test of the frame
// parsers (each row gives the octets at hand and the CRC setting, and
// whether the parser accepts them with the size it then needs, or refuses
// them with the one line it logs), and the fixture of a link layer on the
// fake clock with a user that lends buffers and counts those not given back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "server/devices/iec/crc_trailer.h"
#include "server/devices/iec/iec104_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/frame_size_cases.h"
#include "testing/log_recorder.h"

namespace devices::iec::test {

struct FrameSizeCase {
  std::vector<uint8_t> bytes;
  bool crc;
  bool accepted;
  uint32_t needed;
  const char* log;  // the refusal logged
};

// The shared table test, with the CRC setting of each row.
template <class Parser>
void ExpectFrameSizes(std::span<const FrameSizeCase> cases) {
  for (const FrameSizeCase& c : cases) {
    SCOPED_TRACE(base::HexDump(c.bytes.data(), c.bytes.size()) + (c.crc ? " crc" : ""));
    Parser parser(CrcTrailerFor(c.crc));
    test_support::ExpectFrameSize(parser, {c.bytes, c.accepted, c.needed, c.log});
  }
}

template <class Layer, class User>
class LinkLayerTest : public ::testing::Test {
 protected:
  ~LinkLayerTest() override {
    layer.reset();
    EXPECT_EQ(user.live, 0) << "buffers not given back";
  }

  void Receive(const Octets& frame) { layer->OnReceive(frame.data(), frame.size()); }
  // Receives and expects the error that ends the connection.
  void ExpectRefused(const Octets& frame, const char* text) {
    try {
      Receive(frame);
      ADD_FAILURE() << "accepted, expected " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), text);
    }
  }
  void QueueOne() {
    const InfoObject object = Object(M_SP_NA_1, 100, 1);
    layer->SendMonitorObjects(M_SP_NA_1, 1, &object, 1);
  }

  test_support::FakeTicks ticks;
  User user;
  std::unique_ptr<Layer> layer = std::make_unique<Layer>(&user);
};

}  // namespace devices::iec::test
