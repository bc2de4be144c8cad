// The configuration schema: the seventeen record types, their fixed-size
// records, and the field descriptor tables that drive everything generic
// about configuration data (packing rows, applying field changes, checking
// stored layouts, reading a field by id).
//
// A record is a packed struct whose fields lie at the byte offsets of the
// stored layout; bytes no field covers are zero. Text fields hold
// Windows-1251 bytes and are read and written through their accessors, which
// convert from and to UTF-8. Descriptor order is the order of fields in a
// packed row and the index that field changes use; it is not offset order.
//
// Thread contract: the tables are constant; every function is pure.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace model {

// Record type index, 1 to 17. Any byte value may arrive from outside, so
// code checks with FindRecordType before it relies on one.
enum TableKind : uint8_t {
  TABLE_NONE = 0,
  TABLE_TS = 1,
  TABLE_TIT = 2,
  TABLE_MODBUS_DEVICES = 3,
  TABLE_GROUP = 4,
  TABLE_USER = 5,
  TABLE_HISTORICAL_DB = 6,
  TABLE_SUBS = 7,
  TABLE_EXPR = 8,
  TABLE_SIM_ITEM = 9,
  TABLE_IEC_LINK = 10,
  TABLE_IEC_DEV = 11,
  TABLE_MODBUS_PORTS = 12,
  TABLE_FILE = 13,
  TABLE_TS_PARAMS = 14,
  TABLE_SERVER_PARAMS = 15,
  TABLE_IEC_TRANSMIT = 16,
  TABLE_STATISTICS_DEVICES = 17,
};
inline constexpr int kTableKindCount = 17;

// The kind's name ("TS", "TIT", ...); empty for 0 and kinds above 17.
const char* KindName(uint8_t kind);

// Device kinds: rows that carry channels item paths name.
bool IsDeviceKind(uint8_t kind);

enum class FieldKind : int32_t {
  kByte = 0,    // unsigned 8-bit number
  kInt16 = 1,   // 16-bit number, unsigned where converted
  kInt32 = 2,   // 32-bit number; also ids of other rows
  kString = 3,  // zero-terminated Windows-1251 text; size counts the zero
  kBool = 4,    // 0 false, anything else true
  kTime = 5,    // file time
  kDouble = 6,
};

// The bytes a field of the kind takes: 0 for texts, whose size is the
// field's own (at least 2); -1 for a value that is no kind.
constexpr int32_t FieldKindSize(FieldKind kind) {
  switch (kind) {
    case FieldKind::kByte:
    case FieldKind::kBool:
      return 1;
    case FieldKind::kInt16:
      return 2;
    case FieldKind::kInt32:
      return 4;
    case FieldKind::kTime:
    case FieldKind::kDouble:
      return 8;
    case FieldKind::kString:
      return 0;
  }
  return -1;
}

struct FieldDescriptor {
  int32_t id;  // only the low byte counts: 1 to 255, unique in its type
  const char* name;
  int32_t offset;
  int32_t size;
  FieldKind kind;
  int32_t reference;  // 0x01000000 | kind << 16 for ids of other rows
  int32_t flags;

  uint8_t field_id() const { return static_cast<uint8_t>(id); }
};

// Ids of the fields that lookups address by meaning.
inline constexpr uint8_t FIELD_ID = 1;
inline constexpr uint8_t FIELD_PARENT = 2;
inline constexpr uint8_t FIELD_NAME = 3;
inline constexpr uint8_t FIELD_ALIAS = 46;
inline constexpr uint8_t FIELD_SIMULATE = 96;
inline constexpr uint8_t FIELD_DISABLED = 102;

