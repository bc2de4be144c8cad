/*
 * Turns fields of raw records into text for people and back, guided by a descriptor that gives
 * kind, offset and size. Reading, parsing and clearing share one descriptor check and one set of
 * marker values, so a number or flag cleared here is shown as empty text. A descriptor that fails
 * the check gives empty text when read but a thrown status when written. The later functions build
 * display text for live values and list the statistics channels of an object path.
 */
#include "client/link/field_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "client/link/time_text.h"
#include "common/base/code_page.h"
#include "common/base/dtoa.h"
#include "common/base/status.h"
#include "common/model/value_text.h"

namespace client {
namespace {

using model::FieldDescriptor;
using model::FieldKind;

// Markers for a field without a value. Their types matter too: Write copies as many bytes as its
// argument has, so each marker is as wide as its field.
constexpr uint8_t kNoByte = 255;
constexpr uint16_t kNoInt16 = 0xFFFF;
constexpr int32_t kNoInt32 = -1;

// Whether the descriptor is one of the seven kinds with the size it needs.
bool IsKnownField(const FieldDescriptor& field) {
  // A negative size means an unknown kind. Zero means the descriptor sets the size itself, at
  // least 2 bytes. Any other size must match exactly, because Read and Write go by sizeof(T) and
  // do not look at field.size.
  const int32_t size = model::FieldKindSize(field.kind);
  if (size < 0) return false;
  return size == 0 ? field.size >= 2 : field.size == size;
}

// Copies the bytes out instead of casting the pointer, since the offset need not be aligned for T.
template <class T>
T Read(const void* record, const FieldDescriptor& field) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + field.offset, sizeof value);
  return value;
}

// The type of the argument decides how many bytes are overwritten, so callers cast to the field's
// width first.
template <class T>
void Write(void* record, const FieldDescriptor& field, T value) {
  std::memcpy(static_cast<uint8_t*>(record) + field.offset, &value, sizeof value);
}

[[noreturn]] void ThrowInvalid() { throw base::kResultInvalidArg; }

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // For " 12 " first is 1 and the last non-blank is 2, which gives a length of 2.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text as a whole decimal number without sign, at most `max`.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
  text = TrimBlanks(text);
  // Looking at the first character refuses a sign; the empty test must come before it.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters as in "12a", and the last test refuses 256 when max
  // is 255.
  if (error != std::errc() || end != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}

std::optional<uint8_t> ParseBool(std::string_view text) {
  text = TrimBlanks(text);
  // Russian and English words are both read, although FieldValueToText writes the Russian ones.
  // Digits such as "1" are refused.
  if (base::EqualsIgnoreCase(text, "Да") || base::EqualsIgnoreCase(text, "Yes")) return 1;
  if (base::EqualsIgnoreCase(text, "Нет") || base::EqualsIgnoreCase(text, "No")) return 0;
  return std::nullopt;
}

