/*
 * Pins down the texts of configuration fields and of live values: what a stored value shows, which
 * texts are taken back, and what a refused text leaves behind. The field tests work on a byte
 * buffer laid out by the model's own descriptors: a Subject picks the table and field, a Record
 * holds the bytes, and the test stores or parses a value and compares the text. The display tests
 * share a fixture whose store holds one TS_PARAMS row. Expected times depend on the zone, so tests
 * that compare shown times set one first.
 */
#include "client/link/field_text.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "common/model/value_text.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/test_support.h"

namespace client {
namespace {

using model::FieldDescriptor;
using model::MakeRecord;
using test_support::ScopedTimeZone;

// Returns the descriptor inside the record type's own field list, not a copy; Record keeps the
// reference, so the loop variable must stay a reference. The kind must have a record type, as the
// lookup result is dereferenced at once.
const FieldDescriptor& FieldOf(model::TableKind kind, const char* name) {
  for (const FieldDescriptor& field : model::FindRecordType(kind)->fields)
    if (std::string(field.name) == name) return field;
  // A misspelled field name ends the test with that name instead of testing some other field.
  throw std::logic_error(name);
}

// One record of every kind the tests need, with the field under test.
struct Subject {
  model::TableKind kind;
  const char* field;
};
constexpr Subject kByte{model::TABLE_TS, "SEVERITY"};
constexpr Subject kInt16{model::TABLE_IEC_DEV, "ADDR"};
constexpr Subject kInt32{model::TABLE_TS, "STALE_PERIOD"};
constexpr Subject kText{model::TABLE_TS, "ALIAS"};  // 21 bytes: 20 characters
constexpr Subject kBool{model::TABLE_TS, "INVERSION"};
constexpr Subject kTime{model::TABLE_GROUP, "STAT_TM"};
constexpr Subject kDouble{model::TABLE_TIT, "EU_LO"};

// A zeroed record of the subject's type.
struct Record {
  // The vector's size constructor zeroes the bytes, so a case that sets nothing starts from an
  // empty text or a zero number.
  explicit Record(Subject s)
      : field(FieldOf(s.kind, s.field)), bytes(model::FindRecordType(s.kind)->record_size) {}
  template <class T>
  void Set(T value) {
    // The value's type must be exactly as wide as the field; a wider one would spill into the
    // neighbouring field. The assertion leaves only Set, so the calling test goes on with the
    // field unset.
    ASSERT_EQ(sizeof value, static_cast<size_t>(field.size));
    std::memcpy(bytes.data() + field.offset, &value, sizeof value);
  }
  template <class T>
  T Get() const {
    // Copied bytewise because the field's offset in the byte vector need not suit T's alignment.
    // The width is not checked here: ASSERT_EQ needs a function returning void.
    T value;
    std::memcpy(&value, bytes.data() + field.offset, sizeof value);
    return value;
  }
  const FieldDescriptor& field;
  std::vector<uint8_t> bytes;
};

// Turns the thrown status code into a value the case tables can compare, with 0 for a parse that
// returned. An exception of another type passes through and fails the test.
base::StatusCode ParseResult(Record* record, std::string_view text) {
  try {
    ParseFieldValue(record->bytes.data(), record->field, text);
    return 0;
  } catch (base::StatusCode code) {
    return code;
  }
}

TEST(FieldTextTest, ValuesAndTheirNoneShowAsTexts) {
  // In a POSIX zone text the offset counts westwards, so "MSK-3" is three hours ahead of UTC.
  ScopedTimeZone zone("MSK-3");
  struct Case {
    const char* name;
    Subject subject;
    std::function<void(Record*)> set;
    const char* text;
  };
  // The bytes are set directly, so the cases do not rely on the parser. An int32 of -2 shows as
  // 2^32 - 2 = 4294967294, while -1 is the none value and shows nothing. A bool of 7 shows as
  // true: only 0 is false and only 255 is none. A double below one is written without its leading
  // zero.
  const Case kCases[] = {
      {"byte", kByte, [](Record* r) { r->Set<uint8_t>(254); }, "254"},
      {"byte none", kByte, [](Record* r) { r->Set<uint8_t>(255); }, ""},
      {"int16", kInt16, [](Record* r) { r->Set<uint16_t>(65534); }, "65534"},
      {"int16 none", kInt16, [](Record* r) { r->Set<uint16_t>(0xFFFF); }, ""},
      {"int32 -2 as unsigned", kInt32, [](Record* r) { r->Set<int32_t>(-2); }, "4294967294"},
      {"int32 none", kInt32, [](Record* r) { r->Set<int32_t>(-1); }, ""},
      {"int32 zero", kInt32, [](Record* r) { r->Set<int32_t>(0); }, "0"},
      {"text", kText, [](Record* r) { model::SetFieldText(r->field, r->bytes.data(), "Щит №2"); },
       "Щит №2"},
      {"empty text", kText, [](Record*) {}, ""},
      {"true", kBool, [](Record* r) { r->Set<uint8_t>(7); }, "Да"},
      {"false", kBool, [](Record* r) { r->Set<uint8_t>(0); }, "Нет"},
      {"bool none", kBool, [](Record* r) { r->Set<uint8_t>(255); }, ""},
      {"time in local time", kTime,
       [](Record* r) {
         // 21:05 UTC on 29 February plus three hours is 00:05 on 1 March, so the shift crosses
         // midnight and the end of a leap February.
         r->Set<base::FileTime>(base::TimeFieldsToFileTime({2024, 2, 29, 0, 21, 5, 6, 7}));
       },
       "01.03.2024 00:05:06.007"},
      {"time none", kTime, [](Record* r) { r->Set<base::FileTime>(0); }, ""},
      {"double", kDouble, [](Record* r) { r->Set<double>(-12.5); }, "-12.5"},
      {"double shortest", kDouble, [](Record* r) { r->Set<double>(0.1); }, ".1"},
      {"double none", kDouble, [](Record* r) { r->Set<double>(model::kNoValue); }, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Record record(c.subject);
    c.set(&record);
    EXPECT_EQ(FieldValueToText(record.bytes.data(), record.field), c.text);
  }

  // A kind outside the seven shows nothing and parses nothing.
  FieldDescriptor odd = FieldOf(model::TABLE_TS, "SEVERITY");
  // The descriptor was copied, so changing its kind leaves the shared record type as it is for the
  // other tests.
  odd.kind = static_cast<model::FieldKind>(9);
  Record record(kByte);
  EXPECT_EQ(FieldValueToText(record.bytes.data(), odd), "");
  EXPECT_THROW(ParseFieldValue(record.bytes.data(), odd, "1"), base::StatusCode);
  EXPECT_THROW(ClearFieldValue(record.bytes.data(), odd), base::StatusCode);
}

TEST(FieldTextTest, ParsingIsStrict) {
  ScopedTimeZone zone("MSK-3");
  constexpr base::StatusCode kOk = 0;
  constexpr base::StatusCode kBad = base::kResultInvalidArg;
  struct Case {
    Subject subject;
    const char* text;
    base::StatusCode result;
    const char* shown;  // the field's text afterwards, when parsed
  };
  // "255" for a byte and "65535" for a 16-bit field parse, yet show as empty, because they are the
  // none values; 256 and 65536 no longer fit. The text limit counts Windows-1251 bytes: 20
  // Cyrillic letters take 40 bytes in UTF-8 but 20 in the record, which with the closing zero fill
  // the 21-byte field, and a 21st letter is refused. Milliseconds need all three digits, so ".4"
  // is refused.
  const Case kCases[] = {
      {kByte, "255", kOk, ""},
      {kByte, "17", kOk, "17"},
      {kByte, " 17 ", kOk, "17"},
      {kByte, "256", kBad, nullptr},
      {kByte, "-1", kBad, nullptr},
      {kByte, "+1", kBad, nullptr},
      {kByte, "17x", kBad, nullptr},
      {kByte, "1 7", kBad, nullptr},
      {kByte, "", kBad, nullptr},
      {kByte, "0x10", kBad, nullptr},
      {kInt16, "65535", kOk, ""},
      {kInt16, "65536", kBad, nullptr},
      {kInt32, "4294967294", kOk, "4294967294"},
      {kInt32, "4294967296", kBad, nullptr},
      {kInt32, "99999999999999999999999", kBad, nullptr},
      {kInt32, "12.0", kBad, nullptr},
      {kText, "Ёлка", kOk, "Ёлка"},
      {kText, "", kOk, ""},
      {kText, "абвгдеёжзийклмнопрст", kOk, "абвгдеёжзийклмнопрст"},  // 20 letters
      {kText, "абвгдеёжзийклмнопрсту", kBad, nullptr},             // as long as the field
      {kText, "日本", kBad, nullptr},                               // no Windows-1251 form
      {kBool, "да", kOk, "Да"},
      {kBool, "Да", kOk, "Да"},
      {kBool, "yes", kOk, "Да"},
      {kBool, "НЕТ", kOk, "Нет"},
      {kBool, "no", kOk, "Нет"},
      {kBool, "1", kBad, nullptr},
      {kBool, "дак", kBad, nullptr},
      {kTime, "29.02.2024 10:20:30", kOk, "29.02.2024 10:20:30.000"},
      {kTime, "29.02.2024 10:20", kOk, "29.02.2024 10:20:00.000"},
      {kTime, "1.3.2024 1:02:03.045", kOk, "01.03.2024 01:02:03.045"},
      {kTime, "29.02.2024", kBad, nullptr},
      {kTime, "29.02.2023 10:20", kBad, nullptr},
      {kTime, "29.02.2024 24:00", kBad, nullptr},
      {kTime, "29.02.2024 10:60", kBad, nullptr},
      {kTime, "29.02.2024 10:20:30x", kBad, nullptr},
      {kTime, "29.02.2024 10:20:30.4", kBad, nullptr},
      {kTime, "29.02.24 10:20", kBad, nullptr},
      {kTime, "029.02.2024 10:20", kBad, nullptr},
      {kTime, "29.02.2024 10:20:", kBad, nullptr},
      {kDouble, "-12.5", kOk, "-12.5"},
      {kDouble, "+3", kOk, "3"},
      {kDouble, "1e3", kOk, "1000"},
      {kDouble, ".25", kOk, ".25"},
      {kDouble, "1,5", kBad, nullptr},
      {kDouble, "1.5abc", kBad, nullptr},
      {kDouble, "nan", kBad, nullptr},
      {kDouble, "inf", kBad, nullptr},
      {kDouble, "1e999", kBad, nullptr},
      {kDouble, "", kBad, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.subject.field) + " \"" + c.text + "\"");
    Record record(c.subject);
    // A non-zero filling makes stray writes visible, zero bytes included. It also means a parsed
    // text must bring its own terminator, or the filling would show behind it.
    std::memset(record.bytes.data(), 0x5A, record.bytes.size());
    const std::vector<uint8_t> before = record.bytes;
    EXPECT_EQ(ParseResult(&record, c.text), c.result);
    if (c.result == kOk) {
      EXPECT_EQ(FieldValueToText(record.bytes.data(), record.field), c.shown);
    } else {
      // The whole record is compared, so a write to a neighbouring field would be noticed as well.
      EXPECT_EQ(record.bytes, before);  // a refused text changes nothing
    }
  }
}

TEST(FieldTextTest, TimesReadBackAsShownInTheLocalZone) {
  // The moment falls in July, when the EST5EDT rule has daylight time in force: it shows there as
  // 18:30:15.250, four hours behind UTC and not five. With MSK-3 it shows as 01:30:15.250 on 2
  // July.
  const base::FileTime moment = base::TimeFieldsToFileTime({2024, 7, 1, 0, 22, 30, 15, 250});
  for (const char* tz : {"MSK-3", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
    SCOPED_TRACE(tz);
    ScopedTimeZone zone(tz);
    Record record(kTime);
    record.Set(moment);
    const std::string shown = FieldValueToText(record.bytes.data(), record.field);
    // Wipes the moment first, so that a parse which stored nothing could not pass.
    record.Set(base::FileTime{0});
    EXPECT_EQ(ParseResult(&record, shown), 0);
    EXPECT_EQ(record.Get<base::FileTime>(), moment);
  }
  // The round trip above would also hold if showing and parsing shared the same wrong offset. This
  // check fixes the absolute value: 01:30 on 2 July less three hours is 22:30 UTC on 1 July.
  ScopedTimeZone zone("MSK-3");
  // Without seconds: seconds and milliseconds are 0.
  EXPECT_EQ(ParseDateTime("02.07.2024 01:30"),
            base::TimeFieldsToFileTime({2024, 7, 1, 0, 22, 30, 0, 0}));
  EXPECT_THROW(ParseDateTime("02.07.2024"), base::StatusCode);
}

TEST(FieldTextTest, ClearingStoresTheNoneValue) {
  for (Subject s : {kByte, kInt16, kInt32, kText, kBool, kTime, kDouble}) {
    SCOPED_TRACE(s.field);
    Record record(s);
    // 0x31 repeated is no kind's none value, and as text it is a row of '1' characters, so an
    // empty result can only come from the clearing.
    std::memset(record.bytes.data(), 0x31, record.bytes.size());
    ClearFieldValue(record.bytes.data(), record.field);
    EXPECT_EQ(FieldValueToText(record.bytes.data(), record.field), "");
  }
  Record time(kTime);
  time.Set<base::FileTime>(5);
  ClearFieldValue(time.bytes.data(), time.field);
  // Reads the stored number itself, since an empty text alone does not tell which value was
  // written.
  EXPECT_EQ(time.Get<base::FileTime>(), 0u);
}

class DisplayTextTest : public ::testing::Test {
 protected:
  DisplayTextTest() {
    // Row 3 is the one the TS record of DiscreteValues names in its params field.
    model::TsParamsRecord params = MakeRecord<model::TsParamsRecord>(3);
    params.lbl_open.Set("Отключен");
    params.lbl_close.Set("Включен");
    store_.schema().GetTable(model::TABLE_TS_PARAMS).InsertRow(&params);
  }
  model::TestConfigStore store_;
};

TEST_F(DisplayTextTest, DiscreteValues) {
  using model::kDisplayBadMark;
  using model::kDisplayQuality;
  model::TsRecord with_params = MakeRecord<model::TsRecord>(1);
  with_params.params = 3;
  // The lock state adds a letter to the quality prefix, so it is set explicitly: the "no marks"
  // case expects no brackets at all, the locked record expects one.
  with_params.tag.locked = 0;
  model::TsRecord plain = MakeRecord<model::TsRecord>(2);
  plain.params = 0;
  plain.tag.locked = 1;
  struct Case {
    const char* name;
    const model::TsRecord* record;
    model::TVQ tvq;
    uint32_t flags;
    const char* text;
  };
  // State 1 covers every number but zero: -0.5 is closed, though truncating it to an integer would
  // give 0. A missing value has no state text, so only the "?" remains. Without kDisplayBadMark a
  // bad value shows like a good one. In "[РБ] Откл?" the manual quality and the lock give the
  // letters, the bad quality the "?".
  const Case kCases[] = {
      {"closed by its format", &with_params, {1, 0, 1, 0}, 0, "Включен"},
      {"open by its format", &with_params, {0, 0, 1, 0}, 0, "Отключен"},
      {"any other number is closed", &with_params, {-0.5, 0, 1, 0}, 0, "Включен"},
      {"closed without format", &plain, {1, 0, 1, 0}, 0, "Вкл"},
      {"open without format", &plain, {0, 0, 1, 0}, 0, "Откл"},
      {"bad without value", &with_params, {model::kNoValue, model::QUALITY_BAD, 0, 0},
       kDisplayBadMark, "?"},
      {"bad, mark not asked for", &with_params, {1, model::QUALITY_BAD, 1, 0}, 0, "Включен"},
      {"marks of a locked manual value", &plain,
       {0, model::QUALITY_MANUAL | model::QUALITY_BAD, 1, 0}, kDisplayBadMark | kDisplayQuality,
       "[РБ] Откл?"},
      {"no marks", &with_params, {1, 0, 1, 0}, kDisplayQuality, "Включен"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatDiscreteDisplayValue(store_, *c.record, c.tvq, c.flags), c.text);
    // The typed entry point must give the same text for a TS row as the direct call.
    EXPECT_EQ(FormatTypedDisplayValue(store_, model::TABLE_TS, c.record, c.tvq, c.flags), c.text);
  }
  EXPECT_EQ(DiscreteState(model::kNoValue), 255);
  EXPECT_EQ(DiscreteState(0.0), 0);
  // Negative zero compares equal to 0.0 although its bits differ, so the state has to come from a
  // comparison of values.
  EXPECT_EQ(DiscreteState(-0.0), 0);
  EXPECT_EQ(DiscreteState(2.0), 1);
}

TEST_F(DisplayTextTest, TypedValues) {
  model::TitRecord tit = MakeRecord<model::TitRecord>(1);
  tit.fmt.Set("0.0");
  tit.units.Set("кВ");
  tit.tag.locked = 1;
  // Four quality flags and the record's lock give the five letters, with the lock's in the middle.
  // QUALITY_BAD is not set and its mark not requested, so no "?" follows. The value 1 under the
  // format "0.0" is expected as "1".
  const model::TVQ every_mark{
      1, model::QUALITY_FAILED | model::QUALITY_MANUAL | model::QUALITY_STALE | 0x1000, 1, 0};
  EXPECT_EQ(FormatTypedDisplayValue(store_, model::TABLE_TIT, &tit, every_mark,
                                    model::kDisplayQuality | model::kDisplayUnits),
            "[НРБУВ] 1 кВ");
  model::GroupRecord group = MakeRecord<model::GroupRecord>(1);
  // Even with the four lowest display flags set, a kind without live values gives an empty text,
  // not a lone prefix.
  EXPECT_EQ(FormatTypedDisplayValue(store_, model::TABLE_GROUP, &group, every_mark, 15), "");
}

TEST_F(DisplayTextTest, StatisticChannels) {
  model::IecLinkRecord link = MakeRecord<model::IecLinkRecord>(4);
  store_.schema().GetTable(model::TABLE_IEC_LINK).InsertRow(&link);
  struct Case {
    const char* path;
    size_t count;
    const char* first;
  };
  const Case kCases[] = {
      {"Server", 4, "CPU"},
      {"sErVeR", 4, "CPU"},
      {"IEC_LINK.4", 8, "Online"},
      {"IEC_LINK.5", 0, nullptr},  // no such row
      {"Servers", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Starts with a leftover entry, so the count also proves that the list is emptied, even for
    // paths that offer no channels.
    std::vector<model::ChannelName> list = {{"old", "old"}};
    ServerStatisticItems(store_, c.path, &list);
    // Has to stop the test on a mismatch: the accesses to list[0] here and to list[3] after the
    // loop rely on the counts.
    ASSERT_EQ(list.size(), c.count);
    if (c.first) {
      EXPECT_STREQ(list[0].name, c.first);
    }
  }
  std::vector<model::ChannelName> list;
  ServerStatisticItems(store_, "Server", &list);
  EXPECT_STREQ(list[3].display_name, "<Использование памяти сервером>");
}

}  // namespace
}  // namespace client
