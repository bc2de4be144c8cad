/*
 * Checks the packed row format from both ends: pattern-filled records must survive packing and
 * unpacking byte for byte, and hand-written byte tables pin the exact layout. Unusual and
 * cut-short rows go to both unpacking forms, which must agree. The later tests cover value lists:
 * that they own their bytes, and that writing a whole list or a difference over the default record
 * rebuilds the pattern. The round-trip and difference tests loop over kinds 1 to kTableKindCount,
 * so a kind added to that range is covered without a new test.
 */
#include "common/model/packed_row.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"

namespace model {
namespace {

using ByteVector = std::vector<uint8_t>;

// Rows are compared as text, so a failed expectation shows both of them in hex.
std::string Hex(const ByteVector& bytes) { return base::HexDump(bytes.data(), bytes.size()); }

// The record lives in a plain byte vector of record_size bytes, so one helper serves every type.
// The lookup result is dereferenced unchecked: the kind must exist.
ByteVector DefaultRecord(TableKind kind) {
  const RecordType& type = *FindRecordType(kind);
  ByteVector record(type.record_size);
  type.init_record(record.data());
  return record;
}

// Every field set to something other than its default; texts at their
// longest (or empty), in Cyrillic Windows-1251 bytes.
ByteVector PatternRecord(const RecordType& type, bool long_texts) {
  // Bytes that no field covers keep their default value this way. The tests compare whole records,
  // and such bytes never travel in a packed row.
  ByteVector record = DefaultRecord(type.kind);
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const FieldDescriptor& f = type.fields[i];
    uint8_t* at = record.data() + f.offset;
    if (f.kind == FieldKind::kString) {
      // Clearing the whole field gives a long text its closing zero and leaves nothing behind an
      // empty one, as WriteField leaves a field after writing.
      std::memset(at, 0, f.size);
      // Bytes run from 0xC0 to 0xFF and are never zero, so the text really is size - 1 long.
      // Adding i shifts neighbouring texts against each other: field 2 at j = 63 gets 0xC0 + 65 %
      // 64 = 0xC1.
      if (long_texts)
        for (int j = 0; j < f.size - 1; ++j) at[j] = static_cast<uint8_t>(0xC0 + (i + j) % 64);
    } else {
      // The bytes differ within a field and between neighbours, so swapped bytes or fields show
      // up: field 3 with four bytes holds 22, 23, 24, 25.
      for (int j = 0; j < f.size; ++j) at[j] = static_cast<uint8_t>(i * 7 + j + 1);
    }
  }
  return record;
}

TEST(PackedRowTest, EveryTypeRoundTrips) {
  for (int kind = 1; kind <= kTableKindCount; ++kind) {
    const RecordType& type = *FindRecordType(static_cast<uint8_t>(kind));
    for (bool long_texts : {false, true}) {
      SCOPED_TRACE(std::string(type.name()) + (long_texts ? " long texts" : " empty texts"));
      const ByteVector record = PatternRecord(type, long_texts);
      const ByteVector packed = PackRow(type.fields, record.data());
      // Worked out from the field table alone: three header bytes for each entry plus its body. A
      // text field of 51 bytes adds 53 when full and 3 when empty.
      size_t expected_size = 0;
      for (const FieldDescriptor& f : type.fields)
        expected_size += 3 + (f.kind != FieldKind::kString ? f.size : long_texts ? f.size - 1 : 0);
      EXPECT_EQ(packed.size(), expected_size);
      EXPECT_EQ(PackedRowSize(type.fields, record.data()), expected_size);
      // Packed again into a buffer that held a longer row: the same bytes.
      ByteVector reused(3000, 0xEE);
      // 3000 bytes is more than the limit of 2048, so a buffer that was not emptied would show a
      // tail of 0xEE.
      PackRow(type.fields, record.data(), &reused);
      EXPECT_EQ(Hex(reused), Hex(packed));
      // Straight into a buffer: the same bytes, and nothing written past
      // them.
      ByteVector room(kMaxPackedRowSize + 1, 0xEE);
      // The extra byte in the room leaves at least one 0xEE to check even behind a row of the full
      // 2048 bytes. The size is asserted first because the ranges below are built from it.
      ASSERT_EQ(PackRowInto(type.fields, record.data(), room.data()), packed.size());
      EXPECT_EQ(Hex(ByteVector(room.begin(), room.begin() + packed.size())), Hex(packed));
      EXPECT_TRUE(std::all_of(room.begin() + packed.size(), room.end(),
                              [](uint8_t b) { return b == 0xEE; }));

      ByteVector unpacked = DefaultRecord(type.kind);
      UnpackRow(type.fields, unpacked.data(), packed.data(), packed.size());
      EXPECT_EQ(Hex(unpacked), Hex(record));
    }
  }
}

TEST(PackedRowTest, KnownRowsPackToKnownBytes) {
  GroupRecord group{};
  group.id = 7;
  group.parent = 3;
  // The letter is a single byte, 0xDF, in Windows-1251, so its entry has length 1 although the
  // UTF-8 source text has two bytes.
  group.name.Set("Я");
  group.stat = 2;
  // Eight different bytes make the order visible: 8 comes first in the row and 1 last.
  group.stat_tm = 0x0102030405060708;
  group.stat_uid = 9;
  group.simulate = 1;
  const ByteVector group_bytes = {
      1,  4, 0, 7,    0, 0, 0,              // ID
      2,  4, 0, 3,    0, 0, 0,              // PARENT
      3,  1, 0, 0xDF,                       // NAME "Я"
      42, 1, 0, 2,                          // STAT
      43, 8, 0, 8,    7, 6, 5, 4, 3, 2, 1,  // STAT_TM
      44, 1, 0, 9,                          // STAT_UID
      96, 1, 0, 1,                          // SIMULATE
  };
  // Seven headers of 3 bytes make 21, and the bodies 4 + 4 + 1 + 1 + 8 + 1 + 1 make 20. This
  // guards the table above against a slip in typing.
  EXPECT_EQ(group_bytes.size(), 41u);
  EXPECT_EQ(Hex(PackRow(FindRecordType(TABLE_GROUP)->fields, &group)), Hex(group_bytes));

  UserRecord user{};
  user.id = 0x01020304;
  user.name.Set("Клиент 1");
  // A negative number must leave as its full four bytes, all 0xFF.
  user.logon_ip = -1;
  user.rights = 3;
  const ByteVector user_bytes = {
      1,  4, 0, 4, 3, 2, 1,                                         // ID
      3,  8, 0, 0xCA, 0xEB, 0xE8, 0xE5, 0xED, 0xF2, ' ', '1',       // NAME
      37, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,                             // LOGON_IP
      55, 4, 0, 3, 0, 0, 0,                                         // RIGHTS
  };
  EXPECT_EQ(Hex(PackRow(FindRecordType(TABLE_USER)->fields, &user)), Hex(user_bytes));

  // A TIT row: 26 entries, 78 bytes of headers, 89 of numbers, and 345 of
  // texts at their longest.
  const RecordType& tit = *FindRecordType(TABLE_TIT);
  // The temporary record lives until the end of the whole expression, so the pointer stays valid
  // while PackRow reads it.
  EXPECT_EQ(PackRow(tit.fields, PatternRecord(tit, false).data()).size(), 167u);
  EXPECT_EQ(PackRow(tit.fields, PatternRecord(tit, true).data()).size(), 512u);
}

TEST(PackedRowTest, PackingPastTheLimitThrows) {
  // No real type gets there; three long texts do.
  const FieldDescriptor fields[] = {
      {1, "A", 0, 1000, FieldKind::kString, 0, 0},
      {2, "B", 1000, 1000, FieldKind::kString, 0, 0},
      {3, "C", 2000, 1000, FieldKind::kString, 0, 0},
  };
  // There is no zero byte anywhere, so each text counts with all 1000 bytes of its field and its
  // entry takes 1003. Three of them need 3009 bytes.
  ByteVector record(3000, 'a');
  // Caught by hand rather than with EXPECT_THROW, because the message is part of the contract too.
  try {
    PackRow(fields, record.data());
    ADD_FAILURE() << "packed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Write error");
  }
  EXPECT_THROW(PackedRowSize(fields, record.data()), std::runtime_error);
  // Straight into a buffer of the limit's size, behind which an
  // AddressSanitizer report waits: it throws before writing past it.
  std::vector<uint8_t> room(kMaxPackedRowSize);
  EXPECT_THROW(PackRowInto(fields, record.data(), room.data()), std::runtime_error);
  record[1500] = 0;  // B 500 bytes: 1003 + 503 + 1003 > 2048
  EXPECT_THROW(PackRow(fields, record.data()), std::runtime_error);
  EXPECT_THROW(PackedRowSize(fields, record.data()), std::runtime_error);
  // C starts at offset 2000, so this zero ends it after 100 bytes. The row now takes 1609 bytes,
  // and the limit applies to packed bytes, not to the 3000 of the record.
  record[2100] = 0;  // C 100 bytes: fits
  EXPECT_EQ(PackRow(fields, record.data()).size(), 1003u + 503u + 103u);
  EXPECT_EQ(PackedRowSize(fields, record.data()), 1003u + 503u + 103u);
}

