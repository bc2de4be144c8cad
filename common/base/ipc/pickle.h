// IPC messages. A message is a byte string built in a Pickle: a 5-byte
// header (int32 routing id, uint8 message type) and the parameters, each
// encoded by its type, back to back, little-endian, without padding or a
// count. A received message is read with a PickleReader; every read checks
// that the message holds the whole value and fails otherwise, leaving its
// output as it was, so no peer can make a reader look outside the message.
//
// Parameter kinds and their encodings (ParamTraits below):
//   int32_t, uint32_t        4 bytes                 "%d", "%u"
//   uint8_t, bool            1 byte (bool: 0 / 1)     "%u", "true"/"false"
//   double                   8 bytes, IEEE binary64   "%lf"
//   uint64_t                 a file time: 8 bytes     FormatFileTime
//   std::string              uint16 n + n bytes       QuoteString
//                            (Windows-1251 on the wire, UTF-8 here)
//   std::u16string           uint16 n + n UTF-16 units (none)
//   std::vector<T>           uint32 n + n elements    "vector(n)"
//   std::pair<A, B>          A, then B                "pair(a, b)"
//   Pickle                   uint32 n + n bytes       "Pickle(n)"
//   Tuple1..Tuple4           the elements in order    "TupleN(a, ...)"
// The 32-bit "unsigned long" of the peers is uint32_t here (same bytes, same
// text). A row reference {uint8 kind, uint32 id} is encoded and logged as
// std::pair<uint8_t, uint32_t>. Types with encodings of their own (packed
// field values, value and event records) specialise ParamTraits beside
// their definitions.
//
// Narrow strings are the one place where text changes its code page: UTF-8
// inside the program, Windows-1251 on the wire. A text with no Windows-1251
// form is not written, and bytes that are no Windows-1251 text (0x98) are not
// read; n counts the Windows-1251 bytes. Wide strings and nested blocks
// travel as they are.
//
// Every write and read returns whether it succeeded, and the result must be
// used: a sender whose write failed sends nothing and reports it.
//
// Thread contract: a Pickle belongs to one thread at a time. A view does not
// own its bytes, which must outlive it (a received message is valid only
// during the call that delivers it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/logging.h"
#include "common/base/string_util.h"

namespace base {

class Pickle {
 public:
  static constexpr uint32_t kHeaderSize = 5;

  // Empty and writable; the first append allocates.
  Pickle() = default;
  // A view of size received bytes: never grows, never frees them.
  Pickle(const uint8_t* data, uint32_t size);
  ~Pickle();
  Pickle(Pickle&& other) noexcept;
  Pickle& operator=(Pickle&& other) noexcept;
  Pickle(const Pickle&) = delete;
  Pickle& operator=(const Pickle&) = delete;

  // Appends n bytes. Grows to the larger of the size needed and twice the
  // capacity, at least 64 bytes. False, with the Pickle unchanged, when it
  // is a view or cannot grow.
  [[nodiscard]] bool Append(const void* data, uint32_t n);
  // Appends n (at least 1) bytes for the caller to fill, growing as Append
  // does, and answers where they start (valid until the Pickle next grows);
  // null, with the Pickle unchanged, where Append would fail, and for n 0.
  [[nodiscard]] uint8_t* Extend(uint32_t n);
  // Writes n bytes over those at `offset`. False, with the Pickle unchanged,
  // when they do not all lie inside it or it is a view.
  [[nodiscard]] bool Overwrite(uint32_t offset, const void* data, uint32_t n);
  // The 5 header bytes of a message; appended like any other bytes.
  [[nodiscard]] bool WriteHeader(int32_t routing_id, uint8_t type);
  // Drops the bytes from `size` on (used to undo a write that failed half
  // way). Larger sizes and views are left alone.
  void Truncate(uint32_t size);

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  bool is_view() const { return capacity_ == kViewCapacity; }

  // From the header; 0 when the message is shorter than the field.
  int32_t routing_id() const;
  uint8_t type() const;

 private:
  static constexpr uint32_t kViewCapacity = 0xFFFFFFFFu;

  // Makes room for n more bytes; false when it is a view or cannot grow.
  bool Grow(uint32_t n);

  uint8_t* data_ = nullptr;  // const bytes when a view; never written then
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// Reads the parameters of a message, from just behind its header.
class PickleReader {
 public:
  explicit PickleReader(const Pickle& message)
      : data_(message.data()), size_(message.size()), offset_(Pickle::kHeaderSize) {}

  uint32_t offset() const { return offset_; }
  uint32_t remaining() const { return offset_ < size_ ? size_ - offset_ : 0; }

