#include "common/base/ipc/session_packets.h"

#include <stdexcept>

#include "common/base/byte_order.h"

namespace base {
namespace {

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

uint32_t FinishPacket(ByteWriter& writer, uint8_t* buffer) {
  StoreLE16(buffer, static_cast<uint16_t>(writer.size() - 2));
  return writer.size();
}

}  // namespace

SessionPacketStatus DecodeSessionPacket(const uint8_t* body, uint32_t size,
                                        SessionPacket* packet) {
  if (size == 0) return SessionPacketStatus::kMalformed;
  ByteReader reader = ByteReader::ForReading(body, size);
  try {
    packet->kind = reader.ReadUInt8();
    switch (packet->kind) {
      case kCreateRequest:
        packet->user_name = reader.ReadString();
        packet->password = reader.ReadString();
        packet->force = reader.ReadUInt8() != 0;
        break;
      case kRestoreRequest:
        reader.ReadGuid(&packet->session_id);
        break;
      case kCloseRequest:
        break;
      case kDataLast:
      case kDataMore:
        packet->sequence = reader.ReadUInt16();
        packet->ack = reader.ReadUInt16();
        packet->fragment = body + reader.position();
        packet->fragment_size = size - reader.position();
        if (packet->fragment_size > kMaxFragmentSize) return SessionPacketStatus::kMalformed;
        break;
      case kAcknowledgement:
        packet->ack = reader.ReadUInt16();
        break;
      case kCreateResponse:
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
    return SessionPacketStatus::kMalformed;
  }
  return SessionPacketStatus::kOk;
}

uint32_t EncodeCreateRequest(uint8_t* buffer, uint32_t capacity, std::string_view user_name,
                             std::string_view password, bool force) {
  ByteWriter writer = StartPacket(buffer, capacity, kCreateRequest);
  writer.WriteString(user_name);
  writer.WriteString(password);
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

uint32_t EncodeDataPacket(uint8_t* buffer, uint32_t capacity, bool more, uint16_t sequence,
                          uint16_t ack, const uint8_t* fragment, uint32_t fragment_size) {
  if (fragment_size > kMaxFragmentSize) throw std::runtime_error("Write error");
  ByteWriter writer = StartPacket(buffer, capacity, more ? kDataMore : kDataLast);
  writer.WriteUInt16(sequence);
  writer.WriteUInt16(ack);
  writer.Write(fragment, fragment_size);
  return FinishPacket(writer, buffer);
}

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
