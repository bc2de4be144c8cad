/*
 * Turns the text of an item path into a point, converts between 16-bit registers and doubles, and
 * merges address spans into read blocks. One table, indexed by data type, gives the path parser
 * its names, both conversions their register counts and the encoder its integer ranges. Decoding
 * and encoding share the same word order, so a value written and read back as one type keeps its
 * register layout.
 */
#include "server/devices/modbus/modbus_data.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "common/base/code_page.h"

namespace devices::modbus {
namespace {

struct TypeEntry {
  const char* name;
  uint32_t registers;
  double min;  // integer types: the range; others unused
  double max;
};
// Indexed by the DataType value, so the rows must stay in the order of the enum. The zero ranges
// of BOOL, FLOAT and DOUBLE are not consulted, as EncodeRegisters handles those types in their own
// cases.
constexpr TypeEntry kTypes[kDataTypeCount] = {
    {"BOOL", 1, 0, 0},
    {"UINT8", 1, 0, 255},
    {"UINT16", 1, 0, 65535},
    {"UINT32", 2, 0, 4294967295.0},
    {"INT8", 1, -128, 127},
    {"INT16", 1, -32768, 32767},
    {"INT32", 2, -2147483648.0, 2147483647},
    {"FLOAT", 2, 0, 0},
    {"DOUBLE", 4, 0, 0},
};

// The value's bits over `count` registers, the first the least significant.
uint64_t JoinRegisters(const uint16_t* registers, uint32_t count) {
  uint64_t bits = 0;
  for (uint32_t i = 0; i < count; ++i) bits |= static_cast<uint64_t>(registers[i]) << (16 * i);
  return bits;
}

// The inverse of JoinRegisters: 0x12345678 over two registers gives 0x5678, then 0x1234.
void SplitRegisters(uint64_t bits, uint32_t count, uint16_t* registers) {
  for (uint32_t i = 0; i < count; ++i) registers[i] = static_cast<uint16_t>(bits >> (16 * i));
}

}  // namespace

const char* LocationName(int location) {
  switch (location) {
    case kDiscreteInput: return "Discrete Input";
    case kCoil: return "Coil";
    case kInputRegister: return "Input Register";
    case kHoldingRegister: return "Holding Register";
    default: return "Unknown MODBUS location";
  }
}

const char* DataTypeName(DataType type) {
  return type < kDataTypeCount ? kTypes[type].name : "";
}

uint32_t RegisterCount(DataType type) {
  // A type outside the table counts as one register, so the table is not read past its end.
  return type < kDataTypeCount ? kTypes[type].registers : 1;
}

PointSpec ParseModbusItemPath(std::string_view text) {
  bool typed = false;
  DataType type = kBool;
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view name = text.substr(0, colon);
    int found = -1;
    for (int i = 0; i < kDataTypeCount; ++i)
      if (base::EqualsIgnoreCase(name, kTypes[i].name)) found = i;
    if (found < 0) throw std::invalid_argument("Wrong MODBUS data type");
    typed = true;
    type = static_cast<DataType>(found);
    text.remove_prefix(colon + 1);
  }

  // The leading decimal digits, as the number is read by "%u".
  uint64_t number = 0;
  size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    number = number * 10 + static_cast<uint64_t>(text[digits] - '0');
    // Testing after each digit keeps the number at 500009 or less, so a long run of digits cannot
    // overflow. Text after the digits is ignored: "40001abc" reads as 40001.
    if (number > 50000) throw std::invalid_argument("Wrong MODBUS address");
  }
  if (digits == 0 || number == 0) throw std::invalid_argument("Wrong MODBUS address");

  PointSpec spec;
  // One is subtracted first because each range ends on a round number: 10000 is still a coil
  // (address 9999), while 10001 is discrete input 0. Quotient 2, from 20001 to 30000, falls to the
  // default.
  switch ((number - 1) / 10000) {
    case 0: spec.location = kCoil; break;
    case 1: spec.location = kDiscreteInput; break;
    case 3: spec.location = kInputRegister; break;
    case 4: spec.location = kHoldingRegister; break;
    default: throw std::invalid_argument("Wrong MODBUS address");
  }
  spec.address = static_cast<uint32_t>((number - 1) % 10000);
  if (IsBitLocation(spec.location)) {
    if (typed && type != kBool)
      throw std::invalid_argument("Only BOOL data type allowed for coils");
    spec.type = kBool;
    spec.count = 1;
  } else {
    spec.type = typed ? type : kUint16;
    spec.count = RegisterCount(spec.type);
  }
  return spec;
}

