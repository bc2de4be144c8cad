// The one wire form of a value record (TVQ), as the "TimedData" service
// carries it: 28 bytes, little-endian, no padding.
//
//   offset 0   8  time of the value (file time, low 32 bits first)
//   offset 8   8  value, IEEE binary64 (the "no value" marker included)
//   offset 16  4  qualifier, uint32 quality bits
//   offset 20  8  collection time (file time)
//
// Logged as "TVQ2(time, value, qualifier, collection time)": times as
// FormatFileTime texts, the value with "%lf", the qualifier in unsigned
// decimal.
//
// Thread contract: plain values and pure functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/file_time.h"
#include "common/base/ipc/pickle.h"
#include "common/base/string_util.h"
#include "common/model/tvq.h"

namespace base {

template <>
struct ParamTraits<model::TVQ> {
  static constexpr uint32_t kMinSize = 28;

  [[nodiscard]] static bool Write(Pickle* pickle, const model::TVQ& value) {
    uint8_t bytes[kMinSize];
    Store(bytes, value);
    return pickle->Append(bytes, kMinSize);  // whole or not at all
  }
  // The record's kMinSize bytes, for a writer that lays out a message of
  // its own.
  static void Store(uint8_t* bytes, const model::TVQ& value) {
    uint64_t bits;
    std::memcpy(&bits, &value.value, sizeof bits);
    StoreLE64(bytes, value.time);
    StoreLE64(bytes + 8, bits);
    StoreLE32(bytes + 16, value.qualifier);
    StoreLE64(bytes + 20, value.collection_time);
  }

  // The record in the kMinSize bytes at `bytes`, for a reader of a block
  // that holds it.
  static model::TVQ Load(const uint8_t* bytes) {
    model::TVQ value;
    const uint64_t bits = LoadLE64(bytes + 8);
    value.time = LoadLE64(bytes);
    std::memcpy(&value.value, &bits, sizeof bits);
    value.qualifier = LoadLE32(bytes + 16);
    value.collection_time = LoadLE64(bytes + 20);
    return value;
  }

  [[nodiscard]] static bool Read(PickleReader* reader, model::TVQ* value) {
    const uint8_t* p = reader->ReadBytes(kMinSize);
    if (p == nullptr) return false;
    *value = Load(p);
    return true;
  }

  static void Log(const model::TVQ& value, std::string* out) {
    out->append(StringPrintf("TVQ2(%s, %lf, %u, %s)", FormatFileTime(value.time).c_str(),
                             value.value, value.qualifier,
                             FormatFileTime(value.collection_time).c_str()));
  }
};

}  // namespace base
