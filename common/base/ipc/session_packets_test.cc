/*
 * Pins the session packets to exact wire bytes and checks that the decoder reads them back. The
 * first test covers each packet kind, the second the login texts with their conversion and
 * 255-byte limit, and the third the bodies the decoder must refuse. Expected packets are written
 * as hex text, so a changed field order, width or byte order shows up as a readable difference.
 * Most cases sit in tables whose label is put in the trace, so a failure names its case.
 */
#include "common/base/ipc/session_packets.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes a plain function pointer, so the lambdas passed in cannot capture and must build their
// arguments inside. EncodeCloseRequest already has this signature and is passed as it is.
Bytes EncodedPacket(uint32_t (*encode)(uint8_t*, uint32_t)) {
  uint8_t buffer[kControlPacketBufferSize];
  uint32_t size = encode(buffer, sizeof buffer);
  return Bytes(buffer, buffer + size);
}

// The values are chosen so that the 16 stored bytes count up from 01 to 10 in hex on a
// little-endian machine; a swapped or misplaced part of the id breaks the run in the dump.
Guid SampleId() {
  Guid id;
  id.data1 = 0x04030201;
  id.data2 = 0x0605;
  id.data3 = 0x0807;
  for (int i = 0; i < 8; ++i) id.data4[i] = static_cast<uint8_t>(9 + i);
  return id;
}