double DecodeRegisters(DataType type, const uint16_t* registers) {
  const uint64_t bits = JoinRegisters(registers, RegisterCount(type));
  switch (type) {
    case kBool: return bits != 0 ? 1.0 : 0.0;
    case kUint8: return static_cast<double>(bits & 0xFF);
    case kUint16: return static_cast<double>(bits);
    case kUint32: return static_cast<double>(bits);
    // The cast to a signed type of the same width restores the sign: 0x00FF gives -1. The upper
    // byte of the register is ignored.
    case kInt8: return static_cast<double>(static_cast<int8_t>(bits & 0xFF));
    case kInt16: return static_cast<double>(static_cast<int16_t>(bits));
    case kInt32: return static_cast<double>(static_cast<int32_t>(bits));
    case kFloat: return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
    case kDouble: return std::bit_cast<double>(bits);
  }
  // Reached only by a type outside the enum, since each enumerator returns above.
  return 1.1754943508222875e-38;  // no value
}

bool EncodeRegisters(DataType type, double value, uint16_t* registers) {
  // Must come first: the type indexes kTypes below, and a NaN would pass both range comparisons.
  if (type >= kDataTypeCount || !std::isfinite(value)) return false;
  const uint32_t count = RegisterCount(type);
  uint64_t bits = 0;
  switch (type) {
    case kBool:
      bits = value != 0 ? 1 : 0;
      break;
    case kFloat: {
      // Tested before the cast, because narrowing a double beyond float's range is undefined.
      if (std::fabs(value) > FLT_MAX) return false;
      bits = std::bit_cast<uint32_t>(static_cast<float>(value));
      break;
    }
    case kDouble:
      bits = std::bit_cast<uint64_t>(value);
      break;
    default: {
      const double rounded = std::nearbyint(value);
      // The range applies to the rounded value: for UINT8, 255.4 becomes 255 and passes, while
      // 256.2 becomes 256 and is refused.
      if (rounded < kTypes[type].min || rounded > kTypes[type].max) return false;
      // Two's complement over the type's width; the register above a
      // byte-sized type stays 0.
      bits = static_cast<uint64_t>(static_cast<int64_t>(rounded));
      if (type == kInt8 || type == kUint8) bits &= 0xFF;
      // A negative INT16 or INT32 is sign-extended to 64 bits, and this keeps only its own
      // registers: INT16 -2 becomes 0xFFFE. The condition avoids a shift by 64, which is
      // undefined.
      if (count < 4) bits &= (uint64_t{1} << (16 * count)) - 1;
      break;
    }
  }
  SplitRegisters(bits, count, registers);
  return true;
}

std::vector<Block> BuildBlocks(std::vector<Block> spans) {
  // Ordering by start means a span never begins before the open block, so the subtraction of
  // open.start below cannot wrap. At equal starts the longer span goes first.
  std::sort(spans.begin(), spans.end(), [](const Block& a, const Block& b) {
    return a.start != b.start ? a.start < b.start : a.count > b.count;
  });
  std::vector<Block> blocks;
  uint64_t block_end = 0;  // one past the last address of the open block
  for (const Block& span : spans) {
    if (span.count == 0) continue;
    // Summed in 64 bits, so a span near the top of the 32-bit range does not wrap.
    const uint64_t end = uint64_t{span.start} + span.count;
    if (!blocks.empty()) {
      Block& open = blocks.back();
      // Overlapping, adjacent and duplicate spans have gap 0.
      const uint64_t gap = span.start > block_end ? span.start - block_end : 0;
      const uint64_t joined_end = std::max(block_end, end);
      // With {0, 2} open, {6, 1} leaves a gap of 4 and gives {0, 7}; {7, 1} would leave 5 and
      // begin a new block. With {0, 30} open, {30, 4} would reach 34 addresses and also begins its
      // own.
      if (gap <= kMaxBlockGap && joined_end - open.start <= kMaxBlockCount) {
        block_end = joined_end;
        open.count = static_cast<uint32_t>(block_end - open.start);
        continue;
      }
    }
    // The span is taken whole, even if it alone exceeds kMaxBlockCount or overlaps the previous
    // block: {0, 31} and {30, 4} stay two blocks sharing address 30.
    blocks.push_back(Block{span.start, span.count});
    block_end = end;
  }
  return blocks;
}

}  // namespace devices::modbus