// Reads the digits of one date or time field from the cursor: at least
// `min_digits`, at most `max_digits`.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  // On failure the digits already read stay consumed and *out is unchanged, so callers give up
  // rather than retry. They ask for at most 4 digits, so the largest value, 9999, fits uint16_t.
  bool Number(int min_digits, int max_digits, uint16_t* out) {
    int digits = 0;
    uint32_t value = 0;
    while (digits < max_digits && pos_ < text_.size() && text_[pos_] >= '0' &&
           text_[pos_] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text_[pos_++] - '0');
      ++digits;
    }
    // Another digit right behind would make the field longer than allowed.
    if (digits < min_digits || (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'))
      return false;
    *out = static_cast<uint16_t>(value);
    return true;
  }
  // Moves the cursor only on a match, which lets ParseDateTime probe for an optional part.
  bool Char(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Blanks() {
    const size_t start = pos_;
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    return pos_ > start;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<double> ParseDouble(std::string_view text) {
  text = TrimBlanks(text);
  // A leading '+' reads as the number after it; from_chars knows only '-'.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "inf" and "nan", so finiteness is checked separately. "1,5" stops at the
  // comma and fails the end check.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string FieldValueToText(const void* record, const FieldDescriptor& field) {
  if (!IsKnownField(field)) return std::string();
  switch (field.kind) {
    case FieldKind::kByte: {
      const uint8_t value = Read<uint8_t>(record, field);
      return value == kNoByte ? std::string() : std::to_string(value);
    }
    case FieldKind::kInt16: {
      const uint16_t value = Read<uint16_t>(record, field);
      return value == kNoInt16 ? std::string() : std::to_string(value);
    }
    case FieldKind::kInt32: {
      const int32_t value = Read<int32_t>(record, field);
      // Shown unsigned, to match the range ParseFieldValue takes: a stored -2 reads as 4294967294.
      return value == kNoInt32 ? std::string() : std::to_string(static_cast<uint32_t>(value));
    }
    case FieldKind::kString:
      return model::GetFieldText(field, record);
    case FieldKind::kBool: {
      const uint8_t value = Read<uint8_t>(record, field);
      if (value == kNoByte) return std::string();
      return value != 0 ? "Да" : "Нет";
    }
    case FieldKind::kTime:
      return FileTimeToText(Read<base::FileTime>(record, field),
                            kTimeTextDate | kTimeTextTime | kTimeTextMilliseconds);
    case FieldKind::kDouble: {
      const double value = Read<double>(record, field);
      return model::IsNoValue(value) ? std::string() : base::FormatShortest(value);
    }
  }
  return std::string();
}

// Numbers, flags and times are parsed completely before Write, so text that is refused leaves the
// field as it was. Empty text is refused for these kinds; emptying a field is the job of
// ClearFieldValue. A bad descriptor throws kResultFail, bad text kResultInvalidArg.
void ParseFieldValue(void* record, const FieldDescriptor& field, std::string_view text) {
  if (!IsKnownField(field)) throw base::kResultFail;
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kInt16:
    case FieldKind::kInt32: {
      // Checking against the field's own maximum stops the casts below from cutting a value short:
      // 256 for a byte is refused, not stored as 0.
      const uint64_t max = field.kind == FieldKind::kByte    ? 0xFF
                           : field.kind == FieldKind::kInt16 ? 0xFFFF
                                                             : 0xFFFFFFFF;
      const std::optional<uint64_t> value = ParseUnsigned(text, max);
      if (!value) ThrowInvalid();
      if (field.kind == FieldKind::kByte) Write(record, field, static_cast<uint8_t>(*value));
      if (field.kind == FieldKind::kInt16) Write(record, field, static_cast<uint16_t>(*value));
      if (field.kind == FieldKind::kInt32) Write(record, field, static_cast<uint32_t>(*value));
      return;
    }
    case FieldKind::kString:
      try {
        model::SetFieldText(field, record, text);
      } catch (const std::invalid_argument&) {
        // Gives string fields the same status for bad text as the other kinds.
        ThrowInvalid();
      }
      return;
    case FieldKind::kBool: {
      const std::optional<uint8_t> value = ParseBool(text);
      if (!value) ThrowInvalid();
      Write(record, field, *value);
      return;
    }
    case FieldKind::kTime:
      Write(record, field, ParseDateTime(text));
      return;
    case FieldKind::kDouble: {
      const std::optional<double> value = ParseDouble(text);
      if (!value) ThrowInvalid();
      Write(record, field, *value);
      return;
    }
  }
  throw base::kResultFail;
}

// Reads day.month.year hour:minute, with optional seconds and, after them, optional milliseconds.
// "5.3.2024 7:05" is accepted; "05.03.24 7:05" is not, because the year needs four digits.
base::FileTime ParseDateTime(std::string_view text) {
  DateScanner scan(TrimBlanks(text));
  // Zeroed, so seconds and milliseconds left out of the text count as 0.
  base::TimeFields fields{};
  const bool date = scan.Number(1, 2, &fields.day) && scan.Char('.') &&
                    scan.Number(1, 2, &fields.month) && scan.Char('.') &&
                    scan.Number(4, 4, &fields.year);
  const bool time = date && scan.Blanks() && scan.Number(1, 2, &fields.hour) && scan.Char(':') &&
                    scan.Number(1, 2, &fields.minute);
  if (!time) ThrowInvalid();
  if (scan.Char(':')) {
    if (!scan.Number(1, 2, &fields.second)) ThrowInvalid();
    // Exactly three digits are needed, so ".5" is refused rather than taken as 5 milliseconds.
    if (scan.Char('.') && !scan.Number(3, 3, &fields.millisecond)) ThrowInvalid();
  }
  if (!scan.AtEnd()) ThrowInvalid();
  // Shown in local time, so read in local time.
  const base::FileTime result = base::LocalTimeFieldsToFileTime(fields);
  // The scanner checks digit counts, not ranges, so a month of 13 gets as far as the conversion. A
  // zero result is taken as failure; zero is also what ClearFieldValue stores for an empty time.
  if (result == 0) ThrowInvalid();
  return result;
}

void ClearFieldValue(void* record, const FieldDescriptor& field) {
  if (!IsKnownField(field)) throw base::kResultFail;
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kBool:
      Write(record, field, kNoByte);
      return;
    case FieldKind::kInt16:
      Write(record, field, kNoInt16);
      return;
    case FieldKind::kInt32:
      Write(record, field, kNoInt32);
      return;
    case FieldKind::kString:
      // Zeroes the whole field, so no bytes of the old text remain behind the first one.
      std::memset(static_cast<uint8_t*>(record) + field.offset, 0, static_cast<size_t>(field.size));
      return;
    case FieldKind::kTime:
      Write(record, field, base::FileTime{0});
      return;
    case FieldKind::kDouble:
      Write(record, field, model::kNoValue);
      return;
  }
  throw base::kResultFail;
}

// Three results: 255 for no value, otherwise 1 or 0. The no-value test comes first so that the
// marker is not taken for a non-zero number.
uint8_t DiscreteState(double value) {
  if (model::IsNoValue(value)) return 255;
  return IsNonZero(value) ? 1 : 0;
}

// The state's label comes first, then "?" is added behind it and the quality prefix in front.
// Without a value the label is empty but both marks still apply. A state of 1 with no params
// record, bad quality and only kDisplayBadMark set gives "Вкл?".
std::string FormatDiscreteDisplayValue(const model::ConfigStore& store,
                                       const model::TsRecord& record, const model::TVQ& tvq,
                                       uint32_t flags) {
  std::string text;
  const uint8_t state = DiscreteState(tvq);
  if (state != 255) {
    // Labels from the params record win; the built-in words serve only when no such record is
    // found.
    if (const model::TsParamsRecord* params = store.FindTsParams(record))
      text = state == 1 ? params->lbl_close.Get() : params->lbl_open.Get();
    else
      text = state == 1 ? "Вкл" : "Откл";
  }
  if ((flags & model::kDisplayBadMark) && (tvq.qualifier & model::QUALITY_BAD)) text += "?";
  if (flags & model::kDisplayQuality)
    text = model::QualityPrefix(tvq.qualifier, record.tag.locked) + text;
  return text;
}

std::string FormatTypedDisplayValue(const model::ConfigStore& store, uint8_t kind,
                                    const void* record, const model::TVQ& tvq, uint32_t flags) {
  // The kind decides which record type the untyped pointer is read as, so the caller must pass a
  // matching pair. Kinds without a case give empty text.
  switch (kind) {
    case model::TABLE_TS:
      return FormatDiscreteDisplayValue(store, *model::AsRecord<model::TsRecord>(record), tvq,
                                        flags);
    case model::TABLE_TIT:
      return model::FormatDisplayValue(*model::AsRecord<model::TitRecord>(record), tvq, flags);
    default:
      return std::string();
  }
}

void ServerStatisticItems(const model::ConfigStore& store, std::string_view object_path,
                          std::vector<model::ChannelName>* list) {
  static constexpr model::ChannelName kServerItems[] = {
      {"CPU", "<Загрузка процессора>"},
      {"Mem", "<Использование памяти>"},
      {"PCPU", "<Загрузка процессора сервером>"},
      {"PMem", "<Использование памяти сервером>"},
  };
  // Cleared first, so a path that names no existing row leaves an empty list rather than the
  // caller's old entries.
  list->clear();
  if (base::EqualsIgnoreCase(object_path, "Server")) {
    list->assign(std::begin(kServerItems), std::end(kServerItems));
    return;
  }
  const model::RowRef ref = store.ParseObjectPath(object_path);
  // A null reference skips the table lookup, and the row must exist too before the device channels
  // are listed.
  const model::ConfigTable* table = ref.is_null() ? nullptr : store.schema().FindTable(ref.kind);
  if (table && table->FindRow(ref.id))
    list->assign(std::begin(model::kDeviceChannelNames), std::end(model::kDeviceChannelNames));
}

}  // namespace client
