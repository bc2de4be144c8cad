/*
 * Checks what each table operation changes, what the observers hear and in which order, and which
 * code a refused call throws. The fixture holds a USER table whose observer turns each
 * notification into a line of a log, so one comparison covers content, number and order. Tests
 * that need other record types, or no observer, build their own tables. Several tests run through
 * a list of cases and name the current one with SCOPED_TRACE, so that a failure shows which case
 * it was.
 */
#include "common/model/config_table.h"

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

// The result code a call throws, or 0.
base::StatusCode CodeOf(const std::function<void()>& call) {
  // Only status codes are caught. Any other exception passes through and fails the test, so it
  // cannot be mistaken for a refusal.
  try {
    call();
  } catch (base::StatusCode code) {
    return code;
  }
  return 0;
}

// The length is given because the bytes may hold zeros: 3 has three of them, and a string made
// from a plain pointer would stop at the first. The byte order is the machine's, as in the
// records.
std::string Int32Bytes(int32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }

class RecordingObserver : public base::Observer {
 public:
  explicit RecordingObserver(Log* log) : log_(log) {}
  void OnRowChanged(const base::RowChange& change) override {
    // The count is that of the values passed to UpdateRow, ID values included; an insertion
    // reports 0.
    log_->push_back((change.inserted ? "inserted " : "updated ") + std::to_string(change.row_id) +
                    " count " + std::to_string(change.count));
  }
  void OnRowDeleting(const base::ObserverSubject&, int32_t id, const void* row) override {
    // Reads the name from the record itself, so the log also proves that the row's bytes are still
    // there when OnRowDeleting is called. This ties the observer to USER tables.
    log_->push_back("deleting " + std::to_string(id) + " " + AsRecord<UserRecord>(row)->name.Get());
  }
  void OnRowDeleted(const base::ObserverSubject&, int32_t id) override {
    log_->push_back("deleted " + std::to_string(id));
  }

 private:
  Log* log_;
};

// A USER table with an observer that writes to a log.
class ConfigTableTest : public ::testing::Test {
 protected:
  ConfigTableTest() : table_(*FindRecordType(TABLE_USER)), observer_(&log_) {
    observer_.Observe(&table_);
  }

  const void* Insert(int32_t id, const char* name, int32_t rights = 0) {
    UserRecord user{};
    user.id = id;
    user.name.Set(name);
    user.rights = rights;
    return table_.InsertRow(&user);
  }
  const UserRecord* User(int32_t id) { return table_.Find<UserRecord>(id); }

  // The order of these three matters. Members are destroyed in reverse, so the observer goes
  // first, then the table it watches, and last the log it writes to.
  Log log_;
  ConfigTable table_;
  RecordingObserver observer_;
};

TEST_F(ConfigTableTest, InsertTellsTheObserversAndRefusesDuplicatesAndBadIds) {
  const void* row = Insert(1, "Клиент 1");
  // The pointer returned is the stored copy, the one FindRow gives, and not the caller's local
  // record, which is gone by now.
  EXPECT_EQ(row, table_.FindRow(1));
  EXPECT_EQ(User(1)->name.Get(), "Клиент 1");
  EXPECT_EQ(log_, (Log{"inserted 1 count 0"}));

  log_.clear();
  // One duplicate and two ids below 1. InsertRow refuses all three with kResultInvalidArg, where
  // LoadRow would throw kResultFail.
  EXPECT_EQ(CodeOf([&] { Insert(1, "other"); }), base::kResultInvalidArg);
  EXPECT_EQ(CodeOf([&] { Insert(0, "zero"); }), base::kResultInvalidArg);
  EXPECT_EQ(CodeOf([&] { Insert(-3, "negative"); }), base::kResultInvalidArg);
  // The refused calls told nobody, and the checks below show that the first row kept its name and
  // stayed the only one.
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(User(1)->name.Get(), "Клиент 1");
  EXPECT_EQ(table_.row_count(), 1u);
}

