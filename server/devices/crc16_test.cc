#include "server/devices/crc16.h"

#include <gtest/gtest.h>

#include <vector>

namespace devices {
namespace {

TEST(Crc16ModbusTest, KnownVectors) {
  struct Case {
    std::vector<uint8_t> octets;
    uint16_t result;
  };
  const Case cases[] = {
      {{}, 0xFFFF},
      // CRC-16/MODBUS check value 0x4B37, octets exchanged.
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x374B},
      // A MODBUS RTU request that goes out as ... C5 CD.
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xC5CD},
      {{0x00}, 0xBF40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc16Modbus(c.octets.data(), c.octets.size()), c.result)
        << "octets: " << c.octets.size();
  }
}

}  // namespace
}  // namespace devices