// Sized once and filled: g++ 12 at -O3 reads an insert behind a
// three-byte start as a copy out of bounds.
ByteVector Entry(uint8_t id, const ByteVector& body) {
  ByteVector entry(3 + body.size());
  entry[0] = id;
  // The low byte of the length goes first: a body of 60 bytes gives 60, 0 and one of 300 would
  // give 44, 1. A body must stay below 65536 bytes to fit the two.
  entry[1] = static_cast<uint8_t>(body.size());
  entry[2] = static_cast<uint8_t>(body.size() >> 8);
  std::copy(body.begin(), body.end(), entry.begin() + 3);
  return entry;
}

// Entries follow each other with nothing between them and no count in front, so a row is just its
// entries joined.
ByteVector Join(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Takes the bytes as they stand, without conversion and without a closing zero, as texts travel in
// a row.
ByteVector Text(const std::string& text) { return ByteVector(text.begin(), text.end()); }

TEST(PackedRowTest, UnpackSkipsWhatItDoesNotKnowAndRefusesWhatIsCutShort) {
  // Starts from a GROUP row {ID 5, PARENT 6, NAME "old", STAT 0}.
  struct Case {
    const char* what;
    ByteVector data;
    // When this is set, the expected values after it repeat the starting row, since a refused row
    // must change nothing.
    bool fails;
    int32_t parent;
    std::string name;
    uint8_t stat;
  };
  // A body that is all there but does not suit its field is skipped or cut; a header or body that
  // runs past the data fails the row. An unknown id is no excuse: {200, 9, 0, 1} claims nine bytes
  // and has one. The 60-byte text comes back as 50 because the name field holds 50 bytes and a
  // zero.
  const Case kCases[] = {
      {"empty", {}, false, 6, "old", 0},
      {"empty text", Entry(3, {}), false, 6, "", 0},
      {"unknown id skipped", Join({Entry(200, {1, 2, 3, 4, 5}), Entry(3, Text("B"))}), false, 6,
       "B", 0},
      {"int32 of two bytes skipped", Join({Entry(2, {9, 9}), Entry(42, {4})}), false, 6, "old", 4},
      {"long text cut, next entry read after it",
       Join({Entry(3, Text(std::string(60, 'x'))), Entry(42, {7})}), false, 6, std::string(50, 'x'),
       7},
      {"a later entry wins", Join({Entry(2, {1, 0, 0, 0}), Entry(2, {2, 0, 0, 0})}), false, 2,
       "old", 0},
      {"entries out of field order",
       Join({Entry(42, {3}), Entry(3, Text("C")), Entry(2, {9, 0, 0, 0})}), false, 9, "C", 3},
      {"a late field, then an early one", Join({Entry(42, {5}), Entry(2, {7, 0, 0, 0})}), false,
       7, "old", 5},
      {"header cut short", {3, 1}, true, 6, "old", 0},
      {"body cut short", ByteVector{2, 4, 0, 1, 2, 3}, true, 6, "old", 0},
      {"unknown entry cut short", ByteVector{200, 9, 0, 1}, true, 6, "old", 0},
      {"good entry, then one cut short: nothing applied",
       Join({Entry(2, {8, 0, 0, 0}), ByteVector{42, 1}}), true, 6, "old", 0},
      {"length past the data", ByteVector{3, 0xFF, 0xFF, 'a'}, true, 6, "old", 0},
  };
  const RecordType& type = *FindRecordType(TABLE_GROUP);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GroupRecord group{};
    group.id = 5;
    group.parent = 6;
    group.name.Set("old");
    // The one-pass form, for a record thrown away on failure: the same
    // record when it succeeds, the same failure otherwise.
    GroupRecord fresh = group;
    if (c.fails) {
      try {
        UnpackRow(type.fields, &group, c.data.data(), c.data.size());
        ADD_FAILURE() << "unpacked";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "read error");
      }
      // Only the message is checked for the one-pass form, as its record may be half filled by
      // now. The other record is compared with the starting row after the branch.
      try {
        UnpackRowIntoNewRecord(type.fields, &fresh, c.data.data(), c.data.size());
        ADD_FAILURE() << "unpacked in one pass";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "read error");
      }
    } else {
      UnpackRow(type.fields, &group, c.data.data(), c.data.size());
      UnpackRowIntoNewRecord(type.fields, &fresh, c.data.data(), c.data.size());
      EXPECT_EQ(fresh.parent, group.parent);
      EXPECT_EQ(fresh.name.Get(), group.name.Get());
      EXPECT_EQ(fresh.stat, group.stat);
    }
    // No case carries an entry with id 1, so the ID must survive every row, read or refused.
    EXPECT_EQ(group.id, 5);
    EXPECT_EQ(group.parent, c.parent);
    EXPECT_EQ(group.name.Get(), c.name);
    EXPECT_EQ(group.stat, c.stat);
  }
}

