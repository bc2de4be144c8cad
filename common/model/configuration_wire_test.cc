#include "common/model/configuration_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"

namespace model {
namespace {

// The bytes a list is written to behind a message header.
base::Pickle Written(const WireFieldValues& values) {
  base::Pickle message;
  EXPECT_TRUE(message.WriteHeader(1, kConfigInsert));
  EXPECT_TRUE(base::WriteParam(&message, values));
  return message;
}

TEST(WireFieldValuesTest, ReadWhatWasWritten) {
  const uint8_t name[] = {'a', 'b', 'c'};
  const base::Pickle message = Written({{{3, 3, name}, {0, 0, nullptr}}});
  const std::vector<uint8_t> expected = {1, 0, 0, 0,   kConfigInsert,  // header
                                         2, 3, 3, 'a', 'b',           'c', 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(message.data(), message.data() + message.size()), expected);

  base::PickleReader reader(message);
  WireFieldValues read;
  ASSERT_TRUE(base::ReadParam(&reader, &read));
  ASSERT_EQ(read.values.size(), 2u);
  EXPECT_EQ(read.values[0].field_index, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.values[0].data), 3), "abc");
  EXPECT_EQ(read.values[1].length, 0u);
  EXPECT_EQ(read.values[1].data, nullptr);
  EXPECT_EQ(reader.remaining(), 0u);
}