TEST_F(ConfigTableTest, InsertFromValuesStartsFromTheDefaultRecord) {
  // Without values the row is the type's default record with just the ID set.
  table_.InsertFromValues(5, {});
  ASSERT_NE(User(5), nullptr);
  EXPECT_EQ(User(5)->name.Get(), "");

  FieldValueList values(table_.type());
  values.SetValue<int32_t>(FIELD_ID, 99);  // overridden by the given id
  // 50 characters are the most that the 51-byte name field takes; the first bad case below goes
  // one further.
  values.SetText(FIELD_NAME, std::string(50, 'n'));
  values.SetValue<int32_t>(FIELD_RIGHTS, 3);
  table_.InsertFromValues(6, values.values());
  EXPECT_EQ(table_.FindRow(99), nullptr);
  EXPECT_EQ(User(6)->name.Get(), std::string(50, 'n'));
  EXPECT_EQ(User(6)->rights, 3);

  struct Case {
    const char* what;
    std::function<void(FieldValueList*)> fill;
  };
  // USER has fields 0 to 3 and no PARENT, so index 4 is the first one past the end. Field 3 is an
  // int32, so two bytes do not fit it.
  const Case kCases[] = {
      {"51 characters", [](FieldValueList* v) { v->SetText(FIELD_NAME, std::string(51, 'n')); }},
      {"no such field", [](FieldValueList* v) { v->Set(FIELD_PARENT, "\0\0\0\0", 4); }},
      {"index past the fields", [](FieldValueList* v) { v->Add(4, "\0\0\0\0", 4); }},
      {"wrong size", [](FieldValueList* v) { v->Add(3, "\1\0", 2); }},
  };
  log_.clear();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FieldValueList bad(table_.type());
    // A valid value goes in front of the bad one, so the case also shows that a good start does
    // not leave half a row behind.
    bad.SetText(FIELD_NAME, "fine");
    c.fill(&bad);
    EXPECT_EQ(CodeOf([&] { table_.InsertFromValues(7, bad.values()); }), base::kResultFail);
    EXPECT_EQ(table_.FindRow(7), nullptr);
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(ConfigTableTest, UpdateIsWholeOrNothing) {
  // USER fields by index: 0 ID, 1 NAME (51 bytes), 2 LOGON_IP, 3 RIGHTS.
  struct Value { uint8_t index; std::string bytes; };
  // `code` is what UpdateRow throws, 0 for success; `log`, `name` and `rights` are what must be
  // seen afterwards.
  struct Case {
    const char* what;
    std::vector<Value> values;
    base::StatusCode code;
    Log log;
    const char* name;
    int32_t rights;
  };
  // The string made from "\3\0" ends at its first zero, so that case offers one byte to the
  // four-byte RIGHTS field. The last two cases write nothing, yet the observers are still told,
  // with the count as given.
  const Case kCases[] = {
      {"two fields", {{1, "Boss"}, {3, Int32Bytes(3)}}, 0, {"updated 1 count 2"}, "Boss", 3},
      {"a bad value after a good one", {{1, "Boss"}, {3, "\3\0"}}, base::kResultFail, {},
       "old", 1},
      {"an index past the fields", {{3, Int32Bytes(3)}, {4, Int32Bytes(0)}},
       base::kResultFail, {}, "old", 1},
      {"the index of a missing field", {{kNoFieldIndex, Int32Bytes(3)}}, base::kResultFail,
       {}, "old", 1},
      {"a text too long", {{1, std::string(51, 'x')}}, base::kResultFail, {}, "old", 1},
      {"only the ID", {{0, Int32Bytes(8)}}, 0, {"updated 1 count 1"}, "old", 1},
      {"nothing", {}, 0, {"updated 1 count 0"}, "old", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same row; in the first round there is nothing to delete. The log
    // is cleared after this, so only the update shows in it.
    table_.DeleteRow(1);
    Insert(1, "old", 1);
    log_.clear();
    FieldValueList values(table_.type());
    for (const Value& v : c.values) values.Add(v.index, v.bytes.data(), v.bytes.size());
    EXPECT_EQ(CodeOf([&] { table_.UpdateRow(1, values.values()); }), c.code);
    EXPECT_EQ(log_, c.log);
    ASSERT_NE(User(1), nullptr);
    // Holds for the case that passes 8 for the ID as well: an update never moves a row to another
    // id.
    EXPECT_EQ(User(1)->id, 1);
    EXPECT_EQ(User(1)->name.Get(), c.name);
    EXPECT_EQ(User(1)->rights, c.rights);
  }
  // An empty list does not excuse a missing row: the lookup comes before anything else.
  EXPECT_EQ(CodeOf([&] { table_.UpdateRow(42, {}); }), base::kResultFail);
}

TEST_F(ConfigTableTest, DeleteTellsObserversAroundTheRemoval) {
  Insert(3, "gone");
  log_.clear();
  table_.DeleteRow(17);  // absent: nobody hears of it
  EXPECT_TRUE(log_.empty());

  table_.DeleteRow(3);
  EXPECT_EQ(table_.FindRow(3), nullptr);
  EXPECT_EQ(log_, (Log{"deleting 3 gone", "deleted 3"}));
}

TEST_F(ConfigTableTest, DeletingARowAgainWhileItIsBeingDeletedDoesNothingMore) {
  // Called before the recording observer; deletes the row once more (once
  // per row, so that a table that took it for a new deletion would not
  // recurse for ever).
  class Reentering : public base::Observer {
   public:
    Reentering(ConfigTable* table, Log* log) : base::Observer(10), table_(table), log_(log) {}
    void OnRowDeleting(const base::ObserverSubject&, int32_t id, const void*) override {
      if (!entered_.insert(id).second) return;
      log_->push_back("again " + std::to_string(id));
      // This inner call finds the id already marked as being deleted and returns at once, without
      // a notification.
      table_->DeleteRow(id);
      // The deletion under way has not removed it yet.
      log_->push_back(table_->FindRow(id) ? "still there" : "gone");
    }

   private:
    ConfigTable* table_;
    Log* log_;
    std::set<int32_t> entered_;
  } reentering(&table_, &log_);
  // Attached after the fixture's observer, yet it is told first, as the expected logs show. That
  // order is what lets the test see whether a later observer still gets a valid record.
  reentering.Observe(&table_);
  Insert(3, "first");
  Insert(4, "second");
  log_.clear();
  table_.DeleteRow(3);
  // Told once; the later observer reads the record of the row.
  EXPECT_EQ(log_, (Log{"again 3", "still there", "deleting 3 first", "deleted 3"}));
  EXPECT_EQ(table_.FindRow(3), nullptr);
  // Afterwards the id is an absent one, and the next deletion is whole.
  log_.clear();
  table_.DeleteRow(3);
  EXPECT_TRUE(log_.empty());
  // Row 4 was there all along and was never marked, so the same sequence plays out in full for it.
  table_.DeleteRow(4);
  EXPECT_EQ(log_, (Log{"again 4", "still there", "deleting 4 second", "deleted 4"}));
}

TEST_F(ConfigTableTest, EveryChangeOfTheRowsGivesANewRevision) {
  Insert(1, "first");
  FieldValueList name(table_.type());
  name.SetText(FIELD_NAME, "renamed");
  FieldValueList bad_name(table_.type());
  bad_name.SetText(FIELD_NAME, std::string(51, 'x'));
  FieldValueList id_only(table_.type());
  id_only.SetValue(FIELD_ID, int32_t{5});
  UserRecord loaded_user{};
  loaded_user.id = 9;
  UserRecord packed_user{};
  packed_user.id = 12;
  const std::vector<uint8_t> packed = PackRow(table_.fields(), &packed_user);
  // The cases run in order and build on one another: the update and the deletion use row 2 from
  // the insertion, and the deletion of an absent row needs it gone again.
  const struct {
    const char* what;
    std::function<void()> act;
    bool changes;
  } kCases[] = {
      {"load", [&] { table_.LoadRow(&loaded_user); }, true},
      {"load packed", [&] { EXPECT_EQ(table_.LoadPackedRow(packed.data(), packed.size()), 12); },
       true},
      {"insert", [&] { Insert(2, "second"); }, true},
      {"update", [&] { table_.UpdateRow(2, name.values()); }, true},
      {"delete", [&] { table_.DeleteRow(2); }, true},
      {"update of nothing but the ID", [&] { table_.UpdateRow(1, id_only.values()); }, false},
      {"delete of an absent row", [&] { table_.DeleteRow(2); }, false},
      {"refused insert", [&] { EXPECT_ANY_THROW(Insert(1, "again")); }, false},
      {"refused update", [&] { EXPECT_ANY_THROW(table_.UpdateRow(1, bad_name.values())); },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Asking for the revision also settles it: from here the number can only differ if the action
    // marks the table as changed.
    const uint64_t before = table_.revision();
    c.act();
    EXPECT_EQ(table_.revision() != before, c.changes);
  }
  // A table made anew never takes a revision another has had.
  const uint64_t last = table_.revision();
  ConfigTable fresh(*FindRecordType(TABLE_USER));
  EXPECT_NE(fresh.revision(), last);
  // 0 is the value a table's revision field starts with, before any number is drawn, so it must
  // not come out.
  EXPECT_NE(fresh.revision(), 0u);
}

TEST_F(ConfigTableTest, NextFreeIdSkipsUsedIdsAndNeverGoesBack) {
  Insert(1, "a");
  Insert(2, "b");
  Insert(4, "d");
  // The counter starts at 1, passes the used ids 1 and 2, gives 3 and then stands at 4.
  EXPECT_EQ(table_.NextFreeId(), 3);
  // 4 is in use, so 5 is given and the counter stands at 6.
  EXPECT_EQ(table_.NextFreeId(), 5);
  Insert(6, "f");
  table_.DeleteRow(1);
  // 6 is in use by now. Id 1 is free again but lies below the counter, so the answer is 7 and not
  // 1.
  EXPECT_EQ(table_.NextFreeId(), 7);
}

TEST_F(ConfigTableTest, StoredRowsLoadQuietlyAndOnlyOnce) {
  UserRecord user{};
  user.id = 2;
  user.name.Set("stored");
  table_.LoadRow(&user);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(User(2)->name.Get(), "stored");
  // A second load of the same id is refused, and so is id 0 below, both with kResultFail.
  EXPECT_EQ(CodeOf([&] { table_.LoadRow(&user); }), base::kResultFail);
  user.id = 0;
  EXPECT_EQ(CodeOf([&] { table_.LoadRow(&user); }), base::kResultFail);
  table_.DeleteRow(2);
  // Loading was silent, but the row is an ordinary one from then on: its deletion is told as
  // usual, and these are the only two lines in the log.
  EXPECT_EQ(log_, (Log{"deleting 2 stored", "deleted 2"}));
}

// Many rows loaded out of id order, then deletions and inserts that reuse
// the space of deleted rows: every row keeps its record at the address it
// was given, its bytes intact, and the walk stays in ascending id order.
TEST(ConfigTableRowsTest, ManyRowsKeepTheirRecordsThroughDeletesAndInserts) {
  ConfigTable table(*FindRecordType(TABLE_TS));
  auto make = [&](int32_t id) {
    TsRecord row;
    table.InitRecord(&row);
    row.tag.id = id;
    row.tag.name.Set("row " + std::to_string(id));
    return row;
  };
  constexpr int32_t kRows = 3000;
  std::map<int32_t, const void*> where;
  for (int32_t i = 0; i < kRows; ++i) {
    // 7919 and 3000 have no common factor, so the remainders do not repeat. The ids begin 1, 1920,
    // 839: some rows are appended at the end of the map, others have to be searched into place.
    const int32_t id = (i * 7919) % kRows + 1;  // every id once, scattered
    const TsRecord row = make(id);
    table.LoadRow(&row);
    where[id] = table.FindRow(id);
  }
  // Deletes 1, 4, 7 and so on up to 2998, which is 1000 rows spread over the whole range. With the
  // 500 inserted below, 2500 remain.
  for (int32_t id = 1; id <= kRows; id += 3) {
    table.DeleteRow(id);
    where.erase(id);
  }
  for (int32_t id = kRows + 1; id <= kRows + 500; ++id) {
    const TsRecord row = make(id);
    where[id] = table.InsertRow(&row);
  }
  ASSERT_EQ(table.row_count(), where.size());
  // The std::map is sorted by id too, so walking both side by side checks the order as well as the
  // content. Equal counts, asserted above, mean that no row is left over.
  auto expected = where.begin();
  table.ForEachRow([&](int32_t id, const void* record) {
    ASSERT_NE(expected, where.end());
    EXPECT_EQ(id, expected->first);
    // Compares addresses, not bytes: a record must not move while other rows come and go.
    EXPECT_EQ(record, expected->second);
    EXPECT_EQ(AsRecord<TsRecord>(record)->tag.name.Get(), "row " + std::to_string(id));
    ++expected;
  });
}

TEST(ConfigSchemaTest, GetUInt32ConvertsSmallFields) {
  ConfigTable table(*FindRecordType(TABLE_TIT));
  TitRecord tit{};
  tit.tag.id = 1;
  tit.tag.severity = 255;
  tit.tag.simulate = 255;
  tit.tag.locked = 1;
  tit.tag.stale_period = -1;
  tit.conversion = 7;
  table.InsertRow(&tit);
  const void* row = table.FindRow(1);
  struct Case {
    uint8_t index;
    uint32_t value;
  };
  // The 255 in the byte fields and the -1 in stale_period all read as 0xFFFFFFFF, while the small
  // values 1 and 7 come through unchanged.
  const Case kCases[] = {{8, 0xFFFFFFFF}, {22, 0xFFFFFFFF}, {24, 1}, {9, 0xFFFFFFFF}, {11, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(table.fields()[c.index].name);
    EXPECT_EQ(table.GetUInt32(row, c.index), c.value);
  }
  ConfigTable links(*FindRecordType(TABLE_IEC_LINK));
  IecLinkRecord link{};
  link.id = 1;
  link.t0 = 0xFFFF;
  links.InsertRow(&link);
  EXPECT_EQ(links.GetUInt32(links.FindRow(1), 8), 0xFFFFu);  // int16: no sign

  for (uint8_t index : {2, 13}) {  // a string, a double
    try {
      table.GetUInt32(row, index);
      // Reached only when no exception was thrown, which would otherwise let the test pass
      // unnoticed.
      ADD_FAILURE() << "converted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "GetUInt32 - can't convert field type");
    }
  }
}

TEST(ConfigSchemaTest, CheckLayoutComparesVersionSizeAndFieldIdKindSize) {
  ConfigTable table(*FindRecordType(TABLE_GROUP));
  auto same = [&] {
    // Version 2 and size 80 are written out, not asked of the table, so the first case also pins
    // the GROUP type to these numbers.
    StoredLayout layout{2, 80, {}};
    for (const FieldDescriptor& f : table.fields()) layout.fields.push_back(f);
    return layout;
  };
  struct Case {
    const char* what;
    std::function<void(StoredLayout*)> change;
    bool matches;
  };
  // The first three cases must pass: offset, name and reference are not compared, and adding 0x100
  // to an id leaves its low byte as it was. Each of the others changes one compared property and
  // must be refused.
  const Case kCases[] = {
      {"the same", [](StoredLayout*) {}, true},
      {"other offsets and names",
       [](StoredLayout* l) {
         l->fields[2].offset = 30;
         l->fields[2].name = "X";
         l->fields[1].reference = 0;
       },
       true},
      {"only the low byte of an id counts", [](StoredLayout* l) { l->fields[3].id += 0x100; },
       true},
      {"version", [](StoredLayout* l) { l->version = 0; }, false},
      {"record size", [](StoredLayout* l) { l->record_size = 76; }, false},
      {"field count", [](StoredLayout* l) { l->fields.pop_back(); }, false},
      {"field id", [](StoredLayout* l) { l->fields[6].id = 97; }, false},
      {"field kind", [](StoredLayout* l) { l->fields[6].kind = FieldKind::kByte; }, false},
      {"field size", [](StoredLayout* l) { l->fields[2].size = 50; }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case, so that no change carries over into the next.
    StoredLayout layout = same();
    c.change(&layout);
    EXPECT_EQ(CodeOf([&] { table.CheckLayout(layout); }), c.matches ? 0 : base::STATUS_BAD_VERSION);
  }
  ConfigTable files(*FindRecordType(TABLE_FILE));
  EXPECT_EQ(files.layout_version(), 0);
}

TEST(ConfigSchemaTest, SchemaHoldsSeventeenTables) {
  ConfigSchema schema;
  // Goes through every value a uint8_t can hold: kinds 18 to 31 meet empty slots, and those from
  // 32 on lie past the array.
  for (int kind = 0; kind < 256; ++kind) {
    const bool exists = kind >= 1 && kind <= 17;
    EXPECT_EQ(schema.FindTable(static_cast<uint8_t>(kind)) != nullptr, exists) << kind;
    if (exists) {
      // Also shows that each slot holds the table of its own kind.
      EXPECT_EQ(schema.GetTable(static_cast<uint8_t>(kind)).kind(), kind);
    }
  }
  try {
    // 18 is the first kind after the last table; its slot exists but is empty, so GetTable has to
    // throw.
    schema.GetTable(18);
    ADD_FAILURE() << "found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Table doesn't exist");
  }
}

TEST(ConfigSchemaTest, ChangesNameTheirFieldsById) {
  ConfigTable table(*FindRecordType(TABLE_GROUP));
  GroupRecord group{};
  group.id = 1;
  table.InsertRow(&group);
  struct Watcher : base::Observer {
    void OnRowChanged(const base::RowChange& change) override {
      // Values carry field indexes, while the observer asks by field id, so this checks the
      // translation between the two.
      name = change.HasField(FIELD_NAME);
      parent = change.HasField(FIELD_PARENT);
    }
    bool name = false, parent = false;
  } watcher;
  // Attached after the insertion, so the flags can only come from the update, which is delivered
  // before UpdateRow returns.
  watcher.Observe(&table);
  FieldValueList values(table.type());
  values.SetText(FIELD_NAME, "A");
  table.UpdateRow(1, values.values());
  EXPECT_TRUE(watcher.name);
  EXPECT_FALSE(watcher.parent);
}

}  // namespace
}  // namespace model
