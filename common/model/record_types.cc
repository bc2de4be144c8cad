/*
 * Turns the packed record structs into tables that generic code can use to handle a row it knows
 * only as bytes. Field descriptors are built from the structs and checked at compile time, then
 * MakeType joins each table to its record size, layout version and default writer in kRecordTypes.
 * A caller goes from a kind byte to a RecordType, tests it for null, finds a descriptor by field
 * id, and passes that with the row to the accessors, which trust its offset and size. The only
 * state built on demand is one default record per type, constant once made. Text accessors share
 * one pair of conversion routines, so the length and character rules live in one place.
 */
#include "common/model/record_types.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/model/text.h"

namespace model {
namespace {

// Indexed directly by TableKind, so the empty entry at 0 keeps TABLE_TS at 1 and the order must
// follow the enum. A name out of place would compile and mislabel a kind.
constexpr const char* kKindNames[kTableKindCount + 1] = {
    "",
    "TS",
    "TIT",
    "MODBUS_DEVICES",
    "GROUP",
    "USER",
    "HISTORICAL_DB",
    "SUBS",
    "EXPR",
    "SIM_ITEM",
    "IEC_LINK",
    "IEC_DEV",
    "MODBUS_PORTS",
    "FILE",
    "TS_PARAMS",
    "SERVER_PARAMS",
    "IEC_TRANSMIT",
    "STATISTICS_DEVICES",
};

// Packs a target kind into a descriptor's reference word: TABLE_GROUP is 4, so RefTo gives
// 0x01040000, and TABLE_IEC_LINK, 10, gives 0x010A0000. The high byte sets these words apart from
// the plain 1 that MARKED_FIELD stores.
constexpr int32_t RefTo(TableKind kind) { return 0x01000000 | (int32_t{kind} << 16); }

// Narrows offsetof and sizeof results to the descriptor's 32-bit members. A plain field keeps
// reference and flags at 0; the macros below fill them in for row references (flags 3) and marked
// fields (reference 1, flags 0).
constexpr FieldDescriptor Field(int32_t id, const char* column, size_t offset, size_t size,
                                FieldKind kind, int32_t reference = 0, int32_t flags = 0) {
  return {id, column, static_cast<int32_t>(offset), static_cast<int32_t>(size), kind, reference,
          flags};
}

// Offsets and sizes come from the record structs, so a descriptor and its
// struct cannot disagree.
#define FIELD(Record, member, id, column, kind) \
  Field(id, column, offsetof(Record, member), sizeof(std::declval<Record&>().member), FieldKind::kind)
// A field holding the id of a row of another record type.
#define REF_FIELD(Record, member, id, column, kind, target) \
  Field(id, column, offsetof(Record, member), sizeof(std::declval<Record&>().member), FieldKind::kind, \
        RefTo(target), 3)
// A field with the reference word 1 (group statistics, logon address).
#define MARKED_FIELD(Record, member, id, column, kind) \
  Field(id, column, offsetof(Record, member), sizeof(std::declval<Record&>().member), FieldKind::kind, 1, 0)
// One 16-bit element of an array member.
#define ARRAY_FIELD(Record, member, index, id, column) \
  Field(id, column, offsetof(Record, member) + 2 * (index), 2, FieldKind::kInt16)

// TS and TIT rows agree on their first nine positions, ID to SEVERITY, and then part: index 9 is
// INVERSION here but STALE_PERIOD in kTitFields. An index is therefore good for one type only,
// while the ids of the shared tag fields are the same in both. Moving an entry changes the packed
// row and the indexes of the entries it passes.
constexpr std::array kTsFields = {
    FIELD(TsRecord, tag.id, 1, "ID", kInt32),
    REF_FIELD(TsRecord, tag.parent, 2, "PARENT", kInt32, TABLE_GROUP),
    FIELD(TsRecord, tag.name, 3, "NAME", kString),
    FIELD(TsRecord, tag.alias, 46, "ALIAS", kString),
    FIELD(TsRecord, tag.c1_item, FIELD_C1_ITEM, "C1_ITEM", kString),
    FIELD(TsRecord, tag.c2_item, 53, "C2_ITEM", kString),
    FIELD(TsRecord, tag.control_item, FIELD_CONTROL_ITEM, "CONTROL_ITEM", kString),
    FIELD(TsRecord, tag.control_cond, 40, "CONTROL_COND", kString),
    FIELD(TsRecord, tag.severity, 38, "SEVERITY", kByte),
    FIELD(TsRecord, inversion, 13, "INVERSION", kBool),
    FIELD(TsRecord, tag.stale_period, FIELD_STALE_PERIOD, "STALE_PERIOD", kInt32),
    REF_FIELD(TsRecord, params, 85, "PARAMS", kInt32, TABLE_TS_PARAMS),
    FIELD(TsRecord, tag.simulate, 96, "SIMULATE", kBool),
    FIELD(TsRecord, tag.simulation_signal, FIELD_SIMULATION_SIGNAL, "SIMULATION_SIGNAL", kInt32),
    FIELD(TsRecord, tag.locked, FIELD_LOCKED, "LOCKED", kBool),
    REF_FIELD(TsRecord, tag.historical_db, FIELD_HISTORICAL_DB, "HISTORICAL_DB", kInt32,
              TABLE_HISTORICAL_DB),
};

// The tag fields have the same offsets as in TS, because tag is the first member of both structs.
// The limits are not listed in id or offset order, so take a position from this table and not from
// the struct.
constexpr std::array kTitFields = {
    FIELD(TitRecord, tag.id, 1, "ID", kInt32),
    REF_FIELD(TitRecord, tag.parent, 2, "PARENT", kInt32, TABLE_GROUP),
    FIELD(TitRecord, tag.name, 3, "NAME", kString),
    FIELD(TitRecord, tag.alias, 46, "ALIAS", kString),
    FIELD(TitRecord, tag.c1_item, FIELD_C1_ITEM, "C1_ITEM", kString),
    FIELD(TitRecord, tag.c2_item, 53, "C2_ITEM", kString),
    FIELD(TitRecord, tag.control_item, FIELD_CONTROL_ITEM, "CONTROL_ITEM", kString),
    FIELD(TitRecord, tag.control_cond, 40, "CONTROL_COND", kString),
    FIELD(TitRecord, tag.severity, 38, "SEVERITY", kByte),
    FIELD(TitRecord, tag.stale_period, FIELD_STALE_PERIOD, "STALE_PERIOD", kInt32),
    FIELD(TitRecord, fmt, 39, "FMT", kString),
    FIELD(TitRecord, conversion, FIELD_CONVERSION, "CONVERSION", kByte),
    FIELD(TitRecord, clamping, 17, "CLAMPING", kByte),
    FIELD(TitRecord, eu_lo, FIELD_EU_LO, "EU_LO", kDouble),
    FIELD(TitRecord, eu_hi, FIELD_EU_HI, "EU_HI", kDouble),
    FIELD(TitRecord, ir_lo, 20, "IR_LO", kDouble),
    FIELD(TitRecord, ir_hi, 21, "IR_HI", kDouble),
    FIELD(TitRecord, lim_lo, 101, "LIM_LO", kDouble),
    FIELD(TitRecord, lim_hi, FIELD_LIM_HI, "LIM_HI", kDouble),
    FIELD(TitRecord, lim_lolo, 34, "LIM_LOLO", kDouble),
    FIELD(TitRecord, lim_hihi, 33, "LIM_HIHI", kDouble),
    FIELD(TitRecord, units, 56, "UNITS", kString),
    FIELD(TitRecord, tag.simulate, 96, "SIMULATE", kBool),
    FIELD(TitRecord, tag.simulation_signal, FIELD_SIMULATION_SIGNAL, "SIMULATION_SIGNAL", kInt32),
    FIELD(TitRecord, tag.locked, FIELD_LOCKED, "LOCKED", kBool),
    REF_FIELD(TitRecord, tag.historical_db, FIELD_HISTORICAL_DB, "HISTORICAL_DB", kInt32,
              TABLE_HISTORICAL_DB),
};

// PARENT is a plain field here, with reference 0, whereas GROUP and IEC_DEV rows name the kind of
// their parent. Ids are reused between types too: 103 is ADDRESS here, MODULE in SUBS and
// COLLECT_DATA in IEC_LINK, so an id means nothing without its kind.
constexpr std::array kModbusDeviceFields = {
    FIELD(ModbusDeviceRecord, id, 1, "ID", kInt32),
    FIELD(ModbusDeviceRecord, parent, 2, "PARENT", kInt32),
    FIELD(ModbusDeviceRecord, name, 3, "NAME", kString),
    FIELD(ModbusDeviceRecord, disabled, 102, "DISABLED", kBool),
    FIELD(ModbusDeviceRecord, address, FIELD_ADDRESS, "ADDRESS", kByte),
    FIELD(ModbusDeviceRecord, repeat_count, FIELD_REPEAT_COUNT, "REPEAT_COUNT", kByte),
};

// A group's parent is another group, so this table refers to its own kind.
constexpr std::array kGroupFields = {
    FIELD(GroupRecord, id, 1, "ID", kInt32),
    REF_FIELD(GroupRecord, parent, 2, "PARENT", kInt32, TABLE_GROUP),
    FIELD(GroupRecord, name, 3, "NAME", kString),
    MARKED_FIELD(GroupRecord, stat, 42, "STAT", kByte),
    MARKED_FIELD(GroupRecord, stat_tm, 43, "STAT_TM", kTime),
    MARKED_FIELD(GroupRecord, stat_uid, 44, "STAT_UID", kByte),
    FIELD(GroupRecord, simulate, 96, "SIMULATE", kBool),
};

// There is no PARENT field, so FindField(FIELD_PARENT) gives null for this type and callers must
// be ready for that.
constexpr std::array kUserFields = {
    FIELD(UserRecord, id, 1, "ID", kInt32),
    FIELD(UserRecord, name, 3, "NAME", kString),
    MARKED_FIELD(UserRecord, logon_ip, 37, "LOGON_IP", kInt32),
    FIELD(UserRecord, rights, FIELD_RIGHTS, "RIGHTS", kInt32),
};

constexpr std::array kHistoricalDbFields = {
    FIELD(HistoricalDbRecord, id, 1, "ID", kInt32),
    FIELD(HistoricalDbRecord, name, 3, "NAME", kString),
    FIELD(HistoricalDbRecord, depth, FIELD_DEPTH, "DEPTH", kInt32),
};

constexpr std::array kSubsFields = {
    FIELD(SubsRecord, id, 1, "ID", kInt32),
    FIELD(SubsRecord, parent, 2, "PARENT", kInt32),
    FIELD(SubsRecord, name, 3, "NAME", kString),
    FIELD(SubsRecord, module, 103, "MODULE", kString),
    FIELD(SubsRecord, disabled, 102, "DISABLED", kBool),
    FIELD(SubsRecord, uid, 27, "UID", kInt32),
};

// EXPR has 201 bytes, which leaves room for 200 Windows-1251 characters and the zero.
constexpr std::array kExprFields = {
    FIELD(ExprRecord, id, 1, "ID", kInt32),
    FIELD(ExprRecord, parent, 2, "PARENT", kInt32),
    FIELD(ExprRecord, name, 3, "NAME", kString),
    FIELD(ExprRecord, expr, 31, "EXPR", kString),
};

constexpr std::array kSimItemFields = {
    FIELD(SimItemRecord, id, 1, "ID", kInt32),
    FIELD(SimItemRecord, parent, 2, "PARENT", kInt32),
    FIELD(SimItemRecord, name, 3, "NAME", kString),
    FIELD(SimItemRecord, typ, FIELD_TYP, "TYP", kByte),
    FIELD(SimItemRecord, period, FIELD_PERIOD, "PERIOD", kInt32),
    FIELD(SimItemRecord, phase, 98, "PHASE", kInt32),
    FIELD(SimItemRecord, update_interval, FIELD_UPDATE_INTERVAL, "UPDATE_INTERVAL", kInt32),
};

// GROUP, not PARENT, is the field that refers to another row here. NUM_SEND_REPEATS takes one byte
// under id 104, the id that MODBUS_PORTS uses for a four-byte BAUD_RATE, so width has to come from
// the descriptor and not from the id.
constexpr std::array kIecLinkFields = {
    FIELD(IecLinkRecord, id, 1, "ID", kInt32),
    FIELD(IecLinkRecord, parent, 2, "PARENT", kInt32),
    FIELD(IecLinkRecord, name, 3, "NAME", kString),
    FIELD(IecLinkRecord, protocol, 90, "PROTOCOL", kByte),
    FIELD(IecLinkRecord, mode, 91, "MODE", kByte),
    FIELD(IecLinkRecord, transport, FIELD_TRANSPORT, "TRANSPORT", kString),
    FIELD(IecLinkRecord, max_send, 57, "MAX_SEND", kByte),
    FIELD(IecLinkRecord, max_recv, 58, "MAX_RECV", kByte),
    FIELD(IecLinkRecord, t0, 110, "T0", kInt16),
    FIELD(IecLinkRecord, con_timeo, 82, "CON_TIMEO", kInt16),
    FIELD(IecLinkRecord, term_timeo, 83, "TERM_TIMEO", kInt16),
    FIELD(IecLinkRecord, len_dev, 93, "LEN_DEV", kByte),
    FIELD(IecLinkRecord, len_cot, 94, "LEN_COT", kByte),
    FIELD(IecLinkRecord, len_addr, 95, "LEN_ADDR", kByte),
    REF_FIELD(IecLinkRecord, group, 45, "GROUP", kInt32, TABLE_GROUP),
    FIELD(IecLinkRecord, disabled, 102, "DISABLED", kBool),
    FIELD(IecLinkRecord, collect_data, FIELD_COLLECT_DATA, "COLLECT_DATA", kBool),
    FIELD(IecLinkRecord, num_send_repeats, 104, "NUM_SEND_REPEATS", kByte),
    FIELD(IecLinkRecord, crc_protection, 105, "CRC_PROTECTION", kByte),
    FIELD(IecLinkRecord, send_timeout, 106, "SEND_TIMEOUT", kInt16),
    FIELD(IecLinkRecord, receive_timeout, 107, "RECEIVE_TIMEOUT", kInt16),
    FIELD(IecLinkRecord, idle_timeout, 108, "IDLE_TIMEOUT", kInt16),
    FIELD(IecLinkRecord, anonymous, 109, "ANONYMOUS", kBool),
};

// The sixteen poll values form one array in the struct but separate fields here, so each can be
// found and changed alone. ARRAY_FIELD steps two bytes per index: poll starts at offset 70, so
// POLL_1 is at 70 and POLL_16 at 70 + 2 * 15 = 100. The column number is one more than the index.
// DATA_TIMEOUT comes before them in this order although it lies after them, at 102.
constexpr std::array kIecDevFields = {
    FIELD(IecDevRecord, id, 1, "ID", kInt32),
    REF_FIELD(IecDevRecord, parent, 2, "PARENT", kInt32, TABLE_IEC_LINK),
    FIELD(IecDevRecord, name, 3, "NAME", kString),
    FIELD(IecDevRecord, disabled, 102, "DISABLED", kBool),
    FIELD(IecDevRecord, addr, FIELD_ADDR, "ADDR", kInt16),
    FIELD(IecDevRecord, link_addr, 8, "LINK_ADDR", kInt16),
    FIELD(IecDevRecord, interrogation_period, 59, "INTERROGATION_PERIOD", kInt16),
    FIELD(IecDevRecord, sync, 65, "SYNC", kBool),
    FIELD(IecDevRecord, sync_per, 62, "SYNC_PER", kInt16),
    FIELD(IecDevRecord, data_timeout, 7, "DATA_TIMEOUT", kInt16),
    ARRAY_FIELD(IecDevRecord, poll, 0, 66, "POLL_1"),
    ARRAY_FIELD(IecDevRecord, poll, 1, 67, "POLL_2"),
    ARRAY_FIELD(IecDevRecord, poll, 2, 68, "POLL_3"),
    ARRAY_FIELD(IecDevRecord, poll, 3, 69, "POLL_4"),
    ARRAY_FIELD(IecDevRecord, poll, 4, 70, "POLL_5"),
    ARRAY_FIELD(IecDevRecord, poll, 5, 71, "POLL_6"),
    ARRAY_FIELD(IecDevRecord, poll, 6, 72, "POLL_7"),
    ARRAY_FIELD(IecDevRecord, poll, 7, 73, "POLL_8"),
    ARRAY_FIELD(IecDevRecord, poll, 8, 74, "POLL_9"),
    ARRAY_FIELD(IecDevRecord, poll, 9, 75, "POLL_10"),
    ARRAY_FIELD(IecDevRecord, poll, 10, 76, "POLL_11"),
    ARRAY_FIELD(IecDevRecord, poll, 11, 77, "POLL_12"),
    ARRAY_FIELD(IecDevRecord, poll, 12, 78, "POLL_13"),
    ARRAY_FIELD(IecDevRecord, poll, 13, 79, "POLL_14"),
    ARRAY_FIELD(IecDevRecord, poll, 14, 80, "POLL_15"),
    ARRAY_FIELD(IecDevRecord, poll, 15, 81, "POLL_16"),
};

constexpr std::array kModbusPortFields = {
    FIELD(ModbusPortRecord, id, 1, "ID", kInt32),
    FIELD(ModbusPortRecord, parent, 2, "PARENT", kInt32),
    FIELD(ModbusPortRecord, name, 3, "NAME", kString),
    FIELD(ModbusPortRecord, transport, FIELD_TRANSPORT, "TRANSPORT", kString),
    FIELD(ModbusPortRecord, mode, FIELD_PORT_MODE, "MODE", kByte),
    FIELD(ModbusPortRecord, host, 22, "HOST", kString),
    FIELD(ModbusPortRecord, port, 63, "PORT", kInt16),
    FIELD(ModbusPortRecord, baud_rate, 104, "BAUD_RATE", kInt32),
    FIELD(ModbusPortRecord, disabled, 102, "DISABLED", kBool),
};

// Id 4 is a time here, a text in SERVER_PARAMS and a row id in TS, so the kind must be read from
// the descriptor of the right type.
constexpr std::array kFileFields = {
    FIELD(FileRecord, id, 1, "ID", kInt32),
    FIELD(FileRecord, name, 3, "NAME", kString),
    FIELD(FileRecord, modified, 4, "MODIFIED", kTime),
    FIELD(FileRecord, crc, 5, "CRC", kInt32),
};

// The described fields end at byte 159 of a 264-byte record; the remaining 105 bytes have no
// descriptor and stay zero in a default record.
constexpr std::array kTsParamsFields = {
    FIELD(TsParamsRecord, id, 1, "ID", kInt32),
    FIELD(TsParamsRecord, name, 3, "NAME", kString),
    FIELD(TsParamsRecord, lbl_open, 14, "LBL_OPEN", kString),
    FIELD(TsParamsRecord, lbl_close, 15, "LBL_CLOSE", kString),
    FIELD(TsParamsRecord, clr_open, 60, "CLR_OPEN", kByte),
    FIELD(TsParamsRecord, clr_close, 61, "CLR_CLOSE", kByte),
};

constexpr std::array kServerParamFields = {
    FIELD(ServerParamRecord, id, 1, "ID", kInt32),
    FIELD(ServerParamRecord, name, 3, "NAME", kString),
    FIELD(ServerParamRecord, value, 4, "VALUE", kString),
};

// Rows of this type have neither NAME nor PARENT, so code that handles rows of any kind cannot
// count on either field.
constexpr std::array kIecTransmitFields = {
    FIELD(IecTransmitRecord, id, 1, "ID", kInt32),
    FIELD(IecTransmitRecord, item_tid, FIELD_ITEM_TID, "ITEM_TID", kByte),
    FIELD(IecTransmitRecord, item_rid, FIELD_ITEM_RID, "ITEM_RID", kInt32),
    FIELD(IecTransmitRecord, subs, 6, "SUBS", kInt32),
    FIELD(IecTransmitRecord, device, FIELD_DEVICE, "DEVICE", kInt32),
    FIELD(IecTransmitRecord, device_item, FIELD_DEVICE_ITEM, "DEVICE_ITEM", kInt32),
};

constexpr std::array kStatisticsDeviceFields = {
    FIELD(StatisticsDeviceRecord, id, 1, "ID", kInt32),
    FIELD(StatisticsDeviceRecord, parent, 2, "PARENT", kInt32),
    FIELD(StatisticsDeviceRecord, name, 3, "NAME", kString),
    FIELD(StatisticsDeviceRecord, disabled, 102, "DISABLED", kBool),
};

#undef FIELD
#undef REF_FIELD
#undef MARKED_FIELD
#undef ARRAY_FIELD

// What every field table must satisfy: ID first, ids unique, sizes that
// match their kinds, fields inside the record and apart from each other.
template <size_t N>
constexpr bool IsValidFieldTable(const std::array<FieldDescriptor, N>& fields, size_t record_size) {
  // Pins the row id to the first four bytes of each checked record type.
  const FieldDescriptor& first = fields[0];
  if (first.id != FIELD_ID || first.offset != 0 || first.size != 4 ||
      first.kind != FieldKind::kInt32)
    return false;
  for (size_t i = 0; i < N; ++i) {
    const FieldDescriptor& f = fields[i];
    // field_id() keeps only the low byte, so an id of 257 would be taken for 1. With this range
    // enforced, comparing whole ids below also proves the low bytes unique.
    if (f.id < 1 || f.id > 255) return false;
    const int32_t expected = FieldKindSize(f.kind);
    // An expected size of 0 marks a text, which needs at least one character and its zero. Other
    // kinds must match exactly: a two-byte member described as kInt32 fails because 2 is not 4. A
    // value that is no kind expects -1, which no sizeof result equals.
    if (expected == 0 ? f.size < 2 : f.size != expected) return false;
    // The negative test comes first, so the cast to size_t cannot turn a bad offset into a huge
    // one. A field may end exactly at the record's end, as DATA_TIMEOUT does: 102 + 2 = 104.
    if (f.offset < 0 || static_cast<size_t>(f.offset + f.size) > record_size) return false;
    for (size_t j = 0; j < i; ++j) {
      const FieldDescriptor& g = fields[j];
      if (g.id == f.id) return false;
      // Treats each field as a half-open byte range, so neighbours may touch. A field at 60 of
      // size 2 and one at 62 pass, since 62 < 60 + 2 is false; at 61 the second would overlap and
      // fail.
      if (f.offset < g.offset + g.size && g.offset < f.offset + f.size) return false;
    }
  }
  return true;
}

// A broken table stops the build here instead of misreading rows at run time. MakeType does not
// repeat the check, so a new table needs its own line in this list.
static_assert(IsValidFieldTable(kTsFields, sizeof(TsRecord)));
static_assert(IsValidFieldTable(kTitFields, sizeof(TitRecord)));
static_assert(IsValidFieldTable(kModbusDeviceFields, sizeof(ModbusDeviceRecord)));
static_assert(IsValidFieldTable(kGroupFields, sizeof(GroupRecord)));
static_assert(IsValidFieldTable(kUserFields, sizeof(UserRecord)));
static_assert(IsValidFieldTable(kHistoricalDbFields, sizeof(HistoricalDbRecord)));
static_assert(IsValidFieldTable(kSubsFields, sizeof(SubsRecord)));
static_assert(IsValidFieldTable(kExprFields, sizeof(ExprRecord)));
static_assert(IsValidFieldTable(kSimItemFields, sizeof(SimItemRecord)));
static_assert(IsValidFieldTable(kIecLinkFields, sizeof(IecLinkRecord)));
static_assert(IsValidFieldTable(kIecDevFields, sizeof(IecDevRecord)));
static_assert(IsValidFieldTable(kModbusPortFields, sizeof(ModbusPortRecord)));
static_assert(IsValidFieldTable(kFileFields, sizeof(FileRecord)));
static_assert(IsValidFieldTable(kTsParamsFields, sizeof(TsParamsRecord)));
static_assert(IsValidFieldTable(kServerParamFields, sizeof(ServerParamRecord)));
static_assert(IsValidFieldTable(kIecTransmitFields, sizeof(IecTransmitRecord)));
static_assert(IsValidFieldTable(kStatisticsDeviceFields, sizeof(StatisticsDeviceRecord)));

// Default records: zero bytes, then the values below. Types not listed
// default to all zero.
template <class Record>
void SetDefaults(Record*) {}

// Being an ordinary function for an exact type, this is preferred to the empty template above.
// Such overloads must stand before DefaultRecord: one declared later would not be found from
// there, and the type would quietly default to all zero.
void SetDefaults(TsRecord* r) {
  r->tag.severity = 1;
  // Differs from tag.parent and tag.historical_db, which keep the 0 they get from the zeroed
  // record.
  r->params = -1;
}

// conversion and clamping stay 0. The ir pair spans the whole unsigned 16-bit range, 0 to 65535,
// and the eu pair runs from -100 to 100.
void SetDefaults(TitRecord* r) {
  r->tag.severity = 1;
  r->fmt.Set("0.####");
  r->eu_lo = -100.0;
  r->eu_hi = 100.0;
  r->ir_lo = 0.0;
  r->ir_hi = 65535.0;
  // Zero bytes would read as real limits of 0.0, so all four are marked as not set explicitly.
  r->lim_lo = r->lim_hi = r->lim_lolo = r->lim_hihi = kNoValue;
}

// disabled keeps its 0, so unlike the two IEC types a new device of this kind starts enabled.
void SetDefaults(ModbusDeviceRecord* r) {
  r->address = 1;
  r->repeat_count = 3;
}

void SetDefaults(HistoricalDbRecord* r) { r->depth = 1; }

// typ and phase stay 0.
void SetDefaults(SimItemRecord* r) {
  r->period = 60000;
  r->update_interval = 1000;
}

// The text, reference and mode fields not assigned here stay zero, as do num_send_repeats,
// crc_protection and anonymous.
void SetDefaults(IecLinkRecord* r) {
  r->disabled = 1;  // new links start disabled
  r->max_send = 12;
  r->max_recv = 8;
  r->t0 = 30;
  r->con_timeo = 5;
  r->term_timeo = 30;
  r->len_dev = 2;
  r->len_cot = 2;
  r->len_addr = 3;
  r->collect_data = 1;
  r->send_timeout = 15;
  r->receive_timeout = 10;
  r->idle_timeout = 30;
}

// Starts disabled like its link. The poll values, sync settings, interrogation period and data
// timeout stay 0.
void SetDefaults(IecDevRecord* r) {
  r->disabled = 1;
  r->addr = 1;
  r->link_addr = 1;
}

void SetDefaults(TsParamsRecord* r) {
  r->clr_open = 255;
  r->clr_close = 255;
}

// The default record of a type, made once: a table loaded at the start
// prepares one for every row.
template <class Record>
const Record& DefaultRecord() {
  // Each Record type gets its own static, built on the first call; the language makes that first
  // call safe when threads race. The lambda lets the object be filled in and still be const
  // afterwards.
  static const Record record = [] {
    // The empty braces zero the whole struct, spare members included. Without them the bytes that
    // no default sets would be indeterminate and would be copied into new rows.
    Record made{};
    SetDefaults(&made);
    return made;
  }();
  return record;
}

template <class Record>
void InitRecord(void* out) {
  // Overwrites all sizeof(Record) bytes at out, so the buffer must be at least that long and needs
  // no clearing first. The untyped parameter gives all instances one signature, which is what lets
  // RecordType hold them in init_record.
  std::memcpy(out, &DefaultRecord<Record>(), sizeof(Record));
}

template <class Record, size_t N>
constexpr RecordType MakeType(int32_t layout_version,
                              const std::array<FieldDescriptor, N>& fields) {
  // Kind and size come from the struct itself, but the caller has to pass the field table that
  // belongs to it. RecordType keeps a span, not a copy, so the array must outlive it; the constant
  // tables above do.
  return RecordType{Record::kKind, sizeof(Record), layout_version, fields, &InitRecord<Record>};
}

// FindRecordType uses kind - 1 as the index, so the entries must stand in TableKind order. Two
// swapped lines would still compile and would give each kind the other's layout. FILE and
// IEC_TRANSMIT have layout version 0, the others 2.
const RecordType kRecordTypes[kTableKindCount] = {
    MakeType<TsRecord>(2, kTsFields),
    MakeType<TitRecord>(2, kTitFields),
    MakeType<ModbusDeviceRecord>(2, kModbusDeviceFields),
    MakeType<GroupRecord>(2, kGroupFields),
    MakeType<UserRecord>(2, kUserFields),
    MakeType<HistoricalDbRecord>(2, kHistoricalDbFields),
    MakeType<SubsRecord>(2, kSubsFields),
    MakeType<ExprRecord>(2, kExprFields),
    MakeType<SimItemRecord>(2, kSimItemFields),
    MakeType<IecLinkRecord>(2, kIecLinkFields),
    MakeType<IecDevRecord>(2, kIecDevFields),
    MakeType<ModbusPortRecord>(2, kModbusPortFields),
    MakeType<FileRecord>(0, kFileFields),
    MakeType<TsParamsRecord>(2, kTsParamsFields),
    MakeType<ServerParamRecord>(2, kServerParamFields),
    MakeType<IecTransmitRecord>(0, kIecTransmitFields),
    MakeType<StatisticsDeviceRecord>(2, kStatisticsDeviceFields),
};

// Plain byte arithmetic with no check: the record must be of the type the descriptor belongs to.
const char* FieldStart(const FieldDescriptor& field, const void* record) {
  return static_cast<const char*>(record) + field.offset;
}

}  // namespace

// The kind is unsigned, so only the upper bound needs a test: 10 gives "IEC_LINK" and 18 gives the
// empty string. The result is never null.
const char* KindName(uint8_t kind) { return kind <= kTableKindCount ? kKindNames[kind] : ""; }

// Takes the raw byte, so 0 and unknown kinds fall to the default and give false. A new device kind
// has to be added here by hand, as nothing in the record tables marks it.
bool IsDeviceKind(uint8_t kind) {
  switch (kind) {
    case TABLE_MODBUS_DEVICES:
    case TABLE_SUBS:
    case TABLE_IEC_LINK:
    case TABLE_IEC_DEV:
    case TABLE_MODBUS_PORTS:
    case TABLE_STATISTICS_DEVICES:
      return true;
    default:
      return false;
  }
}

// A linear search that returns the position in descriptor order: in TS, id 13 (INVERSION) gives 9.
// At most one entry can match, because the tables are checked for duplicate ids.
int RecordType::FieldIndex(uint8_t field_id) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].field_id() == field_id) return static_cast<int>(i);
  return -1;
}

