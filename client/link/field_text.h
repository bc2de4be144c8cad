// Texts of configuration fields and of live values as the client's views
// show and edit them: a field of a record to its text and back, the display
// text of a TS or TIT value with its quality marks, and the statistics
// channels an object offers.
//
// Texts are UTF-8; text fields of records hold Windows-1251 and are read and
// written through the record's text accessors. Numbers use '.' whatever the
// locale. Times are shown and read in local time, so a time reads back as
// the moment it was shown.
//
// Parsing is strict: a text must be the whole value, blanks around it aside
// (no sign on unsigned numbers, nothing behind the number), inside the
// field's range. A text that does not fit throws base::kResultInvalidArg and
// leaves the record as it was; a field of a kind outside the seven throws
// base::kResultFail.
//
// Thread contract: pure functions over the records and the store given; the
// thread that owns the configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/file_time.h"
#include "common/model/config_store.h"
#include "common/model/item_path.h"
#include "common/model/record_types.h"
#include "common/model/tvq.h"

namespace client {

// The field's text: a number in decimal (an int32 as unsigned, "%u"), the
// text, "Да" or "Нет", the local date and time with milliseconds, or the
// shortest text of a double. A field holding its kind's "none" value (255,
// 0xFFFF, -1, the empty text, 255, time 0, the no-value double) gives the
// empty text, and so does a kind outside the seven.
std::string FieldValueToText(const void* record, const model::FieldDescriptor& field);

// Parses the text into the field: a byte or 16-bit field takes a decimal
// number that fits, an int32 field one up to 4294967295 (stored with the
// same bits), a text field a text of at most size - 1 Windows-1251 bytes
// without a zero byte, a bool "Да", "Yes", "Нет" or "No" (without regard to
// case), a time ParseDateTime, a double a finite decimal number.
void ParseFieldValue(void* record, const model::FieldDescriptor& field, std::string_view text);

// A finite decimal number, blanks around it aside (a '+' is allowed);
// nothing for any other text.
std::optional<double> ParseDouble(std::string_view text);

// "dd.mm.yyyy hh:mm", optionally followed by ":ss" and then by ".mmm" (as
// FieldValueToText writes it), read as local time; day, month, hour, minute
// and second take one or two digits, the year four. Throws
// base::kResultInvalidArg for anything else and for a date outside the
// calendar.
base::FileTime ParseDateTime(std::string_view text);

// Stores the kind's "none" value (above).
void ClearFieldValue(void* record, const model::FieldDescriptor& field);

// The state of a discrete value: 255 for no value, 0 for 0.0, 1 otherwise.
uint8_t DiscreteState(double value);
inline uint8_t DiscreteState(const model::TVQ& tvq) { return DiscreteState(tvq.value); }
inline bool IsNonZero(double value) { return value != 0.0; }

// The display text of a TS value: for state 1 the LBL_CLOSE and for state 0
// the LBL_OPEN text of the TS_PARAMS row the record names ("Вкл" and "Откл"
// without one); then the parts the model::DisplayFlags ask for ("?" for a
// bad value, the quality prefix; units do not apply).
std::string FormatDiscreteDisplayValue(const model::ConfigStore& store,
                                       const model::TsRecord& record, const model::TVQ& tvq,
                                       uint32_t flags);

// FormatDiscreteDisplayValue for a TS record, model::FormatDisplayValue for a
// TIT record, the empty text for any other kind. `record` is a row of `kind`.
std::string FormatTypedDisplayValue(const model::ConfigStore& store, uint8_t kind,
                                    const void* record, const model::TVQ& tvq, uint32_t flags);

// The statistics channels of an object: the server's own for "Server"
// (without regard to case), those of a device or link for a path naming an
// existing configuration row, none otherwise. The list is emptied first.
void ServerStatisticItems(const model::ConfigStore& store, std::string_view object_path,
                          std::vector<model::ChannelName>* list);

}  // namespace client