// What does not fit the one-byte count and lengths, or has a length and no
// bytes, is refused whole: nothing is appended, nothing is cut short.
TEST(WireFieldValuesTest, RefusesWhatTheWireCannotCarry) {
  const uint8_t long_value[256] = {};
  const uint8_t byte = 7;
  struct Case {
    const char* what;
    WireFieldValues values;
  };
  const Case kCases[] = {
      {"a value of 256 bytes", {{{1, 256, long_value}}}},
      {"256 values", {std::vector<base::FieldValue>(256)}},
      {"a length without bytes", {{{1, 1, &byte}, {2, 4, nullptr}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    base::Pickle message;
    ASSERT_TRUE(message.WriteHeader(1, kConfigInsert));
    EXPECT_FALSE(base::WriteParam(&message, c.values));
    EXPECT_EQ(message.size(), base::Pickle::kHeaderSize);
  }
  base::Pickle message;
  EXPECT_TRUE(base::WriteParam(&message, WireFieldValues{{{1, 255, long_value}}}));
  EXPECT_TRUE(base::WriteParam(&message, WireFieldValues{std::vector<base::FieldValue>(255)}));
}

// Every cut of a list fails to read and leaves the reader where it was.
TEST(WireFieldValuesTest, CutListsAreNotRead) {
  const uint8_t name[] = {'x', 'y'};
  const base::Pickle whole = Written({{{3, 2, name}, {4, 0, nullptr}}});
  for (uint32_t size = base::Pickle::kHeaderSize; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes(whole.data(), whole.data() + size);
    const base::Pickle cut(bytes.data(), size);
    base::PickleReader reader(cut);
    WireFieldValues read;
    EXPECT_FALSE(base::ReadParam(&reader, &read));
    EXPECT_EQ(reader.offset(), base::Pickle::kHeaderSize);
    EXPECT_TRUE(read.values.empty());
  }
}

GroupRecord SnapshotGroup(int32_t id, const char* name) {
  GroupRecord group;
  FindRecordType(TABLE_GROUP)->init_record(&group);
  group.id = id;
  group.parent = id - 1;
  group.name.Set(name);
  return group;
}

std::vector<uint8_t> SnapshotBytes(const base::Pickle& pickle) {
  return std::vector<uint8_t>(pickle.data(), pickle.data() + pickle.size());
}

// The blob of a snapshot as the message layout describes it: n, then per row
// its length and the packed row.
base::Pickle SnapshotBlob(const std::vector<GroupRecord>& groups) {
  base::Pickle blob;
  EXPECT_TRUE(base::WriteParam(&blob, static_cast<int32_t>(groups.size())));
  for (const GroupRecord& group : groups) {
    const std::vector<uint8_t> packed = PackRow(FindRecordType(TABLE_GROUP)->fields, &group);
    EXPECT_TRUE(base::WriteParam(&blob, static_cast<int32_t>(packed.size())) &&
                blob.Append(packed.data(), static_cast<uint32_t>(packed.size())));
  }
  return blob;
}

// What the writer lays down row by row is the message a Pickle writes from
// the parameters, and the reader gives back every row as it was, in order.
TEST(ConfigSnapshotTest, ReadsBackTheRowsWritten) {
  const std::vector<std::vector<GroupRecord>> kTables = {
      {}, {SnapshotGroup(1, "A")}, {SnapshotGroup(2, "Station"), SnapshotGroup(7, ""), SnapshotGroup(9, "Feeder 9")}};
  const auto fields = FindRecordType(TABLE_GROUP)->fields;
  for (const std::vector<GroupRecord>& groups : kTables) {
    SCOPED_TRACE(groups.size());
    base::Pickle message;
    ConfigSnapshotWriter writer(&message, fields);
    ASSERT_TRUE(writer.Begin(3, TABLE_GROUP));
    for (const GroupRecord& group : groups) ASSERT_TRUE(writer.AddRow(&group));
    ASSERT_TRUE(writer.Finish());

    base::Pickle expected;
    ASSERT_TRUE(expected.WriteHeader(3, kConfigSnapshot) &&
                base::WriteParams(&expected, uint8_t{TABLE_GROUP}, SnapshotBlob(groups)));
    EXPECT_EQ(SnapshotBytes(message), SnapshotBytes(expected));

    std::vector<GroupRecord> read;
    ASSERT_TRUE(base::HandleMessage<ConfigSnapshotParams>(
        message, [&](uint8_t kind, base::Pickle&& blob) {
          EXPECT_EQ(kind, TABLE_GROUP);
          ConfigSnapshotReader reader(blob);
          int32_t count = -1;
          ASSERT_TRUE(reader.ReadCount(&count));
          for (int32_t i = 0; i < count; ++i) {
            std::span<const uint8_t> row;
            ASSERT_TRUE(reader.ReadRow(&row));
            GroupRecord group;
            FindRecordType(TABLE_GROUP)->init_record(&group);
            UnpackRow(fields, &group, row.data(), row.size());
            read.push_back(group);
          }
          EXPECT_EQ(reader.remaining(), 0u);
        }));
    ASSERT_EQ(read.size(), groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
      EXPECT_EQ(std::memcmp(&read[i], &groups[i], sizeof(GroupRecord)), 0) << i;
  }
}

// A blob whose count or row lengths do not fit is refused where it goes
// wrong, with the reader where it was; nothing outside the blob is read.
TEST(ConfigSnapshotTest, RefusesWhatRunsPastTheBlob) {
  const base::Pickle whole = SnapshotBlob({SnapshotGroup(1, "A"), SnapshotGroup(2, "B")});
  const std::vector<uint8_t> bytes = SnapshotBytes(whole);
  const uint32_t first_row = base::LoadLE32(bytes.data() + 4);
  // Every cut reads the rows that it holds whole, and no more.
  for (uint32_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
    ConfigSnapshotReader reader(base::Pickle(cut.data(), size));
    int32_t count = 0;
    if (size < 4) {
      EXPECT_FALSE(reader.ReadCount(&count));
      EXPECT_EQ(reader.remaining(), size);
      continue;
    }
    ASSERT_TRUE(reader.ReadCount(&count));
    EXPECT_EQ(count, 2);
    std::span<const uint8_t> row;
    const bool first_whole = size >= 8 + first_row;
    EXPECT_EQ(reader.ReadRow(&row), first_whole);
    if (first_whole) {
      EXPECT_EQ(row.size(), first_row);
    }
    const size_t left = reader.remaining();
    EXPECT_FALSE(reader.ReadRow(&row));
    EXPECT_EQ(reader.remaining(), left);
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    bool counted;
  };
  const Case kCases[] = {
      {"a negative count", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"a negative row length", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, true},
      {"a row longer than the rest", {1, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ConfigSnapshotReader reader(base::Pickle(c.blob.data(), static_cast<uint32_t>(c.blob.size())));
    int32_t count = 0;
    EXPECT_EQ(reader.ReadCount(&count), c.counted);
    const size_t left = reader.remaining();
    EXPECT_EQ(left, c.blob.size() - (c.counted ? 4 : 0));
    std::span<const uint8_t> row;
    EXPECT_FALSE(reader.ReadRow(&row));
    EXPECT_EQ(reader.remaining(), left);
  }
}

}  // namespace
}  // namespace model
