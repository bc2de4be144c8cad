// What a MODBUS point is, apart from the device that holds it: its data
// area (location), its address and type as an item path names them by
// Modicon number ("40001", "FLOAT:40001", "10001"...), how the registers of
// a type make a value and a value makes registers, and how the points of
// one location are gathered into read blocks.
//
// Modicon numbers: 1 to 10000 are coils 0 to 9999, 10001 to 20000 discrete
// inputs, 30001 to 40000 input registers, 40001 to 50000 holding registers.
// A value of several registers takes the first register (lowest address) as
// its least significant 16 bits, for reading and writing alike.
//
// Failures: ParseModbusItemPath throws std::invalid_argument with the text
// that the binding tag reports; EncodeRegisters answers false for a value
// the type cannot hold. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace devices::modbus {

// The four data areas, numbered as the device keeps them.
enum Location : uint8_t {
  kDiscreteInput = 0,
  kCoil = 1,
  kInputRegister = 2,
  kHoldingRegister = 3,
};
inline constexpr int kLocationCount = 4;

// "Discrete Input", "Coil", "Input Register", "Holding Register", else
// "Unknown MODBUS location".
const char* LocationName(int location);
inline bool IsBitLocation(Location location) {
  return location == kDiscreteInput || location == kCoil;
}

enum DataType : uint8_t {
  kBool = 0,
  kUint8 = 1,
  kUint16 = 2,
  kUint32 = 3,
  kInt8 = 4,
  kInt16 = 5,
  kInt32 = 6,
  kFloat = 7,
  kDouble = 8,
};
inline constexpr int kDataTypeCount = 9;

// "BOOL", "UINT8"... "DOUBLE".
const char* DataTypeName(DataType type);
// Registers a value of the type occupies (1, 2 or 4).
uint32_t RegisterCount(DataType type);

// A point as its item path names it.
struct PointSpec {
  Location location = kHoldingRegister;
  uint32_t address = 0;  // zero-based within the location
  uint32_t count = 1;    // registers of the type; 1 for bits
  DataType type = kUint16;
  bool operator==(const PointSpec&) const = default;
};

// Reads "[type:]number" (type names without regard to case). Throws
// std::invalid_argument: "Wrong MODBUS data type", "Wrong MODBUS address"
// (no number, 0, past 50000 or in 20001 to 30000), "Only BOOL data type
// allowed for coils" (a type other than BOOL on a coil or discrete input).
PointSpec ParseModbusItemPath(std::string_view text);

// The value of `RegisterCount(type)` registers in host order; BOOL is 1.0
// for a register that is not 0.
double DecodeRegisters(DataType type, const uint16_t* registers);

// The registers that write `value` as the type, in the order of the
// addresses. Integer types take the value rounded to the nearest integer.
// False, and nothing written, for NaN, an infinity, or a value outside the
// type's range.
bool EncodeRegisters(DataType type, double value, uint16_t* registers);

// A read request's span of addresses.
struct Block {
  uint32_t start = 0;
  uint32_t count = 0;
  bool operator==(const Block&) const = default;
};

// The longest block, in registers or bits.
inline constexpr uint32_t kMaxBlockCount = 32;
// The most addresses without points that a block bridges.
inline constexpr uint32_t kMaxBlockGap = 4;

// Read blocks over points given as spans {address, count}: in address
// order, a point joins the block before it when it leaves at most 4
// addresses without points in between and the block then stays within 32
// registers; otherwise it begins a block. A point is never split, so every
// point lies wholly inside one block.
std::vector<Block> BuildBlocks(std::vector<Block> spans);

}  // namespace devices::modbus
