// The ASDU codec of IEC 60870-5-101/104: the header (type identification,
// variable structure qualifier, cause of transmission, common address) and
// the information objects of every type the system speaks, with the address
// fields in the sizes the link is configured with. Fields are least
// significant octet first.
//
// Decoding is bounded by the octets given: the whole length an ASDU must
// have is worked out from its header before a single object is read, so a
// truncated ASDU, or one whose object count promises more (or fewer) than it
// carries, is refused as a whole and nothing of it is handed on.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/base/net/byte_cursor.h"
#include "server/devices/iec/iec_types.h"

namespace devices::iec {

// The octet layout of one information element of a type (after its IOA).
struct TypeLayout {
  uint8_t kind;        // ValueKind; 4 for types that carry no value
  uint8_t value_size;  // octets of the value before the quality octet
  bool quality;        // a quality (or qualifier) octet follows the value
  uint8_t time_size;   // 0, 3 or 7
  bool monitoring;     // a type of the monitoring table
};

inline constexpr uint8_t kNoValue = 4;

// The layout of a type the system codes; null for any other type.
const TypeLayout* FindTypeLayout(uint8_t type);

// One decoded ASDU. For monitoring types `objects` holds the objects in
// order (a sequence already expanded to consecutive IOAs); for the command
// and system types it holds the one object they carry.
struct Asdu {
  AsduHeader header;
  std::vector<InfoObject> objects;
};

enum class AsduError : uint8_t {
  kOk = 0,
  kUnknownType,     // header read; the type is not one the system codes
  kBadFieldSizes,   // the configured sizes are out of range
  kTruncated,       // fewer octets than the header and objects need
  kExcessOctets,    // more octets than the object count accounts for
  kBadObjectCount,  // no objects, or more than one of a command type
};

const char* AsduErrorText(AsduError error);

// Octets of the header: type, VSQ, cause and common address.
size_t AsduHeaderSize(const FieldSizes& sizes);

// Decodes `size` octets. On kOk the header and objects are filled; on any
// other error the header when the octets hold one (AsduHeaderSize to 255
// octets, the sizes valid), else it is left cleared; objects never. Time tags
// whose fields are out of range mark their object invalid (IV in the
// quality octet), so that the value is stored with the reception time.
AsduError DecodeAsdu(const uint8_t* data, size_t size, const FieldSizes& sizes, Asdu* asdu);

// Writes the ASDU: the header as given (the cause octet followed by zero
// octets up to the cause size), then its objects; with SQ set the first
// IOA only, and the objects must be consecutive. Throws
// std::invalid_argument for an unknown type, bad field sizes, a count that
// does not match the objects, an address that does not fit its field, or a
// time tag of another kind than the type carries;
// the writer throws "Write error" when its capacity is short.
void EncodeAsdu(const Asdu& asdu, const FieldSizes& sizes, base::ByteWriter* writer);
// The same for a header and objects kept elsewhere (a writer of many ASDUs
// copies no objects into an Asdu of their own).
void EncodeAsdu(const AsduHeader& header, std::span<const InfoObject> objects,
                const FieldSizes& sizes, base::ByteWriter* writer);

// Objects of a monitoring type that fit one ASDU of at most 249 octets
// (type and VSQ octets counted, each object with its own IOA); 0 for other
// types.
int MaxObjects(uint8_t type, const FieldSizes& sizes);

// The object's value as a number: a single point 1.0 or 0.0, integers as
// their kind, the float; 0.0 for any other kind.
double ValueAsNumber(const InfoObject& object);

// Good when none of IV, NT, SB, BL is set; integrated totals (types 15 and
// 37) carry a sequence number and carry/adjust flags in those bits, so only
// their IV counts.
bool IsGoodQuality(const InfoObject& object);

}  // namespace devices::iec
