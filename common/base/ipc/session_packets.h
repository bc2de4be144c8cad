// The packets of the session protocol: their kinds, fields and sizes, one
// encoder per kind and the decoder of a received packet. A packet is
// [uint16 length L][L bytes: kind byte, then the fields of that kind], all
// integers little-endian, texts as a 1-byte length and the bytes (in
// Windows-1251 on the wire, in UTF-8 in SessionPacket and in the encoders'
// arguments), a session id as the 16 stored bytes of a Guid:
//
//   0x01 create request     text user name, text password, uint8 force
//   0x02 restore request    Guid session id
//   0x03 close request      -
//   0x04 data, last         uint16 sequence, uint16 acknowledgement, 0-960 bytes
//   0x05 acknowledgement    uint16 acknowledgement
//   0x07 data, more follow  as 0x04
//   0x81 create response    int32 result, Guid session id, int32 user id, int32 rights
//   0x82 restore response   int32 result, int32 user id, int32 rights
//
// The encoders write a whole packet, length included, into the caller's
// buffer and return its size; they throw std::runtime_error ("Write error",
// "Too long string", "Text without a Windows-1251 form") when it does not
// fit, and write nothing then that the caller could send. The decoder never
// reads outside the bytes it is given; a create request whose texts are no
// Windows-1251 text (the byte 0x98) is malformed.
//
// Thread contract: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/net/byte_cursor.h"
#include "common/base/net/net_error.h"

namespace base {

enum SessionPacketKind : uint8_t {
  kCreateRequest = 0x01,
  kRestoreRequest = 0x02,
  kCloseRequest = 0x03,
  kDataLast = 0x04,
  kAcknowledgement = 0x05,
  kDataMore = 0x07,
  kCreateResponse = 0x81,
  kRestoreResponse = 0x82,
};

// The largest piece of a message one data packet carries.
inline constexpr uint32_t kMaxFragmentSize = 960;
// The bytes of a data packet in front of its fragment: length, kind,
// sequence, acknowledgement.
inline constexpr uint32_t kDataPacketOverhead = 7;
// Where a data packet's acknowledgement lies in it (uint16), for a writer
// that makes the packet ahead and sets the acknowledgement as it goes out.
inline constexpr uint32_t kDataPacketAckOffset = 5;
// Room for the largest data packet (967 bytes).
inline constexpr uint32_t kDataPacketBufferSize = 1024;
// Room for every other packet, a create request with a user name and a
// password of 255 bytes each included.
inline constexpr uint32_t kControlPacketBufferSize = 2 + 1 + 256 + 256 + 1;
// The longest text the create request carries, in Windows-1251 bytes.
inline constexpr size_t kMaxLoginTextSize = 255;

// Whether a UTF-8 text can travel in a create request: it has a
// Windows-1251 form of at most kMaxLoginTextSize bytes.
bool FitsLoginText(std::string_view text);

// One decoded packet; only the fields of its kind are set. The fragment
// points into the bytes that were decoded.
struct SessionPacket {
  uint8_t kind = 0;
  // kCreateRequest
  std::string user_name;
  std::string password;
  bool force = false;
  // kRestoreRequest, kCreateResponse
  Guid session_id;
  // kDataLast, kDataMore, kAcknowledgement (ack only)
  uint16_t sequence = 0;
  uint16_t ack = 0;
  const uint8_t* fragment = nullptr;
  uint32_t fragment_size = 0;
  // kCreateResponse, kRestoreResponse
  NetError result = 0;
  int32_t user_id = 0;
  int32_t rights = 0;
};

enum class SessionPacketStatus {
  kOk,
  kMalformed,    // empty, too short for its kind, a data fragment over 960 bytes,
                 // or a login text that is no Windows-1251 text
  kUnknownKind,  // packet->kind tells which
};

// Decodes the body of a packet (the bytes after its 2-byte length).
SessionPacketStatus DecodeSessionPacket(const uint8_t* body, uint32_t size, SessionPacket* packet);

// Encoders; see the header comment.
uint32_t EncodeCreateRequest(uint8_t* buffer, uint32_t capacity, std::string_view user_name,
                             std::string_view password, bool force);
uint32_t EncodeRestoreRequest(uint8_t* buffer, uint32_t capacity, const Guid& session_id);
uint32_t EncodeCloseRequest(uint8_t* buffer, uint32_t capacity);
uint32_t EncodeAcknowledgement(uint8_t* buffer, uint32_t capacity, uint16_t ack);
uint32_t EncodeDataPacket(uint8_t* buffer, uint32_t capacity, bool more, uint16_t sequence,
                          uint16_t ack, const uint8_t* fragment, uint32_t fragment_size);
// The first kDataPacketOverhead bytes of that packet, for a writer that
// sends the fragment from where it lies; throws like EncodeDataPacket for a
// fragment over kMaxFragmentSize.
void EncodeDataHeader(uint8_t (&header)[kDataPacketOverhead], bool more, uint16_t sequence,
                      uint16_t ack, uint32_t fragment_size);
// When the result is not 0 the other fields go out as zeros.
uint32_t EncodeCreateResponse(uint8_t* buffer, uint32_t capacity, NetError result,
                              const Guid& session_id, int32_t user_id, int32_t rights);
uint32_t EncodeRestoreResponse(uint8_t* buffer, uint32_t capacity, NetError result,
                               int32_t user_id, int32_t rights);

}  // namespace base
