/*
 * Turns session packets into bytes and received bytes back into fields. The control encoders run a
 * writer from StartPacket to FinishPacket, which fills in the length once the fields are written,
 * while data packets get a fixed header laid out by hand. DecodeSessionPacket takes the body
 * without its length and reads the fields in the order the encoders write them, so the two must
 * change together. Login texts pass through helpers that convert them and wipe the intermediate
 * copies.
 */
#include "common/base/ipc/session_packets.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "common/base/byte_order.h"
#include "common/base/code_page.h"
#include "common/base/secure_wipe.h"

namespace base {
namespace {

// Goes through the unsigned type, which keeps the bit pattern of a negative value: -5 is written
// as FB FF FF FF.
void WriteInt32(ByteWriter& writer, int32_t value) {
  uint8_t bytes[4];
  StoreLE32(bytes, static_cast<uint32_t>(value));
  writer.Write(bytes, sizeof bytes);
}

// A writer whose first two bytes are left for the length.
ByteWriter StartPacket(uint8_t* buffer, uint32_t capacity, uint8_t kind) {
  ByteWriter writer = ByteWriter::ForWriting(buffer, capacity);
  writer.WriteUInt16(0);
  writer.WriteUInt8(kind);
  return writer;
}

// Must come after the last field, since later bytes would not be counted. The length leaves out
// its own two bytes: a close request of 3 bytes in all carries 1.
uint32_t FinishPacket(ByteWriter& writer, uint8_t* buffer) {
  StoreLE16(buffer, static_cast<uint16_t>(writer.size() - 2));
  return writer.size();
}

// A login text in Windows-1251; the converted copy is wiped whatever
// happens, since it may be a password.
void WriteLoginText(ByteWriter& writer, std::string_view utf8) {
  std::optional<std::string> bytes = Utf8ToCp1251(utf8);
  if (!bytes) throw std::runtime_error("Text without a Windows-1251 form");
  try {
    writer.WriteString(*bytes);
  } catch (...) {
    // WriteString throws for a text over 255 bytes or a full buffer, so the copy is wiped here
    // before the exception goes on.
    SecureWipe(&*bytes);
    throw;
  }
  SecureWipe(&*bytes);
}

// A login text read from the wire, in UTF-8; nothing when its bytes are no
// Windows-1251 text. The raw copy is wiped.
std::optional<std::string> ReadLoginText(ByteReader& reader) {
  std::string bytes = reader.ReadString();
  // The conversion has to come before the wipe, which destroys its source.
  std::optional<std::string> text = Cp1251ToUtf8Strict(bytes);
  SecureWipe(&bytes);
  return text;
}

}  // namespace

// Measures the converted text, not the UTF-8 input: 255 Cyrillic letters take 510 bytes in UTF-8
// but 255 in Windows-1251, and fit.
bool FitsLoginText(std::string_view text) {
  std::optional<std::string> bytes = Utf8ToCp1251(text);
  if (!bytes) return false;
  const bool fits = bytes->size() <= kMaxLoginTextSize;
  SecureWipe(&*bytes);
  return fits;
}

// Fields are stored as they are read, so after a status other than kOk the packet may be partly
// filled and its fields are not to be used.
SessionPacketStatus DecodeSessionPacket(const uint8_t* body, uint32_t size,
                                        SessionPacket* packet) {
  // Answered before a reader is made, so a null body of size 0 is never touched.
  if (size == 0) return SessionPacketStatus::kMalformed;
  ByteReader reader = ByteReader::ForReading(body, size);
  try {
    packet->kind = reader.ReadUInt8();
    switch (packet->kind) {
      case kCreateRequest: {
        std::optional<std::string> user_name = ReadLoginText(reader);
        std::optional<std::string> password = ReadLoginText(reader);
        // Both texts are read before either is judged, so a good password beside a bad name still
        // reaches the wipe below.
        const bool decoded = user_name && password;
        if (decoded) {
          packet->user_name = *user_name;
          packet->password = *password;
        }
        // The packet holds its own copy by now; this one is wiped whether or not the name decoded.
        if (password) SecureWipe(&*password);
        if (!decoded) return SessionPacketStatus::kMalformed;
        packet->force = reader.ReadUInt8() != 0;
        break;
      }
      case kRestoreRequest:
        reader.ReadGuid(&packet->session_id);
        break;
      case kCloseRequest:
        break;
      case kDataLast:
      case kDataMore:
        packet->sequence = reader.ReadUInt16();
        packet->ack = reader.ReadUInt16();
        // Kind, sequence and acknowledgement take 5 bytes and the rest is the fragment: a body of
        // 7 bytes carries 2. A shorter body has already thrown, so the subtraction below cannot
        // wrap, and a fragment of 0 bytes is valid.
        packet->fragment = body + reader.position();
        packet->fragment_size = size - reader.position();
        if (packet->fragment_size > kMaxFragmentSize) return SessionPacketStatus::kMalformed;
        break;
      case kAcknowledgement:
        packet->ack = reader.ReadUInt16();
        break;
      case kCreateResponse:
        // The cast brings back the sign: 76 FF FF FF on the wire is 0xFFFFFF76, or -138.
        packet->result = static_cast<NetError>(reader.ReadUInt32());
        reader.ReadGuid(&packet->session_id);
        packet->user_id = static_cast<int32_t>(reader.ReadUInt32());
        packet->rights = static_cast<int32_t>(reader.ReadUInt32());
        break;
      case kRestoreResponse:
        packet->result = static_cast<NetError>(reader.ReadUInt32());
        packet->user_id = static_cast<int32_t>(reader.ReadUInt32());
        packet->rights = static_cast<int32_t>(reader.ReadUInt32());
        break;
      default:
        return SessionPacketStatus::kUnknownKind;
    }
  } catch (const std::runtime_error&) {
    // The reader throws when a field runs past the end of the body; a short packet thus becomes a
    // status instead of an exception for the caller.
    return SessionPacketStatus::kMalformed;
  }
  return SessionPacketStatus::kOk;
}

uint32_t EncodeCreateRequest(uint8_t* buffer, uint32_t capacity, std::string_view user_name,
                             std::string_view password, bool force) {
  ByteWriter writer = StartPacket(buffer, capacity, kCreateRequest);
  WriteLoginText(writer, user_name);
  WriteLoginText(writer, password);
  writer.WriteUInt8(force ? 1 : 0);
  return FinishPacket(writer, buffer);
}

uint32_t EncodeRestoreRequest(uint8_t* buffer, uint32_t capacity, const Guid& session_id) {
  ByteWriter writer = StartPacket(buffer, capacity, kRestoreRequest);
  writer.WriteGuid(&session_id);
  return FinishPacket(writer, buffer);
}

uint32_t EncodeCloseRequest(uint8_t* buffer, uint32_t capacity) {
  ByteWriter writer = StartPacket(buffer, capacity, kCloseRequest);
  return FinishPacket(writer, buffer);
}

uint32_t EncodeAcknowledgement(uint8_t* buffer, uint32_t capacity, uint16_t ack) {
  ByteWriter writer = StartPacket(buffer, capacity, kAcknowledgement);
  writer.WriteUInt16(ack);
  return FinishPacket(writer, buffer);
}

// Both limits are checked before the buffer is touched. The fragment's own limit comes first,
// which keeps the sum with the overhead at 967 or less and free of overflow.
uint32_t EncodeDataPacket(uint8_t* buffer, uint32_t capacity, bool more, uint16_t sequence,
                          uint16_t ack, const uint8_t* fragment, uint32_t fragment_size) {
  if (fragment_size > kMaxFragmentSize || capacity < kDataPacketOverhead + fragment_size)
    throw std::runtime_error("Write error");
  uint8_t header[kDataPacketOverhead];
  EncodeDataHeader(header, more, sequence, ack, fragment_size);
  memcpy(buffer, header, sizeof header);
  // An empty fragment may come with a null pointer, which memcpy must not be given even for 0
  // bytes.
  if (fragment_size != 0) memcpy(buffer + sizeof header, fragment, fragment_size);
  return kDataPacketOverhead + fragment_size;
}

void EncodeDataHeader(uint8_t (&header)[kDataPacketOverhead], bool more, uint16_t sequence,
                      uint16_t ack, uint32_t fragment_size) {
  if (fragment_size > kMaxFragmentSize) throw std::runtime_error("Write error");
  // Counts the 5 header bytes after the length plus the fragment: 2 fragment bytes give 7, the
  // full 960 give 965.
  StoreLE16(header, static_cast<uint16_t>(kDataPacketOverhead - 2 + fragment_size));
  header[2] = more ? kDataMore : kDataLast;
  StoreLE16(header + 3, sequence);
  StoreLE16(header + kDataPacketAckOffset, ack);
}

// A refusal keeps the full 31-byte layout with zeros in place of the id, user id and rights, so
// the decoder reads the same fields whatever the result.
uint32_t EncodeCreateResponse(uint8_t* buffer, uint32_t capacity, NetError result,
                              const Guid& session_id, int32_t user_id, int32_t rights) {
  const bool ok = result == net::OK;
  ByteWriter writer = StartPacket(buffer, capacity, kCreateResponse);
  WriteInt32(writer, result);
  Guid none;
  writer.WriteGuid(ok ? &session_id : &none);
  WriteInt32(writer, ok ? user_id : 0);
  WriteInt32(writer, ok ? rights : 0);
  return FinishPacket(writer, buffer);
}

// Follows the same rule as the create response but carries no session id, which makes 15 bytes in
// all.
uint32_t EncodeRestoreResponse(uint8_t* buffer, uint32_t capacity, NetError result,
                               int32_t user_id, int32_t rights) {
  const bool ok = result == net::OK;
  ByteWriter writer = StartPacket(buffer, capacity, kRestoreResponse);
  WriteInt32(writer, result);
  WriteInt32(writer, ok ? user_id : 0);
  WriteInt32(writer, ok ? rights : 0);
  return FinishPacket(writer, buffer);
}

}  // namespace base
