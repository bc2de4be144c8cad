// The step language the link-layer fuzz targets share: each step octet
// either feeds the next (step & 0x7F) + 1 input octets to the parser and
// the link (top bits 00 or 01), lets (step & 0x3F) seconds pass on the fake
// clock and fires the link's timer (10), or has the user send one object
// (11). After every step `checks` looks at what the link sent. A refusal of
// the input by `feed` ends the run; a std::runtime_error from the link is
// where the session would end the connection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "server/devices/iec/iec104_test_support.h"
#include "testing/fake_ticks.h"

namespace devices::iec::fuzz {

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
