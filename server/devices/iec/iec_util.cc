/*
 * Turns the local time tags of information objects into absolute file times and back, writes tags,
 * values and causes as log text, and translates between cause octets and status codes. Tags pass a
 * range check before any conversion, and one that fails it yields the reception time, so a damaged
 * tag does not lose its value. The full tag carries its own date, while the short one borrows date
 * and hour from the reception time. The cause functions work on the whole octet, flag bits
 * included, so that a negative answer can be told from a positive one. Nothing here keeps state
 * between calls.
 */
#include "server/devices/iec/iec_util.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "common/base/dtoa.h"

namespace devices::iec {

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table directly, so it must be 1 to 12; TimeTagFieldsValid tests the month
// earlier in the same && chain, and that order has to stay.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool TimeTagFieldsValid(const TimeTag& tag) {
  switch (tag.kind) {
    case kTimeTagNone:
      return true;
    case kTimeTagCp24:
      return tag.minute < 60 && tag.milliseconds < 60'000;
    case kTimeTagCp56:
      return tag.minute < 60 && tag.milliseconds < 60'000 && tag.hour < 24 &&
             tag.year >= 1970 && tag.year <= 2069 && tag.month >= 1 && tag.month <= 12 &&
             tag.day >= 1 && tag.day <= DaysInMonth(tag.year, tag.month);
    default:
      return false;
  }
}

base::FileTime TimeTagToFileTime(const TimeTag& tag, base::FileTime now) {
  // This test comes before the range check because TimeTagFieldsValid also returns false for an
  // unknown kind, which would then quietly give now instead of throwing.
  if (tag.kind != kTimeTagNone && tag.kind != kTimeTagCp24 && tag.kind != kTimeTagCp56)
    throw std::invalid_argument("bad time tag kind");
  if (tag.kind == kTimeTagNone || !TimeTagFieldsValid(tag)) return now;

  base::TimeFields fields = {};
  fields.minute = tag.minute;
  fields.second = tag.milliseconds / 1000;
  fields.millisecond = tag.milliseconds % 1000;
  if (tag.kind == kTimeTagCp56) {
    fields.year = tag.year;
    fields.month = tag.month;
    fields.day = tag.day;
    fields.hour = tag.hour;
    const base::FileTime time = LocalTimeFieldsToFileTime(fields);
    // A result of 0 from the conversion is taken as no time, and the reception time stands in for
    // it.
    return time != 0 ? time : now;
  }

  // The local hour began the local minutes and seconds of now ago; counting
  // in absolute time keeps the hours around a change of summer time apart.
  const base::TimeFields local_now = base::FileTimeToLocalTimeFields(now);
  // At 10:05:30 local this is 330 seconds. The last term adds what now holds below a millisecond,
  // which the local fields drop; without it the start of the hour would carry that remainder. The
  // min keeps the subtraction from going below zero.
  const base::FileTime into_hour =
      (base::FileTime(local_now.minute) * 60 + local_now.second) * base::kFileTimePerSecond +
      base::FileTime(local_now.millisecond) * base::kFileTimePerMillisecond +
      now % base::kFileTimePerMillisecond;
  base::FileTime hour_start = now - std::min(now, into_hour);
  // A tag stamped in the last minutes of the previous hour arrives after the
  // hour turned; a minute or so ahead of our clock is the device's drift.
  const base::FileTime hour = 3600 * base::kFileTimePerSecond;
  // With now at 10:05:30 the limit is 6: minute 6 stays in this hour and gives 10:06, minute 7
  // goes back and gives 09:07. When now's minute is 58 or 59, no valid tag goes back.
  if (tag.minute > local_now.minute + 1) {
    // Within the first hour of the file time scale there is no earlier hour to step back to.
    if (hour_start < hour) return now;
    hour_start -= hour;
  }
  return hour_start + base::FileTime(tag.minute) * 60 * base::kFileTimePerSecond +
         base::FileTime(tag.milliseconds) * base::kFileTimePerMillisecond;
}

base::FileTime TimeTagToFileTime(const TimeTag& tag) {
  return TimeTagToFileTime(tag, base::FileTimeNow());
}

TimeTag FileTimeToTimeTag(base::FileTime time) {
  base::LocalTimeConverter local_time;
  return FileTimeToTimeTag(time, &local_time);
}

TimeTag FileTimeToTimeTag(base::FileTime time, base::LocalTimeConverter* local_time) {
  const base::TimeFields local = (*local_time)(time);
  TimeTag tag;
  tag.kind = kTimeTagCp56;
  // Seconds and milliseconds share one field: 59 s and 999 ms give 59999, which fits 16 bits.
  tag.milliseconds = static_cast<uint16_t>(local.second * 1000 + local.millisecond);
  tag.minute = static_cast<uint8_t>(local.minute);
  tag.hour = static_cast<uint8_t>(local.hour);
  tag.day = static_cast<uint8_t>(local.day);
  // The local fields count Sunday as 0, which in a tag means that the day is not used, so Sunday
  // becomes 7.
  tag.day_of_week = static_cast<uint8_t>(local.day_of_week == 0 ? 7 : local.day_of_week);
  tag.month = static_cast<uint8_t>(local.month);
  tag.year = local.year;
  tag.flags = 0;
  return tag;
}