const FieldDescriptor* RecordType::FindField(uint8_t field_id) const {
  const int index = FieldIndex(field_id);
  // Points into the table behind the span, so for the types in kRecordTypes the result stays valid
  // for the whole run and must not be freed.
  return index < 0 ? nullptr : &fields[index];
}

const RecordType* FindRecordType(uint8_t kind) {
  // Kind 0 has to be refused as well as high values, since it would index entry -1. GROUP, 4, is
  // found at entry 3.
  if (kind < 1 || kind > kTableKindCount) return nullptr;
  return &kRecordTypes[kind - 1];
}

const FieldDescriptor& GetNameField(const RecordType& type) {
  const FieldDescriptor* field = type.FindField(FIELD_NAME);
  // Throwing lets callers use the reference without a null test, so call this only for types known
  // to have a name or be ready to catch.
  if (!field) throw std::runtime_error("bad field");
  return *field;
}

int32_t GetInt32Field(const FieldDescriptor& field, const void* record) {
  int32_t value;
  // Copying the bytes works at any address, however the row is aligned. Four bytes are read
  // whatever field.size says, so a one-byte field would bring in three bytes of its neighbours.
  std::memcpy(&value, FieldStart(field, record), sizeof value);
  return value;
}

std::string_view RecordTextBytes(const char* bytes, size_t size) {
  // strnlen stops at size, so a field with no zero gives all its bytes and nothing beyond is read.
  // The view borrows the record's memory: it must not outlive the row, and a later write to the
  // field changes what it shows.
  return std::string_view(bytes, strnlen(bytes, size));
}