TEST(SessionPacketsTest, EveryKindHasItsWireBytesAndReadsBack) {
  const uint8_t fragment[] = {0xAA, 0xBB};
  struct Case {
    const char* what;
    Bytes packet;
    const char* hex;
  };
  // The first two bytes of each dump are the length without themselves: 08 00 for the create
  // request covers kind, 1+2 name bytes, 1+2 password bytes and the force byte.
  const Case kCases[] = {
      {"create request",
       EncodedPacket([](uint8_t* b, uint32_t n) { return EncodeCreateRequest(b, n, "op", "pw", true); }),
       "08 00 01 02 6F 70 02 70 77 01"},
      {"restore request",
       EncodedPacket([](uint8_t* b, uint32_t n) { return EncodeRestoreRequest(b, n, SampleId()); }),
       "11 00 02 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
      {"close request", EncodedPacket(EncodeCloseRequest), "01 00 03"},
      {"acknowledgement",
       EncodedPacket([](uint8_t* b, uint32_t n) { return EncodeAcknowledgement(b, n, 0x1234); }),
       "03 00 05 34 12"},
      {"create response",
       EncodedPacket([](uint8_t* b, uint32_t n) {
         // The length 1D is 29: kind 1, result 4, id 16, user id 4 and rights 4.
         return EncodeCreateResponse(b, n, net::OK, SampleId(), 7, 3);
       }),
       "1D 00 81 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 07 00 00 00 03 00 "
       "00 00"},
      {"refused create response: zeros after the result",
       EncodedPacket([](uint8_t* b, uint32_t n) {
         // A real id, 7 and 3 are passed on purpose, to show that the encoder replaces them with
         // zeros when the result is an error.
         return EncodeCreateResponse(b, n, net::ERR_NETWORK_ACCESS_DENIED, SampleId(), 7, 3);
       }),
       "1D 00 81 76 FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00"},
      {"restore response",
       EncodedPacket([](uint8_t* b, uint32_t n) {
         // 9C FF FF FF is -100 in little-endian; the 7 and 3 must again go out as zeros.
         return EncodeRestoreResponse(b, n, net::ERR_CONNECTION_CLOSED, 7, 3);
       }),
       "0D 00 82 9C FF FF FF 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HexDump(c.packet.data(), static_cast<uint32_t>(c.packet.size())), c.hex);
    SessionPacket packet;
    // The decoder expects the body alone, so the 2 length bytes are skipped in both pointer and
    // size.
    ASSERT_EQ(DecodeSessionPacket(c.packet.data() + 2, static_cast<uint32_t>(c.packet.size() - 2),
                                  &packet),
              SessionPacketStatus::kOk);
    // Byte 2 is the kind, right after the length. This loop compares no other field; selected
    // values are checked further down.
    EXPECT_EQ(packet.kind, c.packet[2]);
  }

  uint8_t buffer[kDataPacketBufferSize];
  // The highest sequence number shows that both of its bytes travel, and `true` selects kind 07.
  // The length is 5 header bytes plus 2 of fragment.
  uint32_t size = EncodeDataPacket(buffer, sizeof buffer, true, 0xFFFF, 2, fragment, 2);
  EXPECT_EQ(HexDump(buffer, size), "07 00 07 FF FF 02 00 AA BB");
  SessionPacket data;
  ASSERT_EQ(DecodeSessionPacket(buffer + 2, size - 2, &data), SessionPacketStatus::kOk);
  EXPECT_EQ(data.sequence, 0xFFFF);
  EXPECT_EQ(data.ack, 2);
  EXPECT_EQ(HexDump(data.fragment, data.fragment_size), "AA BB");

  uint8_t response[kControlPacketBufferSize];
  // A negative user id checks that the sign survives the trip through unsigned reads.
  size = EncodeCreateResponse(response, sizeof response, net::OK, SampleId(), -5, 1);
  SessionPacket created;
  ASSERT_EQ(DecodeSessionPacket(response + 2, size - 2, &created), SessionPacketStatus::kOk);
  EXPECT_EQ(created.session_id, SampleId());
  EXPECT_EQ(created.user_id, -5);
  EXPECT_EQ(created.rights, 1);
}

// Login texts are UTF-8 in the program and Windows-1251 on the wire, up to
// 255 bytes of it each.
TEST(SessionPacketsTest, LoginTextsTravelInWindows1251UpTo255BytesEach) {
  struct Case {
    const char* what;
    std::string user;
    std::string password;
    const char* error;  // what encoding throws; null when it fits
  };
  // The limit is tried from both sides, 255 and 256, with letters of one and of two UTF-8 bytes,
  // so a check that counted UTF-8 bytes would fail the Cyrillic case.
  const Case kCases[] = {
      {"default user", "Клиент 1", "Ёж", nullptr},
      {"255 Cyrillic letters each", WideToNarrow(std::u16string(255, u'ж')),
       WideToNarrow(std::u16string(255, u'Ё')), nullptr},
      {"255 Latin letters each", std::string(255, 'u'), std::string(255, 'p'), nullptr},
      {"empty", "", "", nullptr},
      {"256 Cyrillic letters", WideToNarrow(std::u16string(256, u'ж')), "", "Too long string"},
      {"256-letter password", "u", std::string(256, 'p'), "Too long string"},
      {"no Windows-1251 form", "中", "", "Text without a Windows-1251 form"},
      {"password without one", "u", "\xF0\x9F\x98\x80", "Text without a Windows-1251 form"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // FitsLoginText must agree with the encoder, as a caller may use it to foresee whether
    // encoding will throw.
    EXPECT_EQ(FitsLoginText(c.user) && FitsLoginText(c.password), c.error == nullptr);
    uint8_t buffer[kControlPacketBufferSize];
    uint32_t size = 0;
    try {
      size = EncodeCreateRequest(buffer, sizeof buffer, c.user, c.password, false);
      // Reached when encoding succeeded, so a case that names an error fails here.
      EXPECT_EQ(c.error, nullptr);
    } catch (const std::runtime_error& e) {
      // An exception in a case that should fit ends the test and prints its message.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
      continue;
    }
    const std::string user_bytes = *Utf8ToCp1251(c.user);
    const std::string password_bytes = *Utf8ToCp1251(c.password);
    // The fixed 6 bytes are the length (2), the kind, one length byte per text and the force byte.
    // With two texts of 255 bytes the packet takes 516, exactly kControlPacketBufferSize.
    ASSERT_EQ(size, 2 + 4 + user_bytes.size() + password_bytes.size());
    // The name's length byte follows the packet length and the kind; its text starts at byte 4.
    EXPECT_EQ(buffer[3], user_bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 4), user_bytes.size()),
              user_bytes);
    SessionPacket packet;
    ASSERT_EQ(DecodeSessionPacket(buffer + 2, size - 2, &packet), SessionPacketStatus::kOk);
    // The decoder must give back the original UTF-8, not the wire bytes.
    EXPECT_EQ(packet.user_name, c.user);
    EXPECT_EQ(packet.password, c.password);
    EXPECT_FALSE(packet.force);
  }
  // The default user's name as a peer sends it.
  uint8_t buffer[kControlPacketBufferSize];
  // Eight characters become eight bytes, so the length is 0C: kind, 1+8 for the name, 1 for the
  // empty password and 1 for force.
  const uint32_t size = EncodeCreateRequest(buffer, sizeof buffer, "Клиент 1", "", true);
  EXPECT_EQ(HexDump(buffer, size), "0C 00 01 08 CA EB E8 E5 ED F2 20 31 00 01");
}

TEST(SessionPacketsTest, BadPacketsAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* what;
    Bytes body;
    SessionPacketStatus status;
  };
  // The cut bodies made with a repeated byte use the kind as filler, and each is one byte short:
  // 16 of 17 for a restore request, 28 of 29 for a create response, 12 of 13 for a restore
  // response. Kinds 6 and 9 are not defined, and must be told apart from malformed packets.
  const Case kCases[] = {
      {"empty", {}, SessionPacketStatus::kMalformed},
      {"create request cut inside the password", {0x01, 0x02, 'o', 'p', 0x05, 'p', 'w'},
       SessionPacketStatus::kMalformed},
      {"create request without force", {0x01, 0x00, 0x00}, SessionPacketStatus::kMalformed},
      // 0x98 is the one byte that is no Windows-1251 character.
      {"create request with 0x98 in the name", {0x01, 0x01, 0x98, 0x00, 0x00},
       SessionPacketStatus::kMalformed},
      {"create request with 0x98 in the password", {0x01, 0x00, 0x02, 'p', 0x98, 0x00},
       SessionPacketStatus::kMalformed},
      {"restore request of 15 bytes", Bytes(16, 0x02), SessionPacketStatus::kMalformed},
      {"data without acknowledgement", {0x04, 0x01, 0x00, 0x02}, SessionPacketStatus::kMalformed},
      {"acknowledgement of one byte", {0x05, 0x01}, SessionPacketStatus::kMalformed},
      {"create response cut short", Bytes(28, 0x81), SessionPacketStatus::kMalformed},
      {"restore response cut short", Bytes(12, 0x82), SessionPacketStatus::kMalformed},
      {"kind 9", {0x09, 0x00}, SessionPacketStatus::kUnknownKind},
      {"kind 6", {0x06}, SessionPacketStatus::kUnknownKind},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SessionPacket packet;
    EXPECT_EQ(DecodeSessionPacket(c.body.data(), static_cast<uint32_t>(c.body.size()), &packet),
              c.status);
  }
  // A fragment of more than 960 bytes is no packet of this protocol.
  Bytes oversized(5 + kMaxFragmentSize + 1, 0);
  // The body is 966 bytes: 5 for kind, sequence and acknowledgement, then 961 of fragment, one
  // over the limit.
  oversized[0] = kDataLast;
  SessionPacket packet;
  EXPECT_EQ(DecodeSessionPacket(oversized.data(), static_cast<uint32_t>(oversized.size()), &packet),
            SessionPacketStatus::kMalformed);
  // Dropping one byte leaves a fragment of exactly 960, which must pass; the pair of checks fixes
  // the limit to the byte.
  oversized.pop_back();
  EXPECT_EQ(DecodeSessionPacket(oversized.data(), static_cast<uint32_t>(oversized.size()), &packet),
            SessionPacketStatus::kOk);
  EXPECT_EQ(packet.fragment_size, kMaxFragmentSize);
}

}  // namespace
}  // namespace base
