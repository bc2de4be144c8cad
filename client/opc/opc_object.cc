/*
 * Provides the COM-like base for the OPC objects: GUID text conversion, the interface ids,
 * interface lookup, string enumeration and callback registration. QueryInterface relies on the
 * list from each class's InterfaceIds and returns the same object for any id in it. A client gets
 * a ConnectionPoint from a SinglePointContainer, registers a sink with Advise and keeps the cookie
 * for Unadvise; Sinks then gives the current receivers. Clear cuts a point from its container and
 * its sinks, after which it can still be held and called.
 */
#include "client/opc/opc_object.h"

#include <algorithm>
#include <cstdio>

namespace opc {
namespace {

// Gives -1 for a character that is not a hex digit, so a valid 0 stays distinct from a failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Being constexpr, it lets the ids below be set at compile time, ready for static initialisers
// elsewhere.
constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  return Guid{d1, d2, d3, d4};
}

}  // namespace

std::string Guid::ToString() const {
  // The text takes 38 characters with its braces, plus the closing null.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                data4[6], data4[7]);
  return text;
}

// Accepts the form with both braces or with none, and hex digits in either case. The text is read
// strictly: no blanks, and dashes at their fixed places.
std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, 36);
  // The fixed length is what bounds the loop: 36 characters less 4 dashes are 32 digits, which
  // fill `bytes` exactly, and the last pair is read at 34 and 35.
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    // Dashes are stepped over singly and digits in pairs, so `i` lands on each of these four
    // places.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  Guid guid;
  // Text order puts the highest byte first, whatever the machine's byte order: "39C13A4D" becomes
  // 0x39C13A4D. Widening before the shift keeps the top byte out of a signed int.
  guid.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  guid.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::copy(bytes + 8, bytes + 16, guid.data4.begin());
  return guid;
}

namespace ids {
const Guid kUnknown = MakeGuid(0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
// This id and those of address space browsing, item management and the data callback differ only
// in the last byte of the first field: 4D, 4F, 54 and 70. The four HDA interface ids are as close
// to one another, so a one-digit slip can name a different interface.
const Guid kOpcServer =
    MakeGuid(0x39C13A4D, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3});
const Guid kOpcBrowseServerAddressSpace =
    MakeGuid(0x39C13A4F, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3});
const Guid kOpcItemMgt =
    MakeGuid(0x39C13A54, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3});
const Guid kConnectionPointContainer =
    MakeGuid(0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07});
const Guid kConnectionPoint =
    MakeGuid(0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07});
const Guid kEnumString = MakeGuid(0x00000101, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid kOpcDataCallback =
    MakeGuid(0x39C13A70, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3});
const Guid kOpcHdaServer =
    MakeGuid(0x1F1217B0, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99});
const Guid kOpcHdaBrowser =
    MakeGuid(0x1F1217B1, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99});
const Guid kOpcHdaAsyncRead =
    MakeGuid(0x1F1217B5, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99});
const Guid kOpcHdaDataCallback =
    MakeGuid(0x1F1217B9, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99});
const Guid kClassOpcServer =
    MakeGuid(0xF48299BD, 0xF154, 0x4B14, {0xA7, 0x4A, 0xBF, 0x2D, 0xBA, 0x88, 0xA9, 0xDC});
const Guid kClassOpcHdaServer =
    MakeGuid(0x75411DF2, 0xEE35, 0x44C3, {0x93, 0x10, 0x1D, 0xBB, 0x5C, 0x50, 0x6F, 0x3C});
const Guid kTypeLibrary =
    MakeGuid(0xEAD5358F, 0x1B5C, 0x41F6, {0x8E, 0xDC, 0x20, 0x5C, 0x98, 0x43, 0xFC, 0x0C});
const Guid kAppId =
    MakeGuid(0x5C3A1B9E, 0x7D42, 0x4F0B, {0x9E, 0x61, 0x2A, 0x8D, 0x4C, 0x7F, 0x3B, 0x10});
const Guid kCatOpcDaServer10 =
    MakeGuid(0x63D5F430, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB});
const Guid kCatOpcDaServer20 =
    MakeGuid(0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB});
const Guid kCatOpcHdaServer =
    MakeGuid(0x7DE5B060, 0xE089, 0x11D2, {0xA5, 0xE6, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99});
}  // namespace ids

// --- OpcObject

bool OpcObject::Implements(const Guid& iid) const {
  // Held in a local because InterfaceIds returns a new vector on each call; begin and end must
  // come from the same one.
  const std::vector<Guid> list = InterfaceIds();
  return std::find(list.begin(), list.end(), iid) != list.end();
}

// Hands out a new reference to this same object, without a separate object per interface. An
// unknown id also clears `out`, so no earlier pointer survives a failure.
Result OpcObject::QueryInterface(const Guid& iid, base::RefPtr<OpcObject>* out) {
  if (out == nullptr) return E_POINTER;
  if (!Implements(iid)) {
    out->reset();
    return E_NOINTERFACE;
  }
  *out = base::RefPtr<OpcObject>(this);
  return S_OK;
}