std::string ReadRecordText(const char* bytes, size_t size) {
  return Cp1251ToUtf8(RecordTextBytes(bytes, size));
}

// All three checks run before the buffer is touched, which is what keeps the old text whole when
// one of them throws.
void WriteRecordText(char* bytes, size_t size, std::string_view utf8) {
  std::optional<std::string> converted = Utf8ToCp1251(utf8);
  if (!converted) throw std::invalid_argument("text has a character with no Windows-1251 form");
  // Reading stops at the first zero, so a zero inside the text would silently cut off what follows
  // it.
  if (converted->find('\0') != std::string::npos)
    throw std::invalid_argument("text holds a zero character");
  // Measures the converted text, not the UTF-8 input. Fifty Cyrillic letters are 100 bytes of
  // UTF-8 but 50 here, so they fit a 51-byte field; with 51 letters, 52 > 51 throws.
  if (converted->size() + 1 > size) throw std::invalid_argument("text too long for its field");
  // Clearing the whole field supplies the terminating zero and removes the tail of a longer old
  // text, so equal texts leave equal bytes. An empty text leaves the field all zero.
  std::memset(bytes, 0, size);
  std::memcpy(bytes, converted->data(), converted->size());
}

std::string GetFieldText(const FieldDescriptor& field, const void* record) {
  return ReadRecordText(FieldStart(field, record), static_cast<size_t>(field.size));
}

// No conversion and no copy: the result is Windows-1251, so it must not be compared with UTF-8
// text unless both are plain ASCII.
std::string_view GetFieldBytes(const FieldDescriptor& field, const void* record) {
  return RecordTextBytes(FieldStart(field, record), static_cast<size_t>(field.size));
}

// Exceptions from WriteRecordText pass through with the record unchanged. The descriptor's size,
// terminating zero included, is the limit that applies.
void SetFieldText(const FieldDescriptor& field, void* record, std::string_view utf8) {
  WriteRecordText(static_cast<char*>(record) + field.offset, static_cast<size_t>(field.size), utf8);
}

}  // namespace model
