// The 16-bit CRC of MODBUS RTU frames, which IEC frames carry on request as
// their trailer.
//
// Thread contract: a pure function, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devices {

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF) with its two
// octets exchanged: high octet of the result = the CRC's low octet. For
// "123456789" the CRC is 0x4B37 and the result 0x374B. IEC frames carry the
// result as a little-endian 16-bit number; MODBUS RTU as a big-endian one,
// which puts the CRC's low octet first as that protocol wants.
uint16_t Crc16Modbus(const uint8_t* data, size_t count);

}  // namespace devices