std::string TimeTagText(const TimeTag& tag) {
  char text[64];
  const unsigned seconds = tag.milliseconds / 1000;
  const unsigned milliseconds = tag.milliseconds % 1000;
  if (tag.kind == kTimeTagNone) return "(null)";
  if (tag.kind == kTimeTagCp24) {
    std::snprintf(text, sizeof text, "%02u:%02u.%03u", unsigned(tag.minute), seconds,
                  milliseconds);
  } else {
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u.%03u", unsigned(tag.day),
                  unsigned(tag.month), unsigned(tag.year), unsigned(tag.hour),
                  unsigned(tag.minute), seconds, milliseconds);
  }
  return text;
}

// FormatShortestTo is given no buffer size, so the promised room must cover its longest text.
static_assert(kValueTextMax >= base::kShortestTextMax);

// The length is how far the write got. The longest integer text, -2147483648, has 11 characters,
// so to_chars cannot run out of room and its error code is not looked at.
size_t ValueTextTo(const InfoObject& object, char* out) {
  const auto put = [out](std::string_view text) {
    std::copy(text.begin(), text.end(), out);
    return text.size();
  };
  switch (object.kind) {
    case kSinglePoint:
      return put((object.quality & 1) ? "1" : "0");
    case kSignedInteger:
      return static_cast<size_t>(
          std::to_chars(out, out + kValueTextMax, static_cast<int32_t>(object.value)).ptr - out);
    case kUnsignedInteger:
      return static_cast<size_t>(std::to_chars(out, out + kValueTextMax, object.value).ptr - out);
    case kFloat:
      return base::FormatShortestTo(std::bit_cast<float>(object.value), out);
    default:
      return put("(invalid)");
  }
}

std::string ValueText(const InfoObject& object) {
  char text[kValueTextMax];
  // The length must be passed along, since the characters are not terminated.
  return std::string(text, ValueTextTo(object, text));
}

// The octet is matched with its flags, so 108 is 44 with P/N (64 + 44). A plain 44 therefore reads
// "UNKNOWN", and the test bit also hides a name: 0x87 is "UNKNOWN" although 7 is "ACTIVATED".
const char* CauseText(uint8_t cause) {
  switch (cause) {
    case 0: return "UNPROCESSED";
    case 3: return "SPORADIC";
    case 5: return "REQUESTED_DATA";
    case 6: return "ACTIVATE";
    case 7: return "ACTIVATED";
    case 8: return "DEACTIVATE";
    case 9: return "DEACTIVATED";
    case 10: return "TERMINATED";
    case 108: return "COT_UNKNOWN_TYPE";
    case 109: return "COT_UNKNOWN_COT";
    case 110: return "COT_UNKNOWN_DEVICE";
    case 111: return "COT_UNKNOWN_ADDRESS";
    default: return (cause & kCauseNegative) ? "FAILED" : "UNKNOWN";
  }
}

base::StatusCode CauseToStatus(uint8_t cause) {
  // Masking removes P/N and T, so 0x2C, 0x6C and 0xEC all become 44. The specific causes are
  // looked up before P/N is tested, otherwise 0x6C would give only the general error.
  switch (cause & kCauseMask) {
    case 44: return base::STATUS_IEC_BAD_TYPE;
    case 45: return base::STATUS_IEC_BAD_CAUSE;
    case 46: return base::STATUS_IEC_BAD_COMMON_ADDRESS;
    case 47: return base::STATUS_IEC_BAD_OBJECT_ADDRESS;
    default: break;
  }
  return (cause & kCauseNegative) ? base::STATUS_IEC_ERROR : 0;
}

uint8_t StatusToCause(base::StatusCode status, uint8_t positive) {
  switch (status) {
    case base::STATUS_IEC_BAD_TYPE: return kCauseNegative | 44;
    case base::STATUS_IEC_BAD_CAUSE: return kCauseNegative | 45;
    case base::STATUS_IEC_BAD_COMMON_ADDRESS: return kCauseNegative | 46;
    case base::STATUS_IEC_BAD_OBJECT_ADDRESS: return kCauseNegative | 47;
    default: break;
  }
  // A failure without a cause of its own becomes 64 + 10 = 74, which CauseToStatus reads back as
  // STATUS_IEC_ERROR. Zero and positive statuses pass the caller's cause through unchanged.
  return status < 0 ? kCauseNegative | kCauseActivationTermination : positive;
}

}  // namespace devices::iec