TEST(PackedRowTest, FieldValueListsOwnTheirBytes) {
  FieldValueList list(*FindRecordType(TABLE_USER));
  list.SetText(FIELD_NAME, "Оператор");
  // The type is spelled out because SetValue stores as many bytes as its argument has, and RIGHTS
  // takes four.
  list.SetValue<int32_t>(FIELD_RIGHTS, 3);
  // The value is kept with kNoFieldIndex instead of being dropped, so it still takes position 2 in
  // the list.
  list.Set(FIELD_PARENT, nullptr, 0);                           // USER has no PARENT
  list.Add(2, "\x01\x00\x00\x00", 4);                           // LOGON_IP by index
  for (int i = 0; i < 100; ++i) list.SetValue<int32_t>(FIELD_RIGHTS, i);  // the vectors grow

  // Four values and then a hundred more: setting a field again appends and does not replace the
  // earlier value.
  ASSERT_EQ(list.values().size(), 104u);
  // Read only after the list has grown, so a pointer into storage that moved would show here.
  const base::FieldValue& name = list.values()[0];
  EXPECT_EQ(name.field_index, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data), name.length),
            "\xCE\xEF\xE5\xF0\xE0\xF2\xEE\xF0");
  EXPECT_EQ(list.values()[1].field_index, 3);
  EXPECT_EQ(list.values()[2].field_index, kNoFieldIndex);
  EXPECT_EQ(list.values()[2].data, nullptr);
  EXPECT_EQ(list.values()[3].field_index, 2);
  EXPECT_EQ(list.values()[3].data[0], 1);
  // These characters have no Windows-1251 form.
  EXPECT_THROW(list.SetText(FIELD_NAME, "日本"), std::invalid_argument);

  // The bytes must stay reachable through the new owner. Position 103 is the last of the hundred,
  // set with i = 99.
  FieldValueList moved = std::move(list);
  int32_t last;
  std::memcpy(&last, moved.values()[103].data, 4);
  EXPECT_EQ(last, 99);
}