// --- StringEnumerator

std::vector<Guid> StringEnumerator::InterfaceIds() const { return {ids::kUnknown, ids::kEnumString}; }

// Copies up to `count` texts and moves the position past them. With three texts, Next(2) gives two
// and S_OK, and a second Next(2) gives one and S_FALSE.
Result StringEnumerator::Next(uint32_t count, std::vector<std::u16string>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_INVALIDARG;
  out->clear();
  while (out->size() < count && position_ < texts_.size()) out->push_back(texts_[position_++]);
  return out->size() == count ? S_OK : S_FALSE;
}

Result StringEnumerator::Skip(uint32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Cannot go below zero, as position_ is never moved past the end. With five texts and position
  // 3, Skip(4) finds 2 left, stops at 5 and answers S_FALSE.
  const size_t left = texts_.size() - position_;
  position_ += std::min<size_t>(left, count);
  return count <= left ? S_OK : S_FALSE;
}

Result StringEnumerator::Reset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  position_ = 0;
  return S_OK;
}

Result StringEnumerator::Clone(base::RefPtr<OpcObject>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_POINTER;
  auto copy = base::MakeRefCounted<StringEnumerator>(texts_);
  // The clone goes on from where this one stands; from here on the two positions move separately.
  copy->position_ = position_;
  *out = copy;
  return S_OK;
}

Result MakeStringEnumerator(std::vector<std::u16string> texts, base::RefPtr<OpcObject>* out) {
  // Must be read before the move, which leaves `texts` in an unspecified state.
  const bool empty = texts.empty();
  *out = base::MakeRefCounted<StringEnumerator>(std::move(texts));
  return empty ? S_FALSE : S_OK;
}

// --- ConnectionPoint

std::vector<Guid> ConnectionPoint::InterfaceIds() const {
  return {ids::kUnknown, ids::kConnectionPoint};
}

// Registers a sink that implements this point's callback interface and holds a reference to it.
// The same sink may be added twice and then has two cookies.
Result ConnectionPoint::Advise(OpcObject* sink, uint32_t* cookie) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (!sink->Implements(iid_)) return CONNECT_E_CANNOTCONNECT;
  sinks_.emplace_back(sink);
  *cookie = static_cast<uint32_t>(sinks_.size());
  return S_OK;
}

Result ConnectionPoint::Unadvise(uint32_t cookie) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The range is tested before the slot is read. An emptied slot counts as no connection, so a
  // second Unadvise with the same cookie fails.
  if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1])
    return CONNECT_E_NOCONNECTION;
  // The slot is emptied, not erased, since erasing would shift later cookies. With cookies 1, 2
  // and 3, dropping 2 leaves 3 valid, and the next Advise gives 4.
  sinks_[cookie - 1].reset();
  return S_OK;
}

Result ConnectionPoint::EnumConnections(
    std::vector<std::pair<uint32_t, base::RefPtr<OpcObject>>>* out) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_POINTER;
  out->clear();
  // Emptied slots are passed over, but the numbers still come from the slots, so they match what
  // Advise gave out.
  for (size_t i = 0; i < sinks_.size(); ++i)
    if (sinks_[i]) out->emplace_back(static_cast<uint32_t>(i + 1), sinks_[i]);
  return S_OK;
}

Result ConnectionPoint::GetConnectionInterface(Guid* iid) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

Result ConnectionPoint::GetConnectionPointContainer(base::RefPtr<OpcObject>* out) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_POINTER;
  // The container is gone for this point once Clear has run, though a client may still hold the
  // point.
  if (container_ == nullptr) return E_FAIL;
  *out = base::RefPtr<OpcObject>(container_->ContainerObject());
  return S_OK;
}

// Returns a copy with its own references, so a caller can go through it while sinks are added or
// removed.
std::vector<base::RefPtr<OpcObject>> ConnectionPoint::Sinks() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<base::RefPtr<OpcObject>> sinks;
  for (const auto& sink : sinks_)
    if (sink) sinks.push_back(sink);
  return sinks;
}

void ConnectionPoint::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  container_ = nullptr;
  // The sinks are released when this local goes out of scope, with sinks_ already empty. A sink
  // that calls back while it is being destroyed therefore finds no half-cleared list.
  std::vector<base::RefPtr<OpcObject>> gone;
  gone.swap(sinks_);
}

// --- SinglePointContainer

Result SinglePointContainer::FindConnectionPoint(const Guid& iid, base::RefPtr<OpcObject>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_POINTER;
  out->reset();
  Guid own;
  // Cannot fail here, because the pointer passed is not null.
  point_->GetConnectionInterface(&own);
  if (iid != own) return CONNECT_E_NOCONNECTION;
  *out = point_;
  return S_OK;
}

// Gives a list with the one point, whatever its interface.
Result SinglePointContainer::EnumConnectionPoints(std::vector<base::RefPtr<OpcObject>>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_POINTER;
  *out = {point_};
  return S_OK;
}

}  // namespace opc
