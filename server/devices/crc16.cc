#include "server/devices/crc16.h"

namespace devices {
namespace {

// The CRC tables (high and low octet of the reflected table entry), built
// once at compile time.
struct CrcTables {
  uint8_t high[256];
  uint8_t low[256];
};

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    // The classic two-table form keeps the running CRC as (hi, lo) with the
    // octets exchanged, so its first table is the entry's low octet.
    tables.high[i] = static_cast<uint8_t>(crc & 0xFF);
    tables.low[i] = static_cast<uint8_t>(crc >> 8);
  }
  return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();
static_assert(kCrcTables.high[1] == 0xC1 && kCrcTables.high[2] == 0x81 &&
              kCrcTables.high[3] == 0x40);
static_assert(kCrcTables.low[1] == 0xC0 && kCrcTables.low[2] == 0xC1 &&
              kCrcTables.low[3] == 0x01);

}  // namespace

uint16_t Crc16Modbus(const uint8_t* data, size_t count) {
  uint8_t hi = 0xFF, lo = 0xFF;
  for (size_t n = 0; n < count; ++n) {
    const uint8_t i = hi ^ data[n];
    hi = kCrcTables.high[i] ^ lo;
    lo = kCrcTables.low[i];
  }
  return static_cast<uint16_t>(hi << 8 | lo);
}

}  // namespace devices