  // The next n bytes, or null (offset unchanged) when fewer remain.
  [[nodiscard]] const uint8_t* ReadBytes(uint32_t n) {
    if (remaining() < n) return nullptr;
    const uint8_t* p = data_ + offset_;
    offset_ += n;
    return p;
  }
  // A narrow string: uint16 length, then that many Windows-1251 bytes,
  // converted to UTF-8. False, with the offset and *out unchanged, when the
  // message is too short or the bytes hold 0x98 (no character).
  [[nodiscard]] bool ReadString(std::string* out);

 private:
  const uint8_t* data_;
  uint32_t size_;
  uint32_t offset_;
};

template <class A>
using Tuple1 = std::tuple<A>;
template <class A, class B>
using Tuple2 = std::tuple<A, B>;
template <class A, class B, class C>
using Tuple3 = std::tuple<A, B, C>;
template <class A, class B, class C, class D>
using Tuple4 = std::tuple<A, B, C, D>;

// ParamTraits<T>: Write(Pickle*, const T&) -> bool, Read(PickleReader*, T*)
// -> bool, Log(const T&, std::string*), and kMinSize, the fewest bytes an
// encoded value takes (so that a vector's count is checked against the bytes
// left before anything is allocated).
template <class T>
struct ParamTraits;

template <class T>
[[nodiscard]] bool WriteParam(Pickle* pickle, const T& value) {
  return ParamTraits<T>::Write(pickle, value);
}
template <class T>
[[nodiscard]] bool ReadParam(PickleReader* reader, T* value) {
  return ParamTraits<T>::Read(reader, value);
}
// Writes the values in order, stopping at the first that cannot be written;
// then false, with the Pickle as it was before the call.
template <class... T>
[[nodiscard]] bool WriteParams(Pickle* pickle, const T&... values) {
  const uint32_t start = pickle->size();
  if ((WriteParam(pickle, values) && ...)) return true;
  pickle->Truncate(start);
  return false;
}
template <class T>
void LogParam(const T& value, std::string* out) {
  ParamTraits<T>::Log(value, out);
}

namespace pickle_internal {

// Fixed-size little-endian numbers: int32, uint32, uint8, uint64 and their
// byte images.
template <class T, uint32_t N>
struct FixedTraits {
  static constexpr uint32_t kMinSize = N;
  [[nodiscard]] static bool Write(Pickle* pickle, const T& value) {
    uint8_t bytes[N];
    if constexpr (N == 1) {
      bytes[0] = static_cast<uint8_t>(value);
    } else if constexpr (N == 4) {
      StoreLE32(bytes, static_cast<uint32_t>(value));
    } else {
      StoreLE64(bytes, static_cast<uint64_t>(value));
    }
    return pickle->Append(bytes, N);
  }
  [[nodiscard]] static bool Read(PickleReader* reader, T* value) {
    const uint8_t* p = reader->ReadBytes(N);
    if (p == nullptr) return false;
    if constexpr (N == 1) {
      *value = static_cast<T>(p[0]);
    } else if constexpr (N == 4) {
      *value = static_cast<T>(LoadLE32(p));
    } else {
      *value = static_cast<T>(LoadLE64(p));
    }
    return true;
  }
};

// The length or count in front of a string, vector or block, and the bytes
// behind it; nothing is appended when the count does not fit its field.
template <class Count>
[[nodiscard]] bool WriteCounted(Pickle* pickle, uint64_t count, const void* bytes,
                                uint64_t byte_size) {
  if (count > Count(~Count{0}) || byte_size > 0xFFFFFFFFu) return false;
  uint32_t start = pickle->size();
  uint8_t field[sizeof(Count)];
  if constexpr (sizeof(Count) == 2) {
    StoreLE16(field, static_cast<uint16_t>(count));
  } else {
    StoreLE32(field, static_cast<uint32_t>(count));
  }
  if (!pickle->Append(field, sizeof field)) return false;
  if (byte_size != 0 && !pickle->Append(bytes, static_cast<uint32_t>(byte_size))) {
    pickle->Truncate(start);
    return false;
  }
  return true;
}

template <class Tuple, size_t... I>
[[nodiscard]] bool WriteTuple(Pickle* pickle, const Tuple& value, std::index_sequence<I...>) {
  return (WriteParam(pickle, std::get<I>(value)) && ...);
}
template <class Tuple, size_t... I>
[[nodiscard]] bool ReadTuple(PickleReader* reader, Tuple* value, std::index_sequence<I...>) {
  return (ReadParam(reader, &std::get<I>(*value)) && ...);
}
template <class Tuple, size_t... I>
void LogTuple(const Tuple& value, std::string* out, std::index_sequence<I...>) {
  ((out->append(I == 0 ? "" : ", "), LogParam(std::get<I>(value), out)), ...);
}

}  // namespace pickle_internal

template <>
struct ParamTraits<int32_t> : pickle_internal::FixedTraits<int32_t, 4> {
  static void Log(const int32_t& value, std::string* out) {
    out->append(StringPrintf("%d", value));
  }
};

template <>
struct ParamTraits<uint32_t> : pickle_internal::FixedTraits<uint32_t, 4> {
  static void Log(const uint32_t& value, std::string* out) {
    out->append(StringPrintf("%u", value));
  }
};

template <>
struct ParamTraits<uint8_t> : pickle_internal::FixedTraits<uint8_t, 1> {
  static void Log(const uint8_t& value, std::string* out) {
    out->append(StringPrintf("%u", value));
  }
};

// A file time (100 ns units since 1601-01-01 UTC): low 32 bits, then high.
template <>
struct ParamTraits<uint64_t> : pickle_internal::FixedTraits<uint64_t, 8> {
  static void Log(const uint64_t& value, std::string* out);
};

// Written as 0 or 1; any byte but 0 reads as true.
template <>
struct ParamTraits<bool> {
  static constexpr uint32_t kMinSize = 1;
  [[nodiscard]] static bool Write(Pickle* pickle, const bool& value) {
    return ParamTraits<uint8_t>::Write(pickle, value ? 1 : 0);
  }
  [[nodiscard]] static bool Read(PickleReader* reader, bool* value) {
    uint8_t byte;
    if (!ParamTraits<uint8_t>::Read(reader, &byte)) return false;
    *value = byte != 0;
    return true;
  }
  static void Log(const bool& value, std::string* out) {
    out->append(value ? "true" : "false");
  }
};

template <>
struct ParamTraits<double> {
  static constexpr uint32_t kMinSize = 8;
  [[nodiscard]] static bool Write(Pickle* pickle, const double& value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return ParamTraits<uint64_t>::Write(pickle, bits);
  }
  [[nodiscard]] static bool Read(PickleReader* reader, double* value) {
    uint64_t bits;
    if (!ParamTraits<uint64_t>::Read(reader, &bits)) return false;
    memcpy(value, &bits, sizeof bits);
    return true;
  }
  static void Log(const double& value, std::string* out) {
    out->append(StringPrintf("%lf", value));
  }
};

// UTF-8 here, Windows-1251 on the wire. Not written when the text has no
// Windows-1251 form or takes more than 65535 bytes in it.
template <>
struct ParamTraits<std::string> {
  static constexpr uint32_t kMinSize = 2;
  [[nodiscard]] static bool Write(Pickle* pickle, const std::string& value);
  [[nodiscard]] static bool Read(PickleReader* reader, std::string* value) {
    return reader->ReadString(value);
  }
  static void Log(const std::string& value, std::string* out) {
    out->append(QuoteString(value));
  }
};

// Longer than 65535 units: not written. No log text.
template <>
struct ParamTraits<std::u16string> {
  static constexpr uint32_t kMinSize = 2;
  [[nodiscard]] static bool Write(Pickle* pickle, const std::u16string& value);
  [[nodiscard]] static bool Read(PickleReader* reader, std::u16string* value);
  static void Log(const std::u16string&, std::string*) {}
};

// A nested block (never the Pickle written into). Read, it is a view into
// the message that holds it.
template <>
struct ParamTraits<Pickle> {
  static constexpr uint32_t kMinSize = 4;
  [[nodiscard]] static bool Write(Pickle* pickle, const Pickle& value) {
    return pickle_internal::WriteCounted<uint32_t>(pickle, value.size(), value.data(),
                                                   value.size());
  }
  [[nodiscard]] static bool Read(PickleReader* reader, Pickle* value);
  static void Log(const Pickle& value, std::string* out) {
    out->append(StringPrintf("Pickle(%u)", value.size()));
  }
};

template <class T>
struct ParamTraits<std::vector<T>> {
  static constexpr uint32_t kMinSize = 4;
  [[nodiscard]] static bool Write(Pickle* pickle, const std::vector<T>& value) {
    uint32_t start = pickle->size();
    if (!pickle_internal::WriteCounted<uint32_t>(pickle, value.size(), nullptr, 0))
      return false;
    for (const T& element : value) {
      if (!WriteParam(pickle, element)) {
        pickle->Truncate(start);
        return false;
      }
    }
    return true;
  }
  [[nodiscard]] static bool Read(PickleReader* reader, std::vector<T>* value) {
    PickleReader saved = *reader;
    uint32_t count;
    if (!ParamTraits<uint32_t>::Read(reader, &count)) return false;
    // The count is believed only as far as the bytes left can hold it.
    if (count > reader->remaining() / ParamTraits<T>::kMinSize) {
      *reader = saved;
      return false;
    }
    // Room is made up front for no more elements than would fill the bytes
    // left at sizeof(T) each, so a count that is believed but not backed by
    // elements costs at most the message's size; beyond that the vector
    // grows only with the elements actually read.
    std::vector<T> elements;
    elements.reserve(std::min<size_t>(count, reader->remaining() / sizeof(T)));
    for (uint32_t i = 0; i < count; ++i) {
      T element{};
      if (!ReadParam(reader, &element)) {
        *reader = saved;
        return false;
      }
      elements.push_back(std::move(element));
    }
    *value = std::move(elements);
    return true;
  }
  static void Log(const std::vector<T>& value, std::string* out) {
    out->append(StringPrintf("vector(%u)", static_cast<uint32_t>(value.size())));
  }
};

template <class A, class B>
struct ParamTraits<std::pair<A, B>> {
  static constexpr uint32_t kMinSize = ParamTraits<A>::kMinSize + ParamTraits<B>::kMinSize;
  [[nodiscard]] static bool Write(Pickle* pickle, const std::pair<A, B>& value) {
    uint32_t start = pickle->size();
    if (WriteParam(pickle, value.first) && WriteParam(pickle, value.second)) return true;
    pickle->Truncate(start);
    return false;
  }
  [[nodiscard]] static bool Read(PickleReader* reader, std::pair<A, B>* value) {
    PickleReader saved = *reader;
    std::pair<A, B> read{};
    if (ReadParam(reader, &read.first) && ReadParam(reader, &read.second)) {
      *value = std::move(read);
      return true;
    }
    *reader = saved;
    return false;
  }
  static void Log(const std::pair<A, B>& value, std::string* out) {
    out->append("pair(");
    LogParam(value.first, out);
    out->append(", ");
    LogParam(value.second, out);
    out->append(")");
  }
};

// Tuple1..Tuple4. Written whole or not at all. Read element by element into
// the tuple: on a failure the elements before it keep the values read, the
// rest keep theirs (what the log line of a dropped message shows).
template <class... T>
struct ParamTraits<std::tuple<T...>> {
  static_assert(sizeof...(T) >= 1 && sizeof...(T) <= 4, "Tuple1 to Tuple4");
  static constexpr uint32_t kMinSize = (ParamTraits<T>::kMinSize + ...);
  [[nodiscard]] static bool Write(Pickle* pickle, const std::tuple<T...>& value) {
    uint32_t start = pickle->size();
    if (pickle_internal::WriteTuple(pickle, value, std::index_sequence_for<T...>{}))
      return true;
    pickle->Truncate(start);
    return false;
  }
  [[nodiscard]] static bool Read(PickleReader* reader, std::tuple<T...>* value) {
    return pickle_internal::ReadTuple(reader, value, std::index_sequence_for<T...>{});
  }
  static void Log(const std::tuple<T...>& value, std::string* out) {
    out->append(StringPrintf("Tuple%zu(", sizeof...(T)));
    pickle_internal::LogTuple(value, out, std::index_sequence_for<T...>{});
    out->append(")");
  }
};

// Reads the parameters Args... of a received message and calls
// handler(args...). When a read fails the handler is not called: the line
// "routing_id=<id>, type=<type> [<tuple text>]" (the values read so far,
// defaults for the rest) goes to the main logger with severity 4 and false
// is returned. Bytes behind the last parameter are ignored.
template <class... Args, class Handler>
bool HandleTypedMessage(const Pickle& message, Handler&& handler) {
  std::tuple<Args...> params{};
  PickleReader reader(message);
  if (!ReadParam(&reader, &params)) {
    std::string text;
    LogParam(params, &text);
    LogMessage(4)
        .Append("routing_id=")
        .Append(IntToString(message.routing_id()))
        .Append(", type=")
        .Append(IntToString(message.type()))
        .Append(" [")
        .Append(text)
        .Append("]");
    return false;
  }
  std::apply(std::forward<Handler>(handler), std::move(params));
  return true;
}

namespace pickle_internal {
template <class Params>
struct LayoutReader;
template <class... Args>
struct LayoutReader<std::tuple<Args...>> {
  template <class Handler>
  static bool Run(const Pickle& message, Handler&& handler) {
    return HandleTypedMessage<Args...>(message, std::forward<Handler>(handler));
  }
};
}  // namespace pickle_internal

// HandleTypedMessage over the elements of a message's parameter layout (a
// Tuple1..Tuple4, as the services' wire headers name them).
template <class Params, class Handler>
bool HandleMessage(const Pickle& message, Handler&& handler) {
  return pickle_internal::LayoutReader<Params>::Run(message, std::forward<Handler>(handler));
}

}  // namespace base
