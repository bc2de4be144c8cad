/*
 * Holds the record descriptors and default records against expectations written out by hand.
 * DumpSchema walks the kinds from 1 to kTableKindCount, fills a default record for each and prints
 * it in the form of the documented text, so that the first test is a plain comparison of lines.
 * Two tests then look at raw record bytes, which show what the dump can't: padding and exact bit
 * patterns. The last two cover lookups by kind and field id, and text fields reached both through
 * a record struct and through its descriptors.
 */
#include "common/model/record_types.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"

namespace model {
namespace {

// The record layouts as the schema documents give them, transcribed on
// their own: kind, name, record size, field count, layout version; then per
// field its index, id, column, offset, size, kind, default value, reference
// word and flags word. A mistake in either this text or the descriptor
// tables shows as a difference.
constexpr char kDocumentedSchema[] = R"(
1 TS size=364 fields=16 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x01040000 3
  2 3 NAME 8 101 string "" 0x00000000 0
  3 46 ALIAS 109 21 string "" 0x00000000 0
  4 50 C1_ITEM 131 51 string "" 0x00000000 0
  5 53 C2_ITEM 182 51 string "" 0x00000000 0
  6 108 CONTROL_ITEM 233 51 string "" 0x00000000 0
  7 40 CONTROL_COND 284 51 string "" 0x00000000 0
  8 38 SEVERITY 130 1 byte 1 0x00000000 0
  9 13 INVERSION 356 1 bool 0 0x00000000 0
  10 109 STALE_PERIOD 336 4 int32 0 0x00000000 0
  11 85 PARAMS 360 4 int32 -1 0x010E0000 3
  12 96 SIMULATE 340 1 bool 0 0x00000000 0
  13 97 SIMULATION_SIGNAL 344 4 int32 0 0x00000000 0
  14 41 LOCKED 348 1 bool 0 0x00000000 0
  15 4 HISTORICAL_DB 352 4 int32 0 0x01060000 3
2 TIT size=456 fields=26 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x01040000 3
  2 3 NAME 8 101 string "" 0x00000000 0
  3 46 ALIAS 109 21 string "" 0x00000000 0
  4 50 C1_ITEM 131 51 string "" 0x00000000 0
  5 53 C2_ITEM 182 51 string "" 0x00000000 0
  6 108 CONTROL_ITEM 233 51 string "" 0x00000000 0
  7 40 CONTROL_COND 284 51 string "" 0x00000000 0
  8 38 SEVERITY 130 1 byte 1 0x00000000 0
  9 109 STALE_PERIOD 336 4 int32 0 0x00000000 0
  10 39 FMT 356 16 string "0.####" 0x00000000 0
  11 16 CONVERSION 372 1 byte 0 0x00000000 0
  12 17 CLAMPING 373 1 byte 0 0x00000000 0
  13 18 EU_LO 376 8 double -100.0 0x00000000 0
  14 19 EU_HI 384 8 double 100.0 0x00000000 0
  15 20 IR_LO 392 8 double 0.0 0x00000000 0
  16 21 IR_HI 400 8 double 65535.0 0x00000000 0
  17 101 LIM_LO 408 8 double no-value 0x00000000 0
  18 100 LIM_HI 416 8 double no-value 0x00000000 0
  19 34 LIM_LOLO 424 8 double no-value 0x00000000 0
  20 33 LIM_HIHI 432 8 double no-value 0x00000000 0
  21 56 UNITS 440 11 string "" 0x00000000 0
  22 96 SIMULATE 340 1 bool 0 0x00000000 0
  23 97 SIMULATION_SIGNAL 344 4 int32 0 0x00000000 0
  24 41 LOCKED 348 1 bool 0 0x00000000 0
  25 4 HISTORICAL_DB 352 4 int32 0 0x01060000 3
3 MODBUS_DEVICES size=64 fields=6 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x00000000 0
  2 3 NAME 8 51 string "" 0x00000000 0
  3 102 DISABLED 59 1 bool 0 0x00000000 0
  4 103 ADDRESS 60 1 byte 1 0x00000000 0
  5 104 REPEAT_COUNT 61 1 byte 3 0x00000000 0
4 GROUP size=80 fields=7 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x01040000 3
  2 3 NAME 8 51 string "" 0x00000000 0
  3 42 STAT 59 1 byte 0 0x00000001 0
  4 43 STAT_TM 64 8 time 0 0x00000001 0
  5 44 STAT_UID 72 1 byte 0 0x00000001 0
  6 96 SIMULATE 73 1 bool 0 0x00000000 0
5 USER size=64 fields=4 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 3 NAME 4 51 string "" 0x00000000 0
  2 37 LOGON_IP 56 4 int32 0 0x00000001 0
  3 55 RIGHTS 60 4 int32 0 0x00000000 0
6 HISTORICAL_DB size=60 fields=3 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 3 NAME 4 51 string "" 0x00000000 0
  2 110 DEPTH 56 4 int32 1 0x00000000 0
7 SUBS size=116 fields=6 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x00000000 0
  2 3 NAME 8 51 string "" 0x00000000 0
  3 103 MODULE 60 51 string "" 0x00000000 0
  4 102 DISABLED 59 1 bool 0 0x00000000 0
  5 27 UID 112 4 int32 0 0x00000000 0
8 EXPR size=260 fields=4 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x00000000 0
  2 3 NAME 8 51 string "" 0x00000000 0
  3 31 EXPR 59 201 string "" 0x00000000 0
9 SIM_ITEM size=72 fields=7 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x00000000 0
  2 3 NAME 8 51 string "" 0x00000000 0
  3 35 TYP 59 1 byte 0 0x00000000 0
  4 54 PERIOD 60 4 int32 60000 0x00000000 0
  5 98 PHASE 64 4 int32 0 0x00000000 0
  6 99 UPDATE_INTERVAL 68 4 int32 1000 0x00000000 0
10 IEC_LINK size=192 fields=23 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x00000000 0
  2 3 NAME 8 51 string "" 0x00000000 0
  3 90 PROTOCOL 164 1 byte 0 0x00000000 0
  4 91 MODE 165 1 byte 0 0x00000000 0
  5 200 TRANSPORT 60 101 string "" 0x00000000 0
  6 57 MAX_SEND 166 1 byte 12 0x00000000 0
  7 58 MAX_RECV 167 1 byte 8 0x00000000 0
  8 110 T0 190 2 int16 30 0x00000000 0
  9 82 CON_TIMEO 168 2 int16 5 0x00000000 0
  10 83 TERM_TIMEO 170 2 int16 30 0x00000000 0
  11 93 LEN_DEV 176 1 byte 2 0x00000000 0
  12 94 LEN_COT 177 1 byte 2 0x00000000 0
  13 95 LEN_ADDR 178 1 byte 3 0x00000000 0
  14 45 GROUP 172 4 int32 0 0x01040000 3
  15 102 DISABLED 59 1 bool 1 0x00000000 0
  16 103 COLLECT_DATA 179 1 bool 1 0x00000000 0
  17 104 NUM_SEND_REPEATS 180 1 byte 0 0x00000000 0
  18 105 CRC_PROTECTION 181 1 byte 0 0x00000000 0
  19 106 SEND_TIMEOUT 182 2 int16 15 0x00000000 0
  20 107 RECEIVE_TIMEOUT 184 2 int16 10 0x00000000 0
  21 108 IDLE_TIMEOUT 186 2 int16 30 0x00000000 0
  22 109 ANONYMOUS 188 1 bool 0 0x00000000 0
11 IEC_DEV size=104 fields=26 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x010A0000 3
  2 3 NAME 8 51 string "" 0x00000000 0
  3 102 DISABLED 59 1 bool 1 0x00000000 0
  4 6 ADDR 60 2 int16 1 0x00000000 0
  5 8 LINK_ADDR 62 2 int16 1 0x00000000 0
  6 59 INTERROGATION_PERIOD 64 2 int16 0 0x00000000 0
  7 65 SYNC 66 1 bool 0 0x00000000 0
  8 62 SYNC_PER 68 2 int16 0 0x00000000 0
  9 7 DATA_TIMEOUT 102 2 int16 0 0x00000000 0
  10 66 POLL_1 70 2 int16 0 0x00000000 0
  11 67 POLL_2 72 2 int16 0 0x00000000 0
  12 68 POLL_3 74 2 int16 0 0x00000000 0
  13 69 POLL_4 76 2 int16 0 0x00000000 0
  14 70 POLL_5 78 2 int16 0 0x00000000 0
  15 71 POLL_6 80 2 int16 0 0x00000000 0
  16 72 POLL_7 82 2 int16 0 0x00000000 0
  17 73 POLL_8 84 2 int16 0 0x00000000 0
  18 74 POLL_9 86 2 int16 0 0x00000000 0
  19 75 POLL_10 88 2 int16 0 0x00000000 0
  20 76 POLL_11 90 2 int16 0 0x00000000 0
  21 77 POLL_12 92 2 int16 0 0x00000000 0
  22 78 POLL_13 94 2 int16 0 0x00000000 0
  23 79 POLL_14 96 2 int16 0 0x00000000 0
  24 80 POLL_15 98 2 int16 0 0x00000000 0
  25 81 POLL_16 100 2 int16 0 0x00000000 0
12 MODBUS_PORTS size=224 fields=9 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x00000000 0
  2 3 NAME 8 51 string "" 0x00000000 0
  3 200 TRANSPORT 60 101 string "" 0x00000000 0
  4 103 MODE 164 1 byte 0 0x00000000 0
  5 22 HOST 165 51 string "" 0x00000000 0
  6 63 PORT 216 2 int16 0 0x00000000 0
  7 104 BAUD_RATE 220 4 int32 0 0x00000000 0
  8 102 DISABLED 59 1 bool 0 0x00000000 0
13 FILE size=224 fields=4 version=0
  0 1 ID 0 4 int32 0 0x00000000 0
  1 3 NAME 4 201 string "" 0x00000000 0
  2 4 MODIFIED 208 8 time 0 0x00000000 0
  3 5 CRC 216 4 int32 0 0x00000000 0
14 TS_PARAMS size=264 fields=6 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 3 NAME 4 51 string "" 0x00000000 0
  2 14 LBL_OPEN 55 51 string "" 0x00000000 0
  3 15 LBL_CLOSE 106 51 string "" 0x00000000 0
  4 60 CLR_OPEN 157 1 byte 255 0x00000000 0
  5 61 CLR_CLOSE 158 1 byte 255 0x00000000 0
15 SERVER_PARAMS size=256 fields=3 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 3 NAME 4 51 string "" 0x00000000 0
  2 4 VALUE 55 201 string "" 0x00000000 0
16 IEC_TRANSMIT size=24 fields=6 version=0
  0 1 ID 0 4 int32 0 0x00000000 0
  1 4 ITEM_TID 4 1 byte 0 0x00000000 0
  2 5 ITEM_RID 8 4 int32 0 0x00000000 0
  3 6 SUBS 12 4 int32 0 0x00000000 0
  4 7 DEVICE 16 4 int32 0 0x00000000 0
  5 8 DEVICE_ITEM 20 4 int32 0 0x00000000 0
17 STATISTICS_DEVICES size=60 fields=4 version=2
  0 1 ID 0 4 int32 0 0x00000000 0
  1 2 PARENT 4 4 int32 0 0x00000000 0
  2 3 NAME 8 51 string "" 0x00000000 0
  3 102 DISABLED 59 1 bool 0 0x00000000 0
)";

// The words must match the kind column of the documented text. The switch has no default, so a
// compiler can warn about an enumerator that is not handled; a value that falls through prints as
// "?", which no documented line contains, and so shows as a difference.
const char* KindText(FieldKind kind) {
  switch (kind) {
    case FieldKind::kByte: return "byte";
    case FieldKind::kInt16: return "int16";
    case FieldKind::kInt32: return "int32";
    case FieldKind::kString: return "string";
    case FieldKind::kBool: return "bool";
    case FieldKind::kTime: return "time";
    case FieldKind::kDouble: return "double";
  }
  return "?";
}

// Reads the default back out of an initialised record instead of trusting the descriptor, so the
// dump checks what init_record really wrote at the field's offset. For SEVERITY of TS that is the
// byte at 130, printed as "1". The record must reach at least to the end of the field.
std::string DefaultText(const FieldDescriptor& field, const uint8_t* record) {
  const uint8_t* at = record + field.offset;
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kBool:
      // The byte is promoted to int before printing, so 255 in CLR_OPEN comes out as the number
      // and not as a character.
      return std::to_string(at[0]);
    case FieldKind::kInt16: {
      // Copied out with memcpy because the record is a plain byte buffer; reading it through a
      // pointer to a wider type would break the aliasing rules and could be misaligned.
      uint16_t v;
      std::memcpy(&v, at, 2);
      return std::to_string(v);
    }
    case FieldKind::kInt32: {
      // Signed, so that the four 0xFF bytes of PARAMS print as -1 and not as 4294967295.
      int32_t v;
      std::memcpy(&v, at, 4);
      return std::to_string(v);
    }
    case FieldKind::kTime: {
      // A time is printed as its raw 64-bit value; the documented defaults are all 0.
      uint64_t v;
      std::memcpy(&v, at, 8);
      return std::to_string(v);
    }
    case FieldKind::kDouble: {
      double v;
      std::memcpy(&v, at, 8);
      // Compared by bits, before any formatting. The byte-exact test below expects the pattern
      // 0x3810000000000000 for these fields, a number near 1.2e-38, which "%.1f" would print as
      // 0.0 and so hide among real zeros.
      if (std::memcmp(&v, &kNoValue, 8) == 0) return "no-value";
      // One decimal rounds: 100.04 would also print as 100.0. DefaultRecordsAreByteExact compares
      // the full bits for TIT, the one documented type with double fields.
      return base::StringPrintf("%.1f", v);
    }
    case FieldKind::kString:
      // The quotes keep an empty default visible as "" in the line.
      return "\"" + GetFieldText(field, record) + "\"";
  }
  return "?";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Empty lines are dropped because the raw string begins with a line break right after its
  // opening parenthesis; counted as a line, it would shift every index by one against the dump.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Prints one header line for each type and one line for each of its fields, in table order, so a
// reordered field is a difference even when its contents are right. The spacing and number formats
// here must stay the same as in the documented text.
std::string DumpSchema() {
  std::string dump;
  for (int kind = 1; kind <= kTableKindCount; ++kind) {
    // Dereferenced without a check: each kind from 1 to kTableKindCount must have a descriptor,
    // with no gaps.
    const RecordType& type = *FindRecordType(static_cast<uint8_t>(kind));
    // The buffer starts as zeros, so a field that init_record failed to write would still print as
    // 0 here. The tests that fill the record with 0xEE first are the ones that catch this.
    std::vector<uint8_t> record(type.record_size);
    type.init_record(record.data());
    dump += base::StringPrintf("%d %s size=%u fields=%zu version=%d\n", kind, type.name(),
                               type.record_size, type.fields.size(), type.layout_version);
    for (size_t i = 0; i < type.fields.size(); ++i) {
      const FieldDescriptor& f = type.fields[i];
      // PARENT of TS gives "  1 2 PARENT 4 4 int32 0 0x01040000 3". The reference is cast because
      // %X takes an unsigned value, and is padded to eight digits. The string from DefaultText is
      // a temporary that lives until the whole call is done, so its c_str() stays valid for the
      // formatting.
      dump += base::StringPrintf("  %zu %d %s %d %d %s %s 0x%08X %d\n", i, f.id, f.name, f.offset,
                                 f.size, KindText(f.kind), DefaultText(f, record.data()).c_str(),
                                 static_cast<uint32_t>(f.reference), f.flags);
    }
  }
  return dump;
}

TEST(RecordTypesTest, SchemaMatchesTheDocumentedLayouts) {
  const std::vector<std::string> expected = Lines(kDocumentedSchema);
  const std::vector<std::string> actual = Lines(DumpSchema());
  // A fixed count guards the expected text itself: a line lost from both the text and the tables
  // would otherwise go unnoticed.
  ASSERT_EQ(expected.size(), 177u);  // 17 types, 160 fields
  // An ASSERT, because the loop below indexes actual by the length of expected and would run past
  // the end of a shorter dump.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i;
}

// Builds a record of zero bytes and puts values at the documented offsets.
class Bytes {
 public:
  explicit Bytes(size_t size) : bytes_(size, 0) {}
  // The setters return the object itself so that calls can be chained. Values are copied in the
  // byte order of the machine, the same order in which DefaultText reads them back.
  Bytes& U8(size_t at, uint8_t v) { return Put(at, &v, 1); }
  Bytes& U16(size_t at, uint16_t v) { return Put(at, &v, 2); }
  Bytes& I32(size_t at, int32_t v) { return Put(at, &v, 4); }
  // Takes the 64 bits of a double as a written-out pattern, so the expected bytes don't depend on
  // the constants or conversions used by the code being tested.
  Bytes& Bits(size_t at, uint64_t v) { return Put(at, &v, 8); }
  // Copies the characters without the terminating zero; the zero fill from the constructor
  // supplies it.
  Bytes& Str(size_t at, const char* text) { return Put(at, text, std::strlen(text)); }
  // In the tables below this refers into a temporary Bytes. Each Case copies the vector before the
  // temporary ends, so the reference must not be kept any longer than that.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  Bytes& Put(size_t at, const void* v, size_t n) {
    // A write may end exactly at the record's end: the two bytes of T0 at 190 just fill the 192 of
    // IEC_LINK. Past that it throws instead of growing the buffer, so a wrong offset can't quietly
    // change the expected size.
    if (at + n > bytes_.size()) throw std::out_of_range("past the record");
    std::memcpy(bytes_.data() + at, v, n);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// Each chain names the bytes that are not zero, and all the rest of the record must be zero. For
// TS that leaves a 1 at byte 130 and 0xFF at bytes 360 to 363.
TEST(RecordTypesTest, DefaultRecordsAreByteExact) {
  struct Case { TableKind kind; std::vector<uint8_t> expected; };
  const Case kCases[] = {
      {TABLE_TS, Bytes(364).U8(130, 1).I32(360, -1).bytes()},
      {TABLE_TIT, Bytes(456)
                      .U8(130, 1)
                      .Str(356, "0.####")
                      .Bits(376, 0xC059000000000000)  // -100
                      .Bits(384, 0x4059000000000000)  // 100
                      .Bits(392, 0)
                      .Bits(400, 0x40EFFFE000000000)  // 65535
                      .Bits(408, 0x3810000000000000)
                      .Bits(416, 0x3810000000000000)
                      .Bits(424, 0x3810000000000000)
                      .Bits(432, 0x3810000000000000)
                      .bytes()},
      {TABLE_IEC_LINK, Bytes(192)
                           .U8(59, 1)     // DISABLED
                           .U8(166, 12)   // MAX_SEND
                           .U8(167, 8)    // MAX_RECV
                           .U16(190, 30)  // T0
                           .U16(168, 5)   // CON_TIMEO
                           .U16(170, 30)  // TERM_TIMEO
                           .U8(176, 2)
                           .U8(177, 2)
                           .U8(178, 3)
                           .U8(179, 1)    // COLLECT_DATA
                           .U16(182, 15)
                           .U16(184, 10)
                           .U16(186, 30)
                           .bytes()},
      {TABLE_TS_PARAMS, Bytes(264).U8(157, 255).U8(158, 255).bytes()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(KindName(c.kind));
    const RecordType& type = *FindRecordType(c.kind);
    // Filled with 0xEE so that a byte init_record leaves untouched differs from the expected zero.
    // The function must therefore write the whole record and can't rely on cleared memory.
    std::vector<uint8_t> record(type.record_size, 0xEE);
    type.init_record(record.data());
    // Compared as hex text, so a failure shows the bytes that differ.
    EXPECT_EQ(base::HexDump(record.data(), record.size()),
              base::HexDump(c.expected.data(), c.expected.size()));
  }
}

// Extends the padding check to every kind, including those without a byte-exact case above. In
// MODBUS_DEVICES the last field ends at byte 61 of a 64-byte record, so bytes 62 and 63 must be
// zero.
TEST(RecordTypesTest, BytesNoFieldCoversAreZeroInEveryDefaultRecord) {
  for (int kind = 1; kind <= kTableKindCount; ++kind) {
    const RecordType& type = *FindRecordType(static_cast<uint8_t>(kind));
    SCOPED_TRACE(type.name());
    std::vector<uint8_t> record(type.record_size, 0xEE);
    type.init_record(record.data());
    // One flag per record byte. A field whose offset and size ran past the record would index
    // beyond this vector, so the descriptors must stay within record_size.
    std::vector<bool> covered(type.record_size, false);
    for (const FieldDescriptor& f : type.fields)
      for (int i = 0; i < f.size; ++i) covered[f.offset + i] = true;
    for (size_t i = 0; i < record.size(); ++i)
      if (!covered[i]) {
        // Reached just for padding; the values inside fields are checked by the schema test.
        EXPECT_EQ(record[i], 0) << "byte " << i;
      }
  }
}

TEST(RecordTypesTest, KindsNamesAndLookups) {
  // 0 and 18 lie directly outside the valid range of 1 to 17, and 255 is the largest value the
  // argument can hold.
  EXPECT_EQ(FindRecordType(0), nullptr);
  EXPECT_EQ(FindRecordType(18), nullptr);
  EXPECT_EQ(FindRecordType(255), nullptr);
  // An unknown kind gives an empty string and not null, so callers can print the result unchecked;
  // EXPECT_STREQ would fail on a null here.
  EXPECT_STREQ(KindName(0), "");
  EXPECT_STREQ(KindName(18), "");
  EXPECT_STREQ(KindName(TABLE_STATISTICS_DEVICES), "STATISTICS_DEVICES");
  const int device_kinds[] = {3, 7, 10, 11, 12, 17};
  int devices = 0;
  // Each true adds 1 over all 256 possible values. A total of 6, together with the six listed
  // kinds each being true, proves that no other kind counts as a device.
  for (int kind = 0; kind < 256; ++kind) devices += IsDeviceKind(static_cast<uint8_t>(kind));
  EXPECT_EQ(devices, 6);
  for (int kind : device_kinds) EXPECT_TRUE(IsDeviceKind(static_cast<uint8_t>(kind)));

  // The same id means different columns in different types.
  EXPECT_STREQ(FindRecordType(TABLE_TS)->FindField(4)->name, "HISTORICAL_DB");
  EXPECT_STREQ(FindRecordType(TABLE_FILE)->FindField(4)->name, "MODIFIED");
  EXPECT_STREQ(FindRecordType(TABLE_SERVER_PARAMS)->FindField(4)->name, "VALUE");
  // FieldIndex gives the position in the table and not the id: ALIAS has id 46 and stands at index
  // 3. A column that is absent, such as PARENT in USER, gives -1.
  EXPECT_EQ(FindRecordType(TABLE_TS)->FieldIndex(FIELD_ALIAS), 3);
  EXPECT_EQ(FindRecordType(TABLE_USER)->FieldIndex(FIELD_PARENT), -1);
  // Comparing addresses shows that GetNameField returns a reference into the type's own table, not
  // a copy. In USER the name is at index 1, as there is no PARENT before it.
  EXPECT_EQ(&GetNameField(*FindRecordType(TABLE_USER)), &FindRecordType(TABLE_USER)->fields[1]);
  try {
    // A type without a name column is reported by an exception, unlike the null of FindRecordType,
    // so reaching the next line means that nothing was thrown.
    GetNameField(*FindRecordType(TABLE_IEC_TRANSMIT));
    ADD_FAILURE() << "IEC_TRANSMIT has no NAME";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bad field");
  }
}

// The name of a GROUP record has 51 bytes: 50 characters and a terminating zero. The limit counts
// Windows-1251 bytes, so fifty Cyrillic letters fit although they take 100 bytes in UTF-8.
TEST(RecordTypesTest, TextFieldsHoldWindows1251AndConvert) {
  GroupRecord group{};
  const std::string fifty(50, 'x');
  const std::string fifty_cyrillic = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "Ж";  // two bytes in UTF-8, one in the record
    return s;
  }();

  group.name.Set(fifty_cyrillic);
  EXPECT_EQ(group.name.Get(), fifty_cyrillic);
  EXPECT_EQ(group.name.raw(), std::string(50, '\xC6'));

  struct Case { std::string text; const char* error; };
  // The first two texts are one character over the limit, in ASCII and in Cyrillic. The last one
  // is built with an explicit length of 3, since a plain literal would end at its zero character.
  const Case kCases[] = {
      {fifty + "y", "text too long for its field"},
      {fifty_cyrillic + "Ж", "text too long for its field"},
      {"日本", "text has a character with no Windows-1251 form"},
      {std::string("a\0b", 3), "text holds a zero character"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    try {
      // Set must finish its checks and conversion before it writes: the name still holds the fifty
      // letters from above, and a partly written text would show in the comparison after the
      // catch.
      group.name.Set(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(group.name.Get(), fifty_cyrillic);  // unchanged
  }

  // A shorter text clears the rest of the field.
  group.name.Set("Подстанция");
  EXPECT_EQ(group.name.Get(), "Подстанция");
  // The new text takes bytes 0 to 9. Bytes 10 to 49 held 0xC6 from the earlier text, so any that
  // were not cleared would be seen here.
  for (size_t i = 10; i < sizeof(group.name.bytes); ++i) EXPECT_EQ(group.name.bytes[i], 0);

  // The descriptor-driven accessors agree with the struct's.
  const FieldDescriptor& name = GetNameField(*FindRecordType(TABLE_GROUP));
  // The accessors take the start of the whole record and add the field's offset themselves, 8 for
  // this name.
  EXPECT_EQ(GetFieldText(name, &group), "Подстанция");
  SetFieldText(name, &group, "Ёж");
  EXPECT_EQ(group.name.Get(), "Ёж");
  // GetFieldBytes returns the stored Windows-1251 bytes unconverted and stops before the zero
  // padding.
  EXPECT_EQ(GetFieldBytes(name, &group), "\xA8\xE6");
}

}  // namespace
}  // namespace model