// Ids of the fields that code and tests address by name, with the record
// types that have them.
inline constexpr uint8_t FIELD_HISTORICAL_DB = 4;       // TS and TIT
inline constexpr uint8_t FIELD_ITEM_TID = 4;            // IEC_TRANSMIT
inline constexpr uint8_t FIELD_ITEM_RID = 5;            // IEC_TRANSMIT
inline constexpr uint8_t FIELD_ADDR = 6;                // IEC_DEV
inline constexpr uint8_t FIELD_DEVICE = 7;              // IEC_TRANSMIT
inline constexpr uint8_t FIELD_DEVICE_ITEM = 8;         // IEC_TRANSMIT
inline constexpr uint8_t FIELD_CONVERSION = 16;         // TIT
inline constexpr uint8_t FIELD_EU_LO = 18;              // TIT
inline constexpr uint8_t FIELD_EU_HI = 19;              // TIT
inline constexpr uint8_t FIELD_TYP = 35;                // SIM_ITEM
inline constexpr uint8_t FIELD_LOCKED = 41;             // TS and TIT
inline constexpr uint8_t FIELD_C1_ITEM = 50;            // TS and TIT
inline constexpr uint8_t FIELD_PERIOD = 54;             // SIM_ITEM
inline constexpr uint8_t FIELD_RIGHTS = 55;             // USER
inline constexpr uint8_t FIELD_SIMULATION_SIGNAL = 97;  // TS and TIT
inline constexpr uint8_t FIELD_UPDATE_INTERVAL = 99;    // SIM_ITEM
inline constexpr uint8_t FIELD_LIM_HI = 100;            // TIT
inline constexpr uint8_t FIELD_ADDRESS = 103;           // MODBUS_DEVICES
inline constexpr uint8_t FIELD_COLLECT_DATA = 103;      // IEC_LINK
inline constexpr uint8_t FIELD_REPEAT_COUNT = 104;      // MODBUS_DEVICES
inline constexpr uint8_t FIELD_CONTROL_ITEM = 108;      // TS and TIT
inline constexpr uint8_t FIELD_STALE_PERIOD = 109;      // TS and TIT
inline constexpr uint8_t FIELD_DEPTH = 110;             // HISTORICAL_DB
inline constexpr uint8_t FIELD_TRANSPORT = 200;         // IEC_LINK and MODBUS_PORTS
inline constexpr uint8_t FIELD_PORT_MODE = 103;         // MODE of MODBUS_PORTS

// The value that means "not set" in double fields: the single-precision
// minimum as a double.
inline constexpr double kNoValue = std::bit_cast<double>(uint64_t{0x3810000000000000});

// Text of a record: N bytes of Windows-1251 with a terminating zero, so at
// most N - 1 characters.
template <size_t N>
struct Text {
  static_assert(N >= 2);
  char bytes[N];

  // The text as UTF-8.
  std::string Get() const;
  // Stores a UTF-8 text. Throws std::invalid_argument, and changes nothing,
  // when a character has no Windows-1251 form or the text needs more than
  // N - 1 bytes. The rest of the field is zeroed.
  void Set(std::string_view utf8);
  // The stored bytes up to the first zero.
  std::string_view raw() const;
  bool empty() const { return bytes[0] == 0; }
};

// Text fields reached through their descriptors; the same conversions as
// Text<N>. The descriptor must be a string field of the record's type.
std::string GetFieldText(const FieldDescriptor& field, const void* record);
void SetFieldText(const FieldDescriptor& field, void* record, std::string_view utf8);
// The stored bytes of a text field up to the first zero (or the whole field).
std::string_view GetFieldBytes(const FieldDescriptor& field, const void* record);

// The conversions behind both kinds of accessor: a text buffer of `size`
// bytes.
std::string ReadRecordText(const char* bytes, size_t size);
void WriteRecordText(char* bytes, size_t size, std::string_view utf8);
std::string_view RecordTextBytes(const char* bytes, size_t size);

template <size_t N>
std::string Text<N>::Get() const {
  return ReadRecordText(bytes, N);
}
template <size_t N>
void Text<N>::Set(std::string_view utf8) {
  WriteRecordText(bytes, N, utf8);
}
template <size_t N>
std::string_view Text<N>::raw() const {
  return RecordTextBytes(bytes, N);
}

#pragma pack(push, 1)

