/*
 * Table-driven checks of the functions behind MODBUS points: item paths parsed into a PointSpec,
 * point spans gathered into read blocks, and doubles converted to and from registers. Each table
 * is walked under SCOPED_TRACE, so a failure names its row. The tests share no state and need
 * neither a device nor a message loop.
 */
#include "server/devices/modbus/modbus_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace devices::modbus {
namespace {

// The expected address is the number less the first number of its location (1, 10001, 30001 or
// 40001), so 30010 is input register 9. Each location reaches address 9999, which makes 10000 the
// last coil and not a discrete input. Without a type, bits give kBool and registers kUint16.
TEST(ModbusItemPathTest, ReadsModiconNumbersAndTypes) {
  struct Case {
    const char* path;
    Location location;
    uint32_t address;
    // Registers the type takes: DOUBLE:49997 covers 9996 to 9999, the last four of the range.
    uint32_t count;
    DataType type;
  };
  const Case kCases[] = {
      {"40001", kHoldingRegister, 0, 1, kUint16},
      {"FLOAT:40001", kHoldingRegister, 0, 2, kFloat},
      {"float:30010", kInputRegister, 9, 2, kFloat},
      {"10001", kDiscreteInput, 0, 1, kBool},
      {"10000", kCoil, 9999, 1, kBool},
      {"1", kCoil, 0, 1, kBool},
      {"bool:5", kCoil, 4, 1, kBool},
      {"DOUBLE:49997", kHoldingRegister, 9996, 4, kDouble},
      {"Int32:30001", kInputRegister, 0, 2, kInt32},
      {"50000", kHoldingRegister, 9999, 1, kUint16},
      {"40001abc", kHoldingRegister, 0, 1, kUint16},  // the leading number, as "%u" reads it
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const PointSpec spec = ParseModbusItemPath(c.path);
    EXPECT_EQ(spec, (PointSpec{c.location, c.address, c.count, c.type}));
  }
}

// Type and number are judged apart: "FLOAT:" has a known type but no number, while ":40001" has an
// empty type name, which is refused and not taken as absent. The twenty-digit number exceeds 64
// bits and must be refused, not wrapped into a valid address.
TEST(ModbusItemPathTest, RefusesWhatNamesNoPoint) {
  struct Case {
    const char* path;
    const char* error;
  };
  const Case kCases[] = {
      {"INT16:1", "Only BOOL data type allowed for coils"},
      {"FLOAT:10001", "Only BOOL data type allowed for coils"},
      {"20001", "Wrong MODBUS address"},
      {"30000", "Wrong MODBUS address"},
      {"0", "Wrong MODBUS address"},
      {"50001", "Wrong MODBUS address"},
      {"99999999999999999999", "Wrong MODBUS address"},
      {"", "Wrong MODBUS address"},
      {"abc", "Wrong MODBUS address"},
      {"FLOAT:", "Wrong MODBUS address"},
      {"REAL:40001", "Wrong MODBUS data type"},
      {":40001", "Wrong MODBUS data type"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // The exception type matters too: ModbusDevice::IoCtrl turns only std::invalid_argument into
    // kResultInvalidArg.
    try {
      ParseModbusItemPath(c.path);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Points may come unsorted, overlapping or repeated. A point must never be split, since
// ModbusDevice::OnRegisters passes over one that a single reply does not hold whole.
TEST(ModbusBlocksTest, GathersWholePoints) {
  struct Case {
    const char* name;
    std::vector<Block> points;  // {address, registers}
    std::vector<Block> blocks;
  };
  std::vector<Block> forty;
  for (uint32_t i = 0; i < 40; ++i) forty.push_back({i, 1});
  std::vector<Block> thirty_one_and_float;
  for (uint32_t i = 0; i < 31; ++i) thirty_one_and_float.push_back({i, 1});
  // Registers 0 to 32 would make 33, one over the limit, so the float has to open a second block
  // and the first ends at 31.
  thirty_one_and_float.push_back({31, 2});
  const Case kCases[] = {
      {"gaps of 3 and 4 are bridged", {{0, 1}, {1, 1}, {5, 1}, {10, 1}}, {{0, 11}}},
      {"a gap of 5 is not", {{0, 1}, {6, 1}}, {{0, 1}, {6, 1}}},
      {"at most 32 per block", forty, {{0, 32}, {32, 8}}},
      {"a float at 31 is not split", thirty_one_and_float, {{0, 31}, {31, 2}}},
      {"a float at 31 and a point at 0", {{31, 2}, {0, 1}}, {{0, 1}, {31, 2}}},
      {"a float ending the block at 32", {{0, 1}, {30, 2}}, {{0, 1}, {30, 2}}},
      {"a float that fits", {{0, 1}, {2, 1}, {4, 2}}, {{0, 6}}},
      {"overlapping points", {{0, 2}, {1, 1}, {1, 4}}, {{0, 5}}},
      {"the same point twice", {{7, 2}, {7, 2}}, {{7, 2}}},
      {"top of the range", {{9999, 1}, {9996, 4}}, {{9996, 4}}},
      {"none", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Block> blocks = BuildBlocks(c.points);
    EXPECT_EQ(blocks, c.blocks);
    // Every point lies wholly inside one block.
    for (const Block& point : c.points) {
      // Checked apart from the expected blocks, so that a wrong row in the table fails as well.
      bool inside = false;
      for (const Block& block : blocks)
        inside |= point.start >= block.start &&
                  point.start + point.count <= block.start + block.count;
      EXPECT_TRUE(inside) << point.start;
    }
    for (const Block& block : blocks) EXPECT_LE(block.count, kMaxBlockCount);
  }
}

// The first register holds the low word: {0x0002, 0x0001} is 1 * 65536 + 2 = 65538. Byte types
// read the low byte alone, so 0x12FF is -1 as kInt8, whereas kBool looks at the whole register and
// takes 0x0100 as on.
TEST(ModbusConversionTest, DecodesEachTypeWithTheFirstRegisterLeastSignificant) {
  struct Case {
    DataType type;
    std::vector<uint16_t> registers;
    double value;
  };
  const Case kCases[] = {
      {kBool, {0}, 0.0},
      {kBool, {0x0100}, 1.0},
      {kUint8, {0xFF80}, 128.0},
      {kInt8, {0x0080}, -128.0},
      {kInt8, {0x12FF}, -1.0},
      {kUint16, {0xFFFF}, 65535.0},
      {kInt16, {0x8000}, -32768.0},
      {kUint32, {0x0002, 0x0001}, 65538.0},
      {kUint32, {0xFFFF, 0xFFFF}, 4294967295.0},
      {kInt32, {0xFFFE, 0xFFFF}, -2.0},
      {kInt32, {0x0000, 0x8000}, -2147483648.0},
      {kFloat, {0x0000, 0x3F80}, 1.0},
      {kFloat, {0x0000, 0xC120}, -10.0},
      {kDouble, {0x0000, 0x0000, 0x0000, 0x3FF0}, 1.0},
      {kDouble, {0x0000, 0x0000, 0x2000, 0xC05E}, -120.5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(DataTypeName(c.type)) + " " + std::to_string(c.value));
    // Exact comparison works because every value in the table is representable in its type.
    EXPECT_EQ(DecodeRegisters(c.type, c.registers.data()), c.value);
    // Writing gives the same registers back, byte-sized types with a zero
    // high byte.
    std::vector<uint16_t> written(RegisterCount(c.type), 0xAAAA);
    // The 0xAAAA fill exposes a register left unwritten.
    ASSERT_TRUE(EncodeRegisters(c.type, c.value, written.data()));
    EXPECT_EQ(DecodeRegisters(c.type, written.data()), c.value);
    // Those types lose the original high byte or bit pattern: 0x12FF decodes to -1, which is
    // written as 0x00FF.
    if (c.type != kUint8 && c.type != kInt8 && c.type != kBool) {
      EXPECT_EQ(written, c.registers);
    }
  }
}

// The range is judged after rounding: 255.4 becomes 255 and fits kUint8, 255.6 becomes 256 and
// does not, and -0.4 becomes 0. NaN is refused even for kDouble, which could represent it.
TEST(ModbusConversionTest, RefusesValuesTheTypeCannotHold) {
  struct Case {
    DataType type;
    double value;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case kCases[] = {
      {kUint16, nan, false},     {kDouble, nan, false},      {kFloat, inf, false},
      {kBool, nan, false},       {kUint8, 255.4, true},      {kUint8, 255.6, false},
      {kUint8, -0.4, true},      {kUint8, -1, false},        {kInt8, -128, true},
      {kInt8, 128, false},       {kUint16, 65536, false},    {kInt16, -32769, false},
      {kUint32, 4294967296.0, false}, {kInt32, 2147483648.0, false},
      {kInt32, -2147483648.0, true},  {kFloat, 1e39, false},  {kFloat, 3e38, true},
      {kDouble, 1e300, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(DataTypeName(c.type)) + " " + std::to_string(c.value));
    // Four registers hold a kDouble, the widest type here.
    uint16_t registers[4] = {1, 2, 3, 4};
    EXPECT_EQ(EncodeRegisters(c.type, c.value, registers), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(registers[0], 1);  // nothing written
    }
  }
  uint16_t word = 0;
  ASSERT_TRUE(EncodeRegisters(kInt16, 12.6, &word));
  EXPECT_EQ(word, 13);  // rounded to the nearest
  // The sign stays within the low byte; extending it would give 0xFFFF.
  ASSERT_TRUE(EncodeRegisters(kInt8, -1, &word));
  EXPECT_EQ(word, 0x00FF);
}

}  // namespace
}  // namespace devices::modbus
