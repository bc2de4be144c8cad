// The records of the IEC 60870-5 application layer that the codec, the link
// layers and the sessions share: the ASDU header, one information object,
// its time tag, and the sizes of the address fields a link is set up with.
//
// Plain records: copy them freely, from any thread.
#pragma once

#include <cstdint>

namespace devices::iec {

// Type identifications the system codes (monitoring direction first).
enum AsduType : uint8_t {
  M_SP_NA_1 = 1,
  M_SP_TA_1 = 2,
  M_ME_NA_1 = 9,
  M_ME_NB_1 = 11,
  M_ME_TB_1 = 12,
  M_ME_NC_1 = 13,
  M_IT_NA_1 = 15,
  M_SP_TB_1 = 30,
  M_ME_TD_1 = 34,
  M_ME_TE_1 = 35,
  M_ME_TF_1 = 36,
  M_IT_TB_1 = 37,
  C_SC_NA_1 = 45,
  M_EI_NA_1 = 70,
  C_IC_NA_1 = 100,
  C_CI_NA_1 = 101,
  C_RD_NA_1 = 102,
  C_CS_NA_1 = 103,
  C_RP_NA_1 = 105,
  P_ME_NC_1 = 112,
};

// Causes of transmission (bits 0-5 of the cause octet) and its flag bits.
inline constexpr uint8_t kCauseSporadic = 3;
inline constexpr uint8_t kCauseRequested = 5;
inline constexpr uint8_t kCauseActivation = 6;
inline constexpr uint8_t kCauseActivationConfirm = 7;
inline constexpr uint8_t kCauseDeactivation = 8;
inline constexpr uint8_t kCauseDeactivationConfirm = 9;
inline constexpr uint8_t kCauseActivationTermination = 10;
inline constexpr uint8_t kCauseUnknownType = 44;
inline constexpr uint8_t kCauseUnknownCause = 45;
inline constexpr uint8_t kCauseUnknownCommonAddress = 46;
inline constexpr uint8_t kCauseUnknownIoa = 47;
inline constexpr uint8_t kCauseMask = 0x3F;
// Qualifier of interrogation: general, and the last of groups 1..16.
inline constexpr uint8_t kQoiGeneral = 20;
inline constexpr uint8_t kQoiLastGroup = 36;
inline constexpr uint8_t kCauseNegative = 0x40;  // P/N
inline constexpr uint8_t kCauseTest = 0x80;      // T

// Quality octet bits (SIQ, QDS; IV also in the counter sequence octet).
inline constexpr uint8_t kQualityInvalid = 0x80;      // IV
inline constexpr uint8_t kQualityNotTopical = 0x40;   // NT
inline constexpr uint8_t kQualitySubstituted = 0x20;  // SB
inline constexpr uint8_t kQualityBlocked = 0x10;      // BL

// Octets of the address fields, as a link is configured: information object
// address 1 to 3, cause of transmission 1 or 2, common address 1 or 2.
struct FieldSizes {
  uint8_t ioa = 3;
  uint8_t cot = 2;
  uint8_t ca = 2;

  bool Valid() const {
    return ioa >= 1 && ioa <= 3 && cot >= 1 && cot <= 2 && ca >= 1 && ca <= 2;
  }
  // The broadcast common address: every bit of the field set (65535 with
  // two octets, 255 with one).
  uint32_t BroadcastAddress() const { return ca == 1 ? 0xFFu : 0xFFFFu; }
  bool operator==(const FieldSizes&) const = default;
};

struct AsduHeader {
  uint8_t type = 0;
  uint8_t vsq = 0;    // bit 7 SQ, bits 0-6 number of objects
  uint8_t cause = 0;  // the first octet of the cause field
  uint32_t common_address = 0;

  bool sequence() const { return (vsq & 0x80) != 0; }
  uint8_t count() const { return vsq & 0x7F; }
  bool operator==(const AsduHeader&) const = default;
};

enum TimeTagKind : uint8_t {
  kTimeTagNone = 0,
  kTimeTagCp24 = 3,  // CP24Time2a
  kTimeTagCp56 = 7,  // CP56Time2a
};

inline constexpr uint8_t kTimeTagInvalid = 0x01;  // flags: IV of the tag

struct TimeTag {
  uint8_t kind = kTimeTagNone;
  uint16_t milliseconds = 0;  // seconds x 1000 + milliseconds
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 0;          // day of month
  uint8_t day_of_week = 0;  // 1 = Monday ... 7 = Sunday, 0 = not used
  uint8_t month = 0;
  uint16_t year = 0;  // full year
  uint8_t flags = 0;

  bool operator==(const TimeTag&) const = default;
};

enum ValueKind : uint8_t {
  kSinglePoint = 0,  // the value is bit 0 of the quality octet
  kSignedInteger = 1,
  kFloat = 2,
  kUnsignedInteger = 3,
  // 4 and above: not a value
};

// One information object. For the command and system types `quality` holds
// the qualifier octet as it travels (SCO, COI, QOI, QCC, QRP, QPM).
struct InfoObject {
  uint32_t ioa = 0;
  uint8_t quality = 0;
  uint8_t kind = kSinglePoint;
  // The type identification the object travels in: integrated totals read
  // their quality differently (see IsGoodQuality).
  uint8_t type = 0;
  uint32_t value = 0;  // an integer, or the bits of an IEEE single
  TimeTag time;

  bool operator==(const InfoObject&) const = default;
};

}  // namespace devices::iec
