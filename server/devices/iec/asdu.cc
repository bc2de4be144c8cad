/*
 * Converts between ASDU octets and InfoObject records, with one table of element layouts steering
 * both directions. Decoding reads the header, looks up the layout, checks the total length against
 * the object count and only then reads objects. Encoding checks the header against the objects,
 * then hands the writer one piece for the header and one for each object. Decoding reports errors
 * by return value, encoding by exception, and a throw part-way leaves the pieces already written
 * with the writer.
 */
#include "server/devices/iec/asdu.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "server/devices/iec/iec_util.h"

namespace devices::iec {

namespace {

// Used by MaxObjects alone; DecodeAsdu has its own limit of 255 octets.
constexpr size_t kMaxAsduSize = 249;

struct TypeEntry {
  uint8_t type;
  TypeLayout layout;
};

// Single points have a value size of 0 because their state is bit 0 of the quality octet. In the
// rows that are not monitoring types, that octet is a qualifier.
constexpr TypeEntry kTypes[] = {
    {M_SP_NA_1, {kSinglePoint, 0, true, 0, true}},
    {M_SP_TA_1, {kSinglePoint, 0, true, 3, true}},
    {M_ME_NA_1, {kSignedInteger, 2, true, 0, true}},
    {M_ME_NB_1, {kSignedInteger, 2, true, 0, true}},
    {M_ME_TB_1, {kSignedInteger, 2, true, 3, true}},
    {M_ME_NC_1, {kFloat, 4, true, 0, true}},
    {M_IT_NA_1, {kSignedInteger, 4, true, 0, true}},
    {M_SP_TB_1, {kSinglePoint, 0, true, 7, true}},
    {M_ME_TD_1, {kSignedInteger, 2, true, 7, true}},
    {M_ME_TE_1, {kSignedInteger, 2, true, 7, true}},
    {M_ME_TF_1, {kFloat, 4, true, 7, true}},
    {M_IT_TB_1, {kSignedInteger, 4, true, 7, true}},
    {C_SC_NA_1, {kSinglePoint, 0, true, 0, false}},
    {M_EI_NA_1, {kNoValue, 0, true, 0, false}},
    {C_IC_NA_1, {kNoValue, 0, true, 0, false}},
    {C_CI_NA_1, {kNoValue, 0, true, 0, false}},
    {C_RD_NA_1, {kNoValue, 0, false, 0, false}},
    {C_CS_NA_1, {kNoValue, 0, false, 7, false}},
    {C_RP_NA_1, {kNoValue, 0, true, 0, false}},
    {P_ME_NC_1, {kFloat, 4, true, 0, false}},
};

// M_ME_TF_1, for example, takes 4 + 1 + 7 = 12 octets and M_SP_NA_1 just 1; the object address is
// not counted.
size_t ElementSize(const TypeLayout& layout) {
  return size_t(layout.value_size) + (layout.quality ? 1 : 0) + layout.time_size;
}

// Octets 34 12 give 0x1234, and zero octets give 0, which types without a value rely on. More than
// 4 octets would shift past the width of the result.
uint32_t ReadLittleEndian(base::ByteReader* reader, uint8_t octets) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < octets; ++i) value |= uint32_t(reader->ReadUInt8()) << (8 * i);
  return value;
}

// The writers below put an ASDU's octets into a small buffer first, so that
// each object goes to the ByteWriter in one piece rather than octet by octet.
// The most a piece holds: a header (2 + 2 + 2) or an object (IOA 3, value 4,
// quality 1, CP56Time2a 7).
constexpr size_t kMaxPiece = 16;

