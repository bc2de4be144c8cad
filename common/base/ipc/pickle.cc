/*
 * Holds the growable buffer behind a message and codes the parameter kinds that the header only
 * declares. Append and Extend get their room from Grow, which refuses views and oversized totals
 * before size_ changes. The mark in capacity_ alone tells a view from an owned buffer, and so
 * decides whether data_ is freed. Reads that take a length first go back to where they began when
 * the rest fails.
 */
#include "common/base/ipc/pickle.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/base/code_page.h"
#include "common/base/file_time.h"
#include "common/base/secure_wipe.h"

namespace base {
namespace {

constexpr uint32_t kMinCapacity = 64;
// The largest capacity a writable Pickle may have: one less than the mark of
// a view.
constexpr uint64_t kMaxCapacity = 0xFFFFFFFEu;

}  // namespace

// The const is cast away so that one data_ member serves both kinds; the methods that write test
// is_view() first.
Pickle::Pickle(const uint8_t* data, uint32_t size)
    : data_(const_cast<uint8_t*>(data)), size_(size), capacity_(kViewCapacity) {}

Pickle::~Pickle() {
  if (!is_view()) free(data_);
}

// The source ends with capacity 0, so it is an empty writable Pickle again, not a view, and frees
// nothing.
Pickle::Pickle(Pickle&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Pickle& Pickle::operator=(Pickle&& other) noexcept {
  if (this != &other) {
    // Must come before capacity_ is replaced, since is_view() reads it.
    if (!is_view()) free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool Pickle::Append(const void* data, uint32_t n) {
  if (!Grow(n)) return false;
  // An empty append may come with null pointers, which memcpy must not get. The source must not
  // lie in this Pickle's own buffer, which Grow may just have moved.
  if (n != 0) memcpy(data_ + size_, data, n);
  size_ += n;
  return true;
}

uint8_t* Pickle::Extend(uint32_t n) {
  if (n == 0 || !Grow(n)) return nullptr;
  uint8_t* at = data_ + size_;
  size_ += n;
  return at;
}

bool Pickle::Grow(uint32_t n) {
  if (is_view()) return false;
  // Summed in 64 bits so that it cannot wrap: 0xFFFFFFF0 + 0x20 is 0x100000010 and is refused,
  // where 32 bits would give 0x10.
  uint64_t needed = uint64_t{size_} + n;
  if (needed > kMaxCapacity) return false;
  if (needed > capacity_) {
    uint64_t grown = std::max<uint64_t>({needed, uint64_t{capacity_} * 2, kMinCapacity});
    if (grown > kMaxCapacity) grown = kMaxCapacity;
    // A failed realloc leaves the old block in place, so data_ is replaced only after the null
    // check.
    void* buffer = realloc(data_, grown);
    if (buffer == nullptr) return false;
    data_ = static_cast<uint8_t*>(buffer);
    capacity_ = static_cast<uint32_t>(grown);
  }
  return true;
}

bool Pickle::Overwrite(uint32_t offset, const void* data, uint32_t n) {
  // The offset is tested first, so size_ - offset cannot wrap.
  if (is_view() || offset > size_ || n > size_ - offset) return false;
  if (n != 0) memcpy(data_ + offset, data, n);
  return true;
}

bool Pickle::WriteHeader(int32_t routing_id, uint8_t type) {
  uint8_t header[kHeaderSize];
  StoreLE32(header, static_cast<uint32_t>(routing_id));
  header[4] = type;
  return Append(header, kHeaderSize);
}

void Pickle::Truncate(uint32_t size) {
  if (!is_view() && size < size_) size_ = size;
}

int32_t Pickle::routing_id() const {
  return size_ >= 4 ? static_cast<int32_t>(LoadLE32(data_)) : 0;
}

uint8_t Pickle::type() const { return size_ >= kHeaderSize ? data_[4] : 0; }

bool PickleReader::ReadString(std::string* out) {
  uint32_t start = offset_;
  const uint8_t* length = ReadBytes(2);
  if (length == nullptr) return false;
  const uint8_t* bytes = ReadBytes(LoadLE16(length));
  if (bytes == nullptr) {
    offset_ = start;
    return false;
  }
  std::optional<std::string> text =
      Cp1251ToUtf8Strict(std::string_view(reinterpret_cast<const char*>(bytes), LoadLE16(length)));
  if (!text) {
    offset_ = start;
    return false;
  }
  // Copied, then wiped: the text may be a password.
  out->assign(*text);
  SecureWipe(&*text);
  return true;
}

bool ParamTraits<std::string>::Write(Pickle* pickle, const std::string& value) {
  std::optional<std::string> bytes = Utf8ToCp1251(value);
  if (!bytes) return false;
  // The result is kept so that the wipe below also happens after a failed append.
  const bool written =
      pickle_internal::WriteCounted<uint16_t>(pickle, bytes->size(), bytes->data(), bytes->size());
  SecureWipe(&*bytes);
  return written;
}

void ParamTraits<uint64_t>::Log(const uint64_t& value, std::string* out) {
  out->append(FormatFileTime(value));
}

bool ParamTraits<std::u16string>::Write(Pickle* pickle, const std::u16string& value) {
  if (value.size() > 0xFFFF) return false;
  std::string bytes(value.size() * 2, '\0');
  for (size_t i = 0; i < value.size(); ++i)
    StoreLE16(reinterpret_cast<uint8_t*>(&bytes[i * 2]), value[i]);
  return pickle_internal::WriteCounted<uint16_t>(pickle, value.size(), bytes.data(),
                                                 bytes.size());
}

bool ParamTraits<std::u16string>::Read(PickleReader* reader, std::u16string* value) {
  PickleReader saved = *reader;
  const uint8_t* count = reader->ReadBytes(2);
  if (count == nullptr) return false;
  uint32_t units = LoadLE16(count);
  // At most 65535 * 2 = 131070, so the product cannot overflow.
  const uint8_t* bytes = reader->ReadBytes(units * 2);
  if (bytes == nullptr) {
    *reader = saved;
    return false;
  }
  std::u16string text(units, u'\0');
  for (uint32_t i = 0; i < units; ++i) text[i] = LoadLE16(bytes + i * 2);
  *value = std::move(text);
  return true;
}

bool ParamTraits<Pickle>::Read(PickleReader* reader, Pickle* value) {
  PickleReader saved = *reader;
  uint32_t length;
  if (!ParamTraits<uint32_t>::Read(reader, &length)) return false;
  // A length of 0 gives a pointer, not null, so an empty block reads as an empty view.
  const uint8_t* bytes = reader->ReadBytes(length);
  if (bytes == nullptr) {
    *reader = saved;
    return false;
  }
  *value = Pickle(bytes, length);
  return true;
}

}  // namespace base