// Writes the values into a copy of `base` as a table would.
ByteVector Apply(const RecordType& type, ByteVector base, const FieldValueList& values) {
  // The index goes into the field table unchecked, so a list holding kNoFieldIndex must not come
  // here. The base is taken by value, which leaves the caller's defaults untouched for the next
  // round.
  for (const base::FieldValue& value : values.values())
    WriteField(type.fields[value.field_index], base.data(), value.data, value.length);
  return base;
}

TEST(PackedRowTest, RowValuesAndDifferencesRebuildTheRecord) {
  for (int kind = 1; kind <= kTableKindCount; ++kind) {
    const RecordType& type = *FindRecordType(static_cast<uint8_t>(kind));
    SCOPED_TRACE(type.name());
    const ByteVector defaults = DefaultRecord(type.kind);
    for (bool long_texts : {false, true}) {
      const ByteVector pattern = PatternRecord(type, long_texts);
      const FieldValueList whole = RowFieldValues(type, pattern.data());
      // One value for each field, even when a text is empty; otherwise an empty text could not
      // overwrite a filled one.
      ASSERT_EQ(whole.values().size(), type.fields.size());
      EXPECT_EQ(Apply(type, defaults, whole), pattern);
      for (const base::FieldValue& value : whole.values())
        EXPECT_TRUE(FitsField(type.fields[value.field_index], value));

      const FieldValueList diff = DiffRows(type, defaults.data(), pattern.data());
      // A field the difference missed would keep its default here and break the comparison.
      EXPECT_EQ(Apply(type, defaults, diff), pattern);
      EXPECT_TRUE(DiffRows(type, pattern.data(), pattern.data()).values().empty());
    }
  }
  // Bytes after a text's zero are not part of it.
  const RecordType& groups = *FindRecordType(TABLE_GROUP);
  const FieldDescriptor& name = GetNameField(groups);
  ByteVector a = DefaultRecord(TABLE_GROUP), b = a;
  // The copy is four bytes long to carry the byte behind the zero, the only place where the two
  // names differ.
  std::memcpy(a.data() + name.offset, "AB\0x", 4);
  std::memcpy(b.data() + name.offset, "AB\0y", 4);
  EXPECT_TRUE(DiffRows(groups, a.data(), b.data()).values().empty());
  // Now the texts themselves differ, AB against AC, and the single value has length 2, without the
  // zero and the byte after it.
  b[name.offset + 1] = 'C';
  const FieldValueList changed = DiffRows(groups, a.data(), b.data());
  ASSERT_EQ(changed.values().size(), 1u);
  EXPECT_EQ(changed.values()[0].field_index, groups.FieldIndex(FIELD_NAME));
  EXPECT_EQ(changed.values()[0].length, 2u);
}

}  // namespace
}  // namespace model