uint8_t* PutLittleEndian(uint8_t* out, uint32_t value, uint8_t octets) {
  // Four octets hold any value, and a shift by 32 would be undefined, so that size skips the test.
  // With 2 octets, 65536 leaves 1 after the shift and is refused rather than cut to 0.
  if (octets < 4 && (value >> (8 * octets)) != 0)
    throw std::invalid_argument("address does not fit its field");
  for (uint8_t i = 0; i < octets; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

// The kind is the tag's size in octets. A three-octet tag ends after the minute, so its hour and
// date keep their defaults.
TimeTag ReadTimeTag(base::ByteReader* reader, uint8_t size) {
  TimeTag tag;
  if (size == 0) return tag;
  tag.kind = size;
  tag.milliseconds = reader->ReadUInt16();
  const uint8_t minute = reader->ReadUInt8();
  tag.minute = minute & 0x3F;
  if (minute & 0x80) tag.flags |= kTimeTagInvalid;
  if (size == kTimeTagCp24) return tag;
  tag.hour = reader->ReadUInt8() & 0x1F;  // the summer-time bit is not used
  const uint8_t day = reader->ReadUInt8();
  tag.day = day & 0x1F;
  tag.day_of_week = day >> 5;
  tag.month = reader->ReadUInt8() & 0x0F;
  // The century turns at 70: 69 becomes 2069, 70 becomes 1970.
  const uint8_t year = reader->ReadUInt8() & 0x7F;
  // Two-digit years only; 100-127 name no year and fail the range check.
  tag.year = year > 99 ? 0 : (year < 70 ? 2000 : 1900) + year;
  return tag;
}

uint8_t* PutTimeTag(uint8_t* out, const TimeTag& tag, uint8_t size) {
  if (size == 0) return out;
  // The tag must have been made for this size, since a three-octet tag has no date to fill a
  // seven-octet field.
  if (tag.kind != size) throw std::invalid_argument("time tag does not match the type");
  *out++ = static_cast<uint8_t>(tag.milliseconds);
  *out++ = static_cast<uint8_t>(tag.milliseconds >> 8);
  uint8_t minute = tag.minute & 0x3F;
  if (size == kTimeTagCp24 && (tag.flags & kTimeTagInvalid)) minute |= 0x80;
  *out++ = minute;
  if (size == kTimeTagCp24) return out;
  *out++ = tag.hour & 0x1F;
  *out++ = static_cast<uint8_t>((tag.day & 0x1F) | (tag.day_of_week & 0x07) << 5);
  *out++ = tag.month & 0x0F;
  // The reverse of the reader's century rule: 2024 goes out as 24 and 1999 as 99. Years from 1970
  // to 2069 survive the round trip.
  const int year = tag.year >= 2000 ? tag.year - 2000 : tag.year - 1900;
  *out++ = static_cast<uint8_t>(year) & 0x7F;
  return out;
}

InfoObject ReadElement(base::ByteReader* reader, uint8_t type, const TypeLayout& layout,
                       uint32_t ioa) {
  InfoObject object;
  object.ioa = ioa;
  object.kind = layout.kind;
  object.type = type;
  object.value = ReadLittleEndian(reader, layout.value_size);
  // Widens the sign so that ValueAsNumber can treat two- and four-octet integers alike: 0xFFFE
  // becomes 0xFFFFFFFE, that is -2.
  if (layout.value_size == 2) object.value = uint32_t(int32_t(int16_t(object.value)));
  // Must come before the time check below, which adds the invalid bit to this octet. That check is
  // for monitoring types only, as it would alter the qualifier of a command.
  if (layout.quality) object.quality = reader->ReadUInt8();
  object.time = ReadTimeTag(reader, layout.time_size);
  // A value whose time cannot be believed is not believed either.
  if (layout.monitoring && !TimeTagFieldsValid(object.time)) object.quality |= kQualityInvalid;
  return object;
}

// Only the low octets of the value go out, which undoes the sign extension of ReadElement:
// 0xFFFFFFFE in two octets is FE FF.
uint8_t* PutElement(uint8_t* out, const TypeLayout& layout, const InfoObject& object) {
  for (uint8_t i = 0; i < layout.value_size; ++i)
    *out++ = static_cast<uint8_t>(object.value >> (8 * i));
  if (layout.quality) *out++ = object.quality;
  return PutTimeTag(out, object.time, layout.time_size);
}

// Writes the piece from `piece` up to `end`.
void WritePiece(base::ByteWriter* writer, const uint8_t* piece, const uint8_t* end) {
  writer->Write(piece, static_cast<uint32_t>(end - piece));
}

}  // namespace

size_t AsduHeaderSize(const FieldSizes& sizes) {
  return 2 + size_t(sizes.cot) + sizes.ca;
}

// The result points into the static table, so it stays valid and must not be freed.
const TypeLayout* FindTypeLayout(uint8_t type) {
  for (const TypeEntry& entry : kTypes) {
    if (entry.type == type) return &entry.layout;
  }
  return nullptr;
}

const char* AsduErrorText(AsduError error) {
  switch (error) {
    case AsduError::kOk: return "ok";
    case AsduError::kUnknownType: return "unknown type identification";
    case AsduError::kBadFieldSizes: return "bad field sizes";
    case AsduError::kTruncated: return "ASDU shorter than its objects";
    case AsduError::kExcessOctets: return "ASDU longer than its objects";
    case AsduError::kBadObjectCount: return "bad number of objects";
  }
  return "unknown error";
}

AsduError DecodeAsdu(const uint8_t* data, size_t size, const FieldSizes& sizes, Asdu* asdu) {
  // Cleared before any check, so that a reused Asdu never shows objects of an earlier call after
  // an error.
  asdu->header = {};
  asdu->objects.clear();
  if (!sizes.Valid()) return AsduError::kBadFieldSizes;
  const size_t header_size = AsduHeaderSize(sizes);
  if (size < header_size) return AsduError::kTruncated;
  // No frame of either link layer carries more (an FT1.2 length octet counts
  // to 255); refusing it here also keeps the reader's 32-bit count honest.
  if (size > 255) return AsduError::kExcessOctets;

  base::ByteReader reader = base::ByteReader::ForReading(data, static_cast<uint32_t>(size));
  AsduHeader header;
  header.type = reader.ReadUInt8();
  header.vsq = reader.ReadUInt8();
  header.cause = reader.ReadUInt8();
  // The size of the cause must be at least 1 here, as 0 - 1u would wrap to a huge count.
  reader.Read(nullptr, sizes.cot - 1u);  // the originator address is not used
  header.common_address = ReadLittleEndian(&reader, sizes.ca);

  // From here on the header is known, whatever is wrong with the rest.
  asdu->header = header;
  const TypeLayout* layout = FindTypeLayout(header.type);
  if (layout == nullptr) return AsduError::kUnknownType;
  const size_t count = header.count();
  if (count == 0 || (!layout->monitoring && count != 1)) return AsduError::kBadObjectCount;
  const size_t element = ElementSize(*layout);
  // With a 6-octet header, 3-octet addresses and ten M_ME_NC_1 objects of 5 octets, a sequence
  // needs 6 + 3 + 50 = 59 octets, and separately addressed objects need 6 + 10 * 8 = 86. An exact
  // match means the reads below use up the input and no more.
  const size_t needed = header_size + (header.sequence()
                                           ? sizes.ioa + count * element
                                           : count * (sizes.ioa + element));
  if (size < needed) return AsduError::kTruncated;
  if (size > needed) return AsduError::kExcessOctets;

  asdu->objects.reserve(count);
  uint32_t ioa = header.sequence() ? ReadLittleEndian(&reader, sizes.ioa) : 0;
  for (size_t i = 0; i < count; ++i) {
    if (!header.sequence()) ioa = ReadLittleEndian(&reader, sizes.ioa);
    asdu->objects.push_back(ReadElement(&reader, header.type, *layout, ioa));
    // Matters for a sequence only; otherwise the next pass reads a new address over it.
    ++ioa;
  }
  return AsduError::kOk;
}

void EncodeAsdu(const Asdu& asdu, const FieldSizes& sizes, base::ByteWriter* writer) {
  EncodeAsdu(asdu.header, asdu.objects, sizes, writer);
}

void EncodeAsdu(const AsduHeader& header, std::span<const InfoObject> objects,
                const FieldSizes& sizes, base::ByteWriter* writer) {
  if (!sizes.Valid()) throw std::invalid_argument("bad field sizes");
  const TypeLayout* layout = FindTypeLayout(header.type);
  if (layout == nullptr) throw std::invalid_argument("unknown type identification");
  if (header.count() == 0 || header.count() != objects.size() ||
      (!layout->monitoring && header.count() != 1)) {
    throw std::invalid_argument("object count does not match the objects");
  }
  // Only the first address of a sequence is written and the receiver counts up from it, so a gap
  // would give later values to the wrong objects.
  if (header.sequence()) {
    for (size_t i = 1; i < objects.size(); ++i) {
      if (objects[i].ioa != objects[0].ioa + i)
        throw std::invalid_argument("a sequence needs consecutive addresses");
    }
  }
  // The Put functions do not check for room. A layout longer than the present ones needs kMaxPiece
  // raised with it.
  uint8_t piece[kMaxPiece];
  uint8_t* out = piece;
  *out++ = header.type;
  *out++ = header.vsq;
  *out++ = header.cause;
  for (uint8_t i = 1; i < sizes.cot; ++i) *out++ = 0;
  // The address is checked while the arguments are worked out, so one that does not fit throws
  // before the header reaches the writer.
  WritePiece(writer, piece, PutLittleEndian(out, header.common_address, sizes.ca));
  for (size_t i = 0; i < objects.size(); ++i) {
    out = piece;
    if (!header.sequence() || i == 0) out = PutLittleEndian(out, objects[i].ioa, sizes.ioa);
    WritePiece(writer, piece, PutElement(out, *layout, objects[i]));
  }
}

// With a 6-octet header and 3-octet addresses, M_ME_NC_1 gives (249 - 6) / (5 + 3) = 30 objects,
// rounded down.
int MaxObjects(uint8_t type, const FieldSizes& sizes) {
  const TypeLayout* layout = FindTypeLayout(type);
  if (layout == nullptr || !layout->monitoring || !sizes.Valid()) return 0;
  return static_cast<int>((kMaxAsduSize - AsduHeaderSize(sizes)) /
                          (ElementSize(*layout) + sizes.ioa));
}

double ValueAsNumber(const InfoObject& object) {
  switch (object.kind) {
    // The state comes from the quality octet, because the value field of a single point is always
    // decoded as 0.
    case kSinglePoint: return (object.quality & 1) ? 1.0 : 0.0;
    case kSignedInteger: return static_cast<int32_t>(object.value);
    // Reinterprets the bits rather than converting the integer: 0x3F800000 is 1.0.
    case kFloat: return std::bit_cast<float>(object.value);
    case kUnsignedInteger: return object.value;
    default: return 0.0;
  }
}

bool IsGoodQuality(const InfoObject& object) {
  if (object.type == M_IT_NA_1 || object.type == M_IT_TB_1)
    return (object.quality & kQualityInvalid) == 0;
  // Bit 0 is not tested: in a single point it is the state, so a point that is on can still be
  // good.
  return (object.quality & (kQualityInvalid | kQualityNotTopical | kQualitySubstituted |
                            kQualityBlocked)) == 0;
}

}  // namespace devices::iec
