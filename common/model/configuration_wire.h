// The wire vocabulary of the "Configuration" service: the table rows and
// their edits. The server's handler (server/app/config/
// config_session_handler.h) and the client's proxy (client/link/
// configuration_proxy.h) both speak it from here.
//
// To the server (routing id = the handler's id):
//   5   subscribe   uint8 kind
//   9   insert      int32 request; uint8 kind; field values
//   10  update      int32 request; uint8 kind; int32 row id; field values
//   11  delete      int32 request; uint8 kind; int32 row id; uint8 list flag
//   28  password    int32 request; int32 user id; string old; string new
//   2   release
// To the client (routing id = its endpoint's id):
//   6   snapshot    uint8 kind; int32 length; blob: int32 n, then per row in
//                   ascending id int32 length and the row packed (PackRow);
//                   written with ConfigSnapshotWriter, its blob read with
//                   ConfigSnapshotReader
//   1   row changed uint8 kind; int32 row id; field values
//   12  row deleted uint8 kind; int32 row id
//   14  inserted    int32 request; int32 result; int32 new row id
//   13  updated     int32 request; int32 result
//   38  deleted     int32 request; int32 result; int32 n, n x (uint8 kind,
//                   int32 id) of the dependents, ascending
//   4   password    int32 request; int32 result
// Field values: uint8 count, then per value uint8 field index, uint8 length
// and the bytes (texts without their zero byte).
//
// Thread contract: plain values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/observer.h"
#include "common/model/record_types.h"

namespace model {

enum ConfigMessage : uint8_t {
  kConfigRowChanged = 1,
  kConfigPasswordSet = 4,
  kConfigSubscribe = 5,
  kConfigSnapshot = 6,
  kConfigInsert = 9,
  kConfigUpdate = 10,
  kConfigDelete = 11,
  kConfigRowDeleted = 12,
  kConfigUpdateDone = 13,
  kConfigInsertDone = 14,
  kConfigSetPassword = 28,
  kConfigDeleteDone = 38,
};

// The most values one edit or change carries, and the longest value.
inline constexpr size_t kMaxWireFieldValues = 255;
inline constexpr size_t kMaxWireFieldValueLength = 255;

// A list of field values on the wire. Read values point into the message
// and are valid only while it is. Logged as "vector<FieldValue>(<count>)".
struct WireFieldValues {
  std::vector<base::FieldValue> values;
};

// A password: a string on the wire, an empty place in a log line.
struct WirePassword {
  std::string text;
};

// 5: table kind.
using ConfigSubscribeParams = base::Tuple1<uint8_t>;
// 9: request id, table kind, values.
using ConfigInsertParams = base::Tuple3<uint32_t, uint8_t, WireFieldValues>;
// 10: request id, {table kind, row id}, values.
using ConfigUpdateParams = base::Tuple3<uint32_t, std::pair<uint8_t, uint32_t>, WireFieldValues>;
// 11: request id, {table kind, row id}, list-dependents flag.
using ConfigDeleteParams = base::Tuple3<uint32_t, std::pair<uint8_t, uint32_t>, bool>;
// 28: request id, user id, old password, new password.
using ConfigSetPasswordParams = base::Tuple4<uint32_t, uint32_t, WirePassword, WirePassword>;
// 1: table kind, row id, values.
using ConfigRowChangedParams = base::Tuple3<uint8_t, int32_t, WireFieldValues>;
// 12: table kind, row id.
using ConfigRowDeletedParams = base::Tuple2<uint8_t, int32_t>;
// 6: table kind, the blob of rows.
using ConfigSnapshotParams = base::Tuple2<uint8_t, base::Pickle>;
// 13 and 4: request id, result.
using ConfigResultParams = base::Tuple2<int32_t, int32_t>;
// 14: request id, result, new row id.
using ConfigInsertedParams = base::Tuple3<int32_t, int32_t, int32_t>;

// Writes message 6 into an empty Pickle (which may have room reserved):
// Begin lays down the header and the kind, AddRow packs each row straight
// into the message behind the others, and Finish fills in the blob's length
// and row count. A write that fails leaves the message in an undefined
// state; a row too large to pack throws as PackRowInto does.
class ConfigSnapshotWriter {
 public:
  // `message` and the field table outlive the writer.
  ConfigSnapshotWriter(base::Pickle* message, std::span<const FieldDescriptor> fields)
      : message_(message), fields_(fields) {}

  [[nodiscard]] bool Begin(int32_t routing_id, uint8_t kind);
  [[nodiscard]] bool AddRow(const void* record);
  [[nodiscard]] bool Finish();

 private:
  base::Pickle* message_;
  std::span<const FieldDescriptor> fields_;
  uint32_t blob_start_ = 0;  // where the row count lies
  int32_t row_count_ = 0;
};

// Reads the blob of message 6 row by row, never outside it.
class ConfigSnapshotReader {
 public:
  // The blob's bytes outlive the reader.
  explicit ConfigSnapshotReader(const base::Pickle& blob)
      : cursor_(blob.data()), left_(blob.size()) {}

  // The row count at the blob's start. False, with the reader where it
  // was, when the blob is shorter than it or it is negative.
  [[nodiscard]] bool ReadCount(int32_t* count);
  // The next row's packed bytes (for UnpackRow). False, with the reader
  // where it was, when its length is negative or runs past the blob.
  [[nodiscard]] bool ReadRow(std::span<const uint8_t>* row);
  // The bytes not read yet.
  size_t remaining() const { return left_; }

 private:
  // The int32 at the cursor, which stays where it is.
  [[nodiscard]] bool PeekInt(int32_t* out) const;
  void Skip(size_t n);

  const uint8_t* cursor_;
  size_t left_;
};

}  // namespace model

namespace base {

// The one codec of field values, for both programs. Nothing is ever cut
// short to fit.
template <>
struct ParamTraits<model::WireFieldValues> {
  static constexpr uint32_t kMinSize = 1;
  // False, with nothing appended, for more than 255 values, a value longer
  // than 255 bytes, or a value with a length and no bytes.
  [[nodiscard]] static bool Write(Pickle* pickle, const model::WireFieldValues& value);
  // False, with the reader where it was, when a value runs past the end.
  [[nodiscard]] static bool Read(PickleReader* reader, model::WireFieldValues* value);
  static void Log(const model::WireFieldValues& value, std::string* out);
};

template <>
struct ParamTraits<model::WirePassword> {
  static constexpr uint32_t kMinSize = 2;
  [[nodiscard]] static bool Write(Pickle* pickle, const model::WirePassword& value) {
    return ParamTraits<std::string>::Write(pickle, value.text);
  }
  [[nodiscard]] static bool Read(PickleReader* reader, model::WirePassword* value) {
    return reader->ReadString(&value->text);
  }
  static void Log(const model::WirePassword&, std::string*) {}
};

}  // namespace base