// The first 356 bytes of TS and TIT rows, which lie alike in both: what a
// tag of either kind reads.
struct TagRecord {
  int32_t id;
  int32_t parent;  // GROUP
  Text<101> name;
  Text<21> alias;
  uint8_t severity;
  Text<51> c1_item;
  Text<51> c2_item;
  Text<51> control_item;
  Text<51> control_cond;
  uint8_t spare_335;
  int32_t stale_period;
  uint8_t simulate;
  uint8_t spare_341[3];
  int32_t simulation_signal;
  uint8_t locked;
  uint8_t spare_349[3];
  int32_t historical_db;  // HISTORICAL_DB
};

struct TsRecord {
  static constexpr TableKind kKind = TABLE_TS;
  TagRecord tag;
  uint8_t inversion;
  uint8_t spare_357[3];
  int32_t params;  // TS_PARAMS
};

struct TitRecord {
  static constexpr TableKind kKind = TABLE_TIT;
  TagRecord tag;
  Text<16> fmt;
  uint8_t conversion;
  uint8_t clamping;
  uint8_t spare_374[2];
  double eu_lo;
  double eu_hi;
  double ir_lo;
  double ir_hi;
  double lim_lo;
  double lim_hi;
  double lim_lolo;
  double lim_hihi;
  Text<11> units;
  uint8_t spare_451[5];
};

struct ModbusDeviceRecord {
  static constexpr TableKind kKind = TABLE_MODBUS_DEVICES;
  int32_t id;
  int32_t parent;
  Text<51> name;
  uint8_t disabled;
  uint8_t address;
  uint8_t repeat_count;
  uint8_t spare_62[2];
};

struct GroupRecord {
  static constexpr TableKind kKind = TABLE_GROUP;
  int32_t id;
  int32_t parent;  // GROUP
  Text<51> name;
  uint8_t stat;
  uint8_t spare_60[4];
  uint64_t stat_tm;
  uint8_t stat_uid;
  uint8_t simulate;
  uint8_t spare_74[6];
};

struct UserRecord {
  static constexpr TableKind kKind = TABLE_USER;
  int32_t id;
  Text<51> name;
  uint8_t spare_55;
  int32_t logon_ip;
  int32_t rights;  // bit 0: configure, bit 1: control
};

struct HistoricalDbRecord {
  static constexpr TableKind kKind = TABLE_HISTORICAL_DB;
  int32_t id;
  Text<51> name;
  uint8_t spare_55;
  int32_t depth;
};

struct SubsRecord {
  static constexpr TableKind kKind = TABLE_SUBS;
  int32_t id;
  int32_t parent;
  Text<51> name;
  uint8_t disabled;
  Text<51> module;
  uint8_t spare_111;
  int32_t uid;
};

struct ExprRecord {
  static constexpr TableKind kKind = TABLE_EXPR;
  int32_t id;
  int32_t parent;
  Text<51> name;
  Text<201> expr;
};

struct SimItemRecord {
  static constexpr TableKind kKind = TABLE_SIM_ITEM;
  int32_t id;
  int32_t parent;
  Text<51> name;
  uint8_t typ;
  int32_t period;
  int32_t phase;
  int32_t update_interval;
};

struct IecLinkRecord {
  static constexpr TableKind kKind = TABLE_IEC_LINK;
  int32_t id;
  int32_t parent;
  Text<51> name;
  uint8_t disabled;
  Text<101> transport;
  uint8_t spare_161[3];
  uint8_t protocol;
  uint8_t mode;
  uint8_t max_send;
  uint8_t max_recv;
  uint16_t con_timeo;
  uint16_t term_timeo;
  int32_t group;  // GROUP
  uint8_t len_dev;
  uint8_t len_cot;
  uint8_t len_addr;
  uint8_t collect_data;
  uint8_t num_send_repeats;
  uint8_t crc_protection;
  uint16_t send_timeout;
  uint16_t receive_timeout;
  uint16_t idle_timeout;
  uint8_t anonymous;
  uint8_t spare_189;
  uint16_t t0;
};

struct IecDevRecord {
  static constexpr TableKind kKind = TABLE_IEC_DEV;
  int32_t id;
  int32_t parent;  // IEC_LINK
  Text<51> name;
  uint8_t disabled;
  uint16_t addr;
  uint16_t link_addr;
  uint16_t interrogation_period;
  uint8_t sync;
  uint8_t spare_67;
  uint16_t sync_per;
  uint16_t poll[16];  // POLL_1 to POLL_16
  uint16_t data_timeout;
};

