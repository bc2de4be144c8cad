// Small shared functions of the IEC 60870-5 stack: time tags to file times
// and back (the tags carry local time), the log texts of tags and values,
// the mapping between causes of transmission and the IEC status codes, and
// the 16-bit CRC that protects IEC frames on request and MODBUS RTU frames.
//
// Thread contract: every function may be called from any thread; the time
// conversions follow the process's time zone (TZ).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/file_time.h"
#include "common/base/status.h"
#include "server/devices/crc16.h"
#include "server/devices/iec/iec_types.h"

namespace devices::iec {

// True when the fields the tag's kind carries lie in their ranges: minute
// 0-59, milliseconds below 60000, and for CP56Time2a hour 0-23, a day that
// exists in its month and year 1970-2069. A tag without time is valid.
bool TimeTagFieldsValid(const TimeTag& tag);

// A tag to a UTC file time, `now` standing for the moment of reception:
// no tag gives now; CP24Time2a takes the date and hour of now in local time
// with the tag's minute and milliseconds, and the previous hour when the
// tag's minute lies more than one minute after now's (a late tag from the
// end of the last hour); CP56Time2a is taken whole as local time. A tag
// whose fields are out of range gives now. Any other kind throws
// std::invalid_argument.
base::FileTime TimeTagToFileTime(const TimeTag& tag, base::FileTime now);
base::FileTime TimeTagToFileTime(const TimeTag& tag);

// A file time to a CP56Time2a tag in local time; day of week 1 = Monday ...
// 7 = Sunday, as IEC 60870-5-4 counts.
TimeTag FileTimeToTimeTag(base::FileTime time);
// The same for a run of times converted together (see LocalTimeConverter).
TimeTag FileTimeToTimeTag(base::FileTime time, base::LocalTimeConverter* local_time);

// Local date and time fields to a UTC file time (the base's conversion).
using base::LocalTimeFieldsToFileTime;

// "(null)"; "mm:ss.mmm" for CP24Time2a; "dd.mm.yyyy hh:mm:ss.mmm" otherwise.
std::string TimeTagText(const TimeTag& tag);
// "1"/"0" for a single point, the integer (signed or unsigned as its kind),
// the float's shortest text, "(invalid)" for any other kind.
std::string ValueText(const InfoObject& object);
// The same text written into `out`, which has room for kValueTextMax
// characters (no NUL is written); returns its length.
inline constexpr size_t kValueTextMax = 24;
size_t ValueTextTo(const InfoObject& object, char* out);

// The name of a cause octet in logs: the names of the causes the system
// uses and of its negative answers 108-111, else "FAILED" with P/N and
// "UNKNOWN" without.
const char* CauseText(uint8_t cause);

// Cause octet to status: cause bits 44-47 give the four "unrecognised"
// statuses, any other octet with P/N the general negative confirmation, the
// rest success (0).
base::StatusCode CauseToStatus(uint8_t cause);
// Status to the cause octet that answers with it: `positive` for success.
uint8_t StatusToCause(base::StatusCode status, uint8_t positive);

// The frame trailer's CRC (server/devices/crc16.h), shared with MODBUS RTU.
using devices::Crc16Modbus;

}  // namespace devices::iec
