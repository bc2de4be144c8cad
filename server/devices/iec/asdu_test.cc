/*
 * Pins down the ASDU codec octet by octet. A table of golden vectors pairs raw octets with the
 * header and objects they stand for; it is decoded, encoded, and then cut short or lengthened to
 * see that damaged input yields an error and no objects. Further tests cover what the vectors
 * leave out: headers that contradict their data, unknown types, time tags out of range, quality
 * bits, object limits and the exceptions of the encoder. The tests share no state, and most of
 * them go through the local Encode helper, which lets the encoder's exceptions pass to the caller.
 */
#include "server/devices/iec/asdu.h"

#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/devices/iec/iec_test_support.h"
#include "server/devices/iec/iec_util.h"

namespace devices::iec {
namespace {

using test::Cp24;
using test::Cp56Sample;
using test::Object;
using Octets = std::vector<uint8_t>;

constexpr FieldSizes kIec104 = {3, 2, 2};
// Narrower fields than kIec104: two octets of object address, one of cause, one of common address.
// Vectors with these sizes show that the offsets follow FieldSizes and are not fixed.
constexpr FieldSizes kSmall = {2, 1, 1};

// The seven octets that test::Cp56Sample() encodes to. The two must change together, or the
// vectors that use them fail in both directions.
#define CP56_SAMPLE 0x5F, 0xEA, 0x3B, 0x17, 0x3F, 0x0C, 0x0C

// Objects carry floats as their bit pattern in the 32-bit `value`, so expected values are written
// through this.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// One ASDU in both forms. `octets` must be exactly the encoding of `header` and `objects` under
// `sizes`, since the table is checked in both directions.
struct Golden {
  const char* name;
  FieldSizes sizes;
  Octets octets;
  AsduHeader header;
  std::vector<InfoObject> objects;
};

// Fields of several octets are least significant first: the address 0x10, 0x27, 0x00 is 10000.
// Two-octet measured values are widened with their sign, so 0xFE, 0xFF becomes 0xFFFFFFFE. In a
// sequence the address is written once and the later objects count up from it, as 100, 101 and 102
// do in the second vector.
std::vector<Golden> GoldenCases() {
  return {
      {"M_SP_NA_1", kIec104, {0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01},
       {1, 0x01, 3, 1}, {Object(1, 100, 0x01)}},
      {"M_SP_NA_1 sequence", kIec104,
       {0x01, 0x83, 0x14, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01, 0x00, 0x81},
       {1, 0x83, 20, 1}, {Object(1, 100, 0x01), Object(1, 101, 0x00), Object(1, 102, 0x81)}},
      {"M_SP_TA_1", kIec104,
       {0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01, 0x07, 0x87, 0x0C},
       {2, 0x01, 3, 1}, {Object(2, 100, 0x01, 0, Cp24(12, 34567))}},
      {"M_ME_NA_1", kIec104,
       {0x09, 0x01, 0x05, 0x00, 0x01, 0x00, 0xC8, 0x00, 0x00, 0xFE, 0xFF, 0x00},
       {9, 0x01, 5, 1}, {Object(9, 200, 0x00, 0xFFFFFFFEu)}},
      {"M_ME_NB_1", kIec104,
       {0x0B, 0x02, 0x03, 0x00, 0x34, 0x12, 0xC8, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0xC9, 0x00,
        0x00, 0xFF, 0x7F, 0x01},
       {11, 0x02, 3, 0x1234}, {Object(11, 200, 0x10, 0xFFFFFFFFu), Object(11, 201, 0x01, 0x7FFF)}},
      {"M_ME_TB_1", kIec104,
       {0x0C, 0x01, 0x03, 0x00, 0x01, 0x00, 0xC8, 0x00, 0x00, 0x34, 0x12, 0x00, 0xE8, 0x03,
        0x85},
       {12, 0x01, 3, 1}, {Object(12, 200, 0x00, 0x1234, [] {
          // The last octet, 0x85, is minute 5 with its top bit set as the invalid flag of the
          // time. The object's own quality stays 0: an invalid flag on the tag does not by itself
          // spoil the value.
          TimeTag tag = Cp24(5, 1000);
          tag.flags = kTimeTagInvalid;
          return tag;
        }())}},
      {"M_ME_NC_1", kIec104,
       {0x0D, 0x01, 0x03, 0x00, 0x01, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0x00},
       {13, 0x01, 3, 1}, {Object(13, 300, 0x00, Bits(1.5f))}},
      {"M_ME_NC_1 small fields", kSmall,
       {0x0D, 0x01, 0x03, 0x07, 0xE8, 0x03, 0x00, 0x00, 0xC0, 0x3F, 0x40},
       {13, 0x01, 3, 7}, {Object(13, 1000, 0x40, Bits(1.5f))}},
      {"M_IT_NA_1", kIec104,
       {0x0F, 0x01, 0x25, 0x00, 0x01, 0x00, 0x90, 0x01, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x25},
       {15, 0x01, 37, 1}, {Object(15, 400, 0x25, 100000)}},
      {"M_SP_TB_1", kIec104,
       {0x1E, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x00, CP56_SAMPLE},
       {30, 0x01, 3, 1}, {Object(30, 100, 0x00, 0, Cp56Sample())}},
      {"M_ME_TD_1", kIec104,
       {0x22, 0x01, 0x03, 0x00, 0x01, 0x00, 0xC8, 0x00, 0x00, 0x02, 0x01, 0x00, CP56_SAMPLE},
       {34, 0x01, 3, 1}, {Object(34, 200, 0x00, 0x0102, Cp56Sample())}},
      {"M_ME_TE_1", kIec104,
       {0x23, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x01, CP56_SAMPLE},
       {35, 0x01, 3, 0xFFFF}, {Object(35, 0xFFFFFF, 0x01, 0xFFFF8000u, Cp56Sample())}},
      {"M_ME_TF_1", kIec104,
       {0x24, 0x01, 0x03, 0x00, 0x01, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x10, 0xC0, 0x00,
        CP56_SAMPLE},
       {36, 0x01, 3, 1}, {Object(36, 300, 0x00, Bits(-2.25f), Cp56Sample())}},
      {"M_IT_TB_1", kSmall,
       {0x25, 0x01, 0x03, 0x01, 0x90, 0x01, 0xFB, 0xFF, 0xFF, 0xFF, 0x80, CP56_SAMPLE},
       {37, 0x01, 3, 1}, {Object(37, 400, 0x80, 0xFFFFFFFBu, Cp56Sample())}},
      {"C_SC_NA_1", kIec104,
       {0x2D, 0x01, 0x06, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x81},
       {45, 0x01, 6, 1}, {Object(45, 10000, 0x81)}},
      {"M_EI_NA_1", kIec104, {0x46, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02},
       {70, 0x01, 4, 1}, {Object(70, 0, 0x02)}},
      {"C_IC_NA_1", kIec104, {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14},
       {100, 0x01, 6, 1}, {Object(100, 0, 20)}},
      {"C_CI_NA_1", kSmall, {0x65, 0x01, 0x47, 0x01, 0x00, 0x00, 0x05},
       {101, 0x01, 0x47, 1}, {Object(101, 0, 0x05)}},
      {"C_CS_NA_1", kIec104,
       {0x67, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, CP56_SAMPLE},
       {103, 0x01, 6, 1}, {Object(103, 0, 0, 0, Cp56Sample())}},
      {"C_RP_NA_1", kIec104, {0x69, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},
       {105, 0x01, 6, 1}, {Object(105, 0, 0x01)}},
      {"P_ME_NC_1", kIec104,
       {0x70, 0x01, 0x06, 0x00, 0x01, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x40, 0x40, 0x01},
       {112, 0x01, 6, 1}, {Object(112, 1000, 0x01, Bits(3.0f))}},
  };
}

// The buffer is larger than the 249 octets that MaxObjects allows for, so tests that expect an
// exception for bad fields do not run into a full buffer first.
Octets Encode(const Asdu& asdu, const FieldSizes& sizes) {
  uint8_t buffer[270];
  base::ByteWriter writer = base::ByteWriter::ForWriting(buffer, sizeof buffer);
  EncodeAsdu(asdu, sizes, &writer);
  return Octets(buffer, buffer + writer.size());
}

TEST(AsduTest, GoldenVectorsBothWays) {
  for (const Golden& golden : GoldenCases()) {
    SCOPED_TRACE(golden.name);
    Asdu decoded;
    // An ASSERT, because the comparisons below would mean nothing on an ASDU that was not decoded.
    ASSERT_EQ(DecodeAsdu(golden.octets.data(), golden.octets.size(), golden.sizes, &decoded),
              AsduError::kOk);
    EXPECT_EQ(decoded.header, golden.header);
    EXPECT_EQ(decoded.objects, golden.objects);

    // Encodes the golden objects and not the decoded ones, so a decoder fault cannot be cancelled
    // out by a matching encoder fault.
    EXPECT_EQ(Encode(Asdu{golden.header, golden.objects}, golden.sizes), golden.octets);
  }
}

// The length has to fit exactly. Each proper prefix, from no octets up to one short of the end, is
// truncated, and a single octet too many is an error of its own.
TEST(AsduTest, EveryShortenedOrLengthenedVectorIsRefusedWhole) {
  for (const Golden& golden : GoldenCases()) {
    SCOPED_TRACE(golden.name);
    for (size_t size = 0; size < golden.octets.size(); ++size) {
      Octets shorter(golden.octets.begin(), golden.octets.begin() + size);
      Asdu decoded;
      EXPECT_EQ(DecodeAsdu(shorter.data(), shorter.size(), golden.sizes, &decoded),
                AsduError::kTruncated) << "size " << size;
      // Objects read before the data ran out must not be left behind. A sequence of three cut in
      // its last object gives none, not two.
      EXPECT_TRUE(decoded.objects.empty());
    }
    Octets longer = golden.octets;
    longer.push_back(0);
    Asdu decoded;
    EXPECT_EQ(DecodeAsdu(longer.data(), longer.size(), golden.sizes, &decoded),
              AsduError::kExcessOctets);
    EXPECT_TRUE(decoded.objects.empty());
  }
}

TEST(AsduTest, RefusesLyingHeaders) {
  // In the sequence case 0xFF promises 127 objects with data for one. The two interrogations are
  // complete in length, yet refused, because that type takes a single object. The sizes {4, 2, 2}
  // are refused for the four-octet object address.
  const struct {
    const char* name;
    FieldSizes sizes;
    Octets octets;
    AsduError error;
  } cases[] = {
      // Three objects promised, two carried.
      {"count beyond data", kIec104,
       {0x01, 0x03, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x01},
       AsduError::kTruncated},
      {"sequence count beyond data", kIec104,
       {0x0D, 0xFF, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0x00},
       AsduError::kTruncated},
      {"no objects", kIec104, {0x01, 0x00, 0x03, 0x00, 0x01, 0x00}, AsduError::kBadObjectCount},
      {"two interrogations", kIec104,
       {0x64, 0x02, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x14},
       AsduError::kBadObjectCount},
      {"bad sizes", {4, 2, 2}, {0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 1},
       AsduError::kBadFieldSizes},
      {"header cut", kIec104, {0x01, 0x01, 0x03, 0x00, 0x01}, AsduError::kTruncated},
  };
  for (const auto& c : cases) {
    Asdu decoded;
    EXPECT_EQ(DecodeAsdu(c.octets.data(), c.octets.size(), c.sizes, &decoded), c.error)
        << c.name;
    EXPECT_TRUE(decoded.objects.empty()) << c.name;
  }
  EXPECT_STREQ(AsduErrorText(AsduError::kTruncated), "ASDU shorter than its objects");
}

TEST(AsduTest, UnknownTypeKeepsItsHeader) {
  // A double command (46) is no type of ours: its header is told, no objects.
  const Octets octets = {0x2E, 0x01, 0x06, 0x00, 0x02, 0x00, 0x10, 0x27, 0x00, 0x01};
  // The header is filled in although the result is an error, so a caller can still tell which type
  // and station were meant. The object octets stay unread, as there is no layout for them.
  Asdu decoded;
  EXPECT_EQ(DecodeAsdu(octets.data(), octets.size(), kIec104, &decoded), AsduError::kUnknownType);
  EXPECT_EQ(decoded.header, (AsduHeader{46, 0x01, 6, 2}));
  EXPECT_TRUE(decoded.objects.empty());
}

// The second cause octet, 0x2A here, is not kept. Decoding and encoding again is therefore not
// octet for octet the same for an ASDU that carries an originator address.
TEST(AsduTest, CauseFieldDropsTheOriginatorAddress) {
  const Octets octets = {0x01, 0x01, 0x03, 0x2A, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01};
  Asdu decoded;
  ASSERT_EQ(DecodeAsdu(octets.data(), octets.size(), kIec104, &decoded), AsduError::kOk);
  EXPECT_EQ(decoded.header.cause, 3);
  Octets encoded = Encode(decoded, kIec104);
  // Index 3 is the second cause octet: type, count and the first cause octet come before it.
  EXPECT_EQ(encoded[3], 0x00);
}

TEST(AsduTest, Cp56YearsAndOutOfRangeTimes) {
  const struct {
    uint8_t year_octet;
    uint8_t month_octet;
    uint8_t hour_octet;
    uint16_t year;
    bool valid;
  } cases[] = {
      // Two-digit years from 70 are of the last century, as the coder
      // writes them.
      {0, 1, 0x00, 2000, true},
      {69, 1, 0x00, 2069, true},
      {70, 1, 0x00, 1970, true},
      {99, 1, 0x00, 1999, true},
      {0x80 | 12, 0xF1, 0x80 | 5, 2012, true},  // reserved bits and SU ignored
      {12, 13, 0x00, 2012, false},              // month 13
      {12, 0, 0x00, 2012, false},               // month 0
      {12, 1, 24, 2012, false},                 // hour 24
      {100, 1, 0x00, 0, false},                 // no two-digit year
  };
  for (const auto& c : cases) {
    // A single point with a CP56 tag whose milliseconds and minute are zero. The hour, month and
    // year octets vary, while the day stays 1 so that it is valid throughout.
    const Octets octets = {0x1E, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01,
                           0x00, 0x00, 0x00, c.hour_octet, 0x01, c.month_octet, c.year_octet};
    Asdu decoded;
    // A time out of range is no decoding error. The ASDU is accepted and the fault shows in the
    // quality of the object, as checked below.
    ASSERT_EQ(DecodeAsdu(octets.data(), octets.size(), kIec104, &decoded), AsduError::kOk);
    const InfoObject& object = decoded.objects.at(0);
    EXPECT_EQ(object.time.year, c.year) << int(c.year_octet);
    EXPECT_EQ(IsGoodQuality(object), c.valid) << int(c.year_octet) << " " << int(c.month_octet);
    // Marking the object invalid leaves the state in bit 0 as it was.
    EXPECT_EQ(ValueAsNumber(object), 1.0);
    // A year read back is written as it came.
    if (c.valid) {
      // The year is the last octet of the tag. Its top bit is reserved and written as 0, so 0x8C
      // comes back as 0x0C.
      EXPECT_EQ(Encode(decoded, kIec104).back(), c.year_octet & 0x7F);
    }
  }
  // A CP24 tag of minute 60 marks its value invalid too.
  const Octets cp24 = {0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01,
                       0x00, 0x00, 0x3C};
  Asdu decoded;
  ASSERT_EQ(DecodeAsdu(cp24.data(), cp24.size(), kIec104, &decoded), AsduError::kOk);
  // Bit 0 is the state that was sent and 0x80 the invalid flag added for minute 0x3C, which is 60.
  EXPECT_EQ(decoded.objects.at(0).quality, 0x81);
}

TEST(AsduTest, QualityAndValues) {
  // For measured values and single points one of the four upper bits is enough to make the quality
  // bad; in 0x11 the low bit is just the state. Integrated totals look at bit 7 alone, so 0x7F is
  // good while 0xA5 is bad.
  const struct {
    uint8_t type;
    uint8_t quality;
    bool good;
  } cases[] = {
      {M_ME_NC_1, 0x00, true},  {M_ME_NC_1, 0x01, true},  // OV is not looked at
      {M_ME_NC_1, 0x10, false}, {M_ME_NC_1, 0x20, false}, {M_ME_NC_1, 0x40, false},
      {M_ME_NC_1, 0x80, false}, {M_SP_NA_1, 0x01, true},  {M_SP_NA_1, 0x11, false},
      // Integrated totals: sequence number, CY and CA are no quality.
      {M_IT_NA_1, 0x7F, true},  {M_IT_TB_1, 0x3F, true},  {M_IT_NA_1, 0x80, false},
      {M_IT_TB_1, 0xA5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsGoodQuality(Object(c.type, 1, c.quality)), c.good)
        << int(c.type) << " " << int(c.quality);
  }
  // The kind decides how the same 32 bits are read: 0xFFFFFFFF is -1 as a signed integer and
  // 4294967295 as an unsigned one further down.
  EXPECT_EQ(ValueAsNumber(Object(M_ME_NB_1, 1, 0, 0xFFFFFFFFu)), -1.0);
  EXPECT_EQ(ValueAsNumber(Object(M_ME_TF_1, 1, 0, Bits(-2.25f))), -2.25);
  EXPECT_EQ(ValueAsNumber(Object(M_SP_NA_1, 1, 0x80)), 0.0);
  // The helper sets the kind that belongs to the type, so it is overwritten here to reach the
  // unsigned reading.
  InfoObject unsigned_value = Object(M_IT_NA_1, 1, 0, 0xFFFFFFFFu);
  unsigned_value.kind = kUnsignedInteger;
  EXPECT_EQ(ValueAsNumber(unsigned_value), 4294967295.0);
  // A kind with no reading of its own gives 0 and does not throw.
  unsigned_value.kind = 4;
  EXPECT_EQ(ValueAsNumber(unsigned_value), 0.0);
}

TEST(AsduTest, MaxObjectsFitsTheLargestAsdu) {
  // With kIec104 the header takes 6 octets and a tagged single point 3 + 0 + 1 + 7 = 11, so (249 -
  // 6) / 11 gives 22. A tagged float takes 15 and gives 16. With kSmall it is (249 - 4) / 10 = 24.
  // Types that are not monitored, or not known, give 0.
  EXPECT_EQ(MaxObjects(M_SP_TB_1, kIec104), 22);
  EXPECT_EQ(MaxObjects(M_ME_TF_1, kIec104), 16);
  EXPECT_EQ(MaxObjects(M_SP_TB_1, kSmall), 24);
  EXPECT_EQ(MaxObjects(C_SC_NA_1, kIec104), 0);
  EXPECT_EQ(MaxObjects(46, kIec104), 0);

  // For every monitoring type and every field-size combination, the most
  // objects MaxObjects allows make at most 249 octets, and one more would not.
  for (uint8_t ioa = 1; ioa <= 3; ++ioa) {
    for (uint8_t cot = 1; cot <= 2; ++cot) {
      for (uint8_t ca = 1; ca <= 2; ++ca) {
        const FieldSizes sizes = {ioa, cot, ca};
        for (int type = 0; type < 256; ++type) {
          const TypeLayout* layout = FindTypeLayout(static_cast<uint8_t>(type));
          if (layout == nullptr || !layout->monitoring) continue;
          const int n = MaxObjects(static_cast<uint8_t>(type), sizes);
          // Address, value, one quality octet and time tag. The 2 in the header below stands for
          // the type and count octets.
          const size_t object = ioa + layout->value_size + 1 + layout->time_size;
          const size_t header = 2 + cot + ca;
          EXPECT_LE(header + n * object, 249u) << type;
          // Without this lower bound a MaxObjects that returned too few would pass as well.
          EXPECT_GT(header + (n + 1) * object, 249u) << type;

          Asdu asdu;
          // The count is stored without the sequence bit, so it must stay below 128. The smallest
          // object here has 2 octets after a header of 4, which gives 122 at most; the addresses
          // then fit one octet too.
          asdu.header = {static_cast<uint8_t>(type), static_cast<uint8_t>(n), 5, 1};
          // The tag must be of the kind the type calls for, since the encoder refuses a mismatch.
          TimeTag time = layout->time_size == 7 ? Cp56Sample() : Cp24(1, 2);
          if (layout->time_size == 0) time = {};
          for (int i = 0; i < n; ++i)
            asdu.objects.push_back(Object(static_cast<uint8_t>(type), 1 + i, 0, 0, time));
          EXPECT_LE(Encode(asdu, sizes).size(), 249u) << type;
        }
      }
    }
  }
}

// A bad ASDU throws std::invalid_argument, while a buffer that is too small throws
// std::runtime_error. Each case should hold a single fault, or it could pass for the wrong reason.
TEST(AsduTest, EncodeRefusesWhatItCannotWrite) {
  Asdu asdu{{M_SP_NA_1, 0x02, 5, 1}, {Object(M_SP_NA_1, 1, 1)}};
  EXPECT_THROW(Encode(asdu, kIec104), std::invalid_argument);  // count 2, one object

  // The count is put right first, so that the address is the one thing left to refuse.
  asdu.header.vsq = 0x01;
  asdu.objects[0].ioa = 0x10000;
  EXPECT_THROW(Encode(asdu, kSmall), std::invalid_argument);  // IOA wider than 2 octets
  asdu.header.common_address = 0x100;
  asdu.objects[0].ioa = 1;
  EXPECT_THROW(Encode(asdu, kSmall), std::invalid_argument);  // CA wider than 1 octet

  // 0x82 announces a sequence, where just the first address is written. Addresses 1 and 3 would
  // read back as 1 and 2, so the encoder refuses them.
  Asdu sequence{{M_SP_NA_1, 0x82, 5, 1}, {Object(M_SP_NA_1, 1, 1), Object(M_SP_NA_1, 3, 1)}};
  EXPECT_THROW(Encode(sequence, kIec104), std::invalid_argument);

  Asdu tagged{{M_SP_TB_1, 0x01, 5, 1}, {Object(M_SP_TB_1, 1, 1, 0, Cp24(1, 2))}};
  EXPECT_THROW(Encode(tagged, kIec104), std::invalid_argument);  // CP24 where CP56 belongs

  Asdu unknown{{46, 0x01, 6, 1}, {Object(M_SP_NA_1, 1, 1)}};
  EXPECT_THROW(Encode(unknown, kIec104), std::invalid_argument);

  // The ASDU is valid but needs 6 + 3 + 4 + 1 = 14 octets, more than the 8 given.
  uint8_t small[8];
  base::ByteWriter writer = base::ByteWriter::ForWriting(small, sizeof small);
  Asdu fine{{M_ME_NC_1, 0x01, 5, 1}, {Object(M_ME_NC_1, 1, 0, Bits(1.0f))}};
  EXPECT_THROW(EncodeAsdu(fine, kIec104, &writer), std::runtime_error);
}

TEST(AsduTest, TimeTagsRoundTripThroughFileTimes) {
  // What the system stamps reads back as the same moment.
  const base::FileTime moment = 130'014'683'999'990'000ull;  // 2012-12-31 22:59:59.999 UTC
  Asdu asdu{{M_ME_TF_1, 0x01, 5, 1},
            {Object(M_ME_TF_1, 1, 0, Bits(1.0f), FileTimeToTimeTag(moment))}};
  const Octets octets = Encode(asdu, kIec104);
  Asdu decoded;
  ASSERT_EQ(DecodeAsdu(octets.data(), octets.size(), kIec104, &decoded), AsduError::kOk);
  EXPECT_EQ(TimeTagToFileTime(decoded.objects.at(0).time, 0), moment);
}

}  // namespace
}  // namespace devices::iec