struct ModbusPortRecord {
  static constexpr TableKind kKind = TABLE_MODBUS_PORTS;
  int32_t id;
  int32_t parent;
  Text<51> name;
  uint8_t disabled;
  Text<101> transport;
  uint8_t spare_161[3];
  uint8_t mode;
  Text<51> host;
  uint16_t port;
  uint8_t spare_218[2];
  int32_t baud_rate;
};

struct FileRecord {
  static constexpr TableKind kKind = TABLE_FILE;
  int32_t id;
  Text<201> name;
  uint8_t spare_205[3];
  uint64_t modified;
  int32_t crc;
  uint8_t spare_220[4];
};

struct TsParamsRecord {
  static constexpr TableKind kKind = TABLE_TS_PARAMS;
  int32_t id;
  Text<51> name;
  Text<51> lbl_open;
  Text<51> lbl_close;
  uint8_t clr_open;
  uint8_t clr_close;
  uint8_t spare_159[105];
};

struct ServerParamRecord {
  static constexpr TableKind kKind = TABLE_SERVER_PARAMS;
  int32_t id;
  Text<51> name;
  Text<201> value;
};

struct IecTransmitRecord {
  static constexpr TableKind kKind = TABLE_IEC_TRANSMIT;
  int32_t id;
  uint8_t item_tid;
  uint8_t spare_5[3];
  int32_t item_rid;
  int32_t subs;
  int32_t device;
  int32_t device_item;
};

struct StatisticsDeviceRecord {
  static constexpr TableKind kKind = TABLE_STATISTICS_DEVICES;
  int32_t id;
  int32_t parent;
  Text<51> name;
  uint8_t disabled;
};

#pragma pack(pop)

static_assert(sizeof(TagRecord) == 356);
static_assert(sizeof(TsRecord) == 364);
static_assert(sizeof(TitRecord) == 456);
static_assert(sizeof(ModbusDeviceRecord) == 64);
static_assert(sizeof(GroupRecord) == 80);
static_assert(sizeof(UserRecord) == 64);
static_assert(sizeof(HistoricalDbRecord) == 60);
static_assert(sizeof(SubsRecord) == 116);
static_assert(sizeof(ExprRecord) == 260);
static_assert(sizeof(SimItemRecord) == 72);
static_assert(sizeof(IecLinkRecord) == 192);
static_assert(sizeof(IecDevRecord) == 104);
static_assert(sizeof(ModbusPortRecord) == 224);
static_assert(sizeof(FileRecord) == 224);
static_assert(sizeof(TsParamsRecord) == 264);
static_assert(sizeof(ServerParamRecord) == 256);
static_assert(sizeof(IecTransmitRecord) == 24);
static_assert(sizeof(StatisticsDeviceRecord) == 60);

// One record type: its kind, size, stored layout version and field table.
struct RecordType {
  TableKind kind;
  uint32_t record_size;
  int32_t layout_version;
  std::span<const FieldDescriptor> fields;
  // Writes the default record (record_size bytes).
  void (*init_record)(void* record);

  const char* name() const { return KindName(kind); }
  // The index of the field with this id, or -1.
  int FieldIndex(uint8_t field_id) const;
  // The field with this id, or null.
  const FieldDescriptor* FindField(uint8_t field_id) const;
};

// The record type of a kind, or null for 0 and kinds above 17.
const RecordType* FindRecordType(uint8_t kind);

// The record of a typed row: a record type's bytes read as its struct.
template <class Record>
const Record* AsRecord(const void* row) {
  return static_cast<const Record*>(row);
}

// The NAME field of a type; throws std::runtime_error("bad field") for a
// type without one (IEC_TRANSMIT).
const FieldDescriptor& GetNameField(const RecordType& type);

// Reads an int32 field (such as PARENT or ID) of a record.
int32_t GetInt32Field(const FieldDescriptor& field, const void* record);

}  // namespace model
