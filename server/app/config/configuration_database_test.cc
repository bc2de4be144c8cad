#include "server/app/config/configuration_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "platform/object_store.h"
#include "platform/sql_database.h"
#include "server/app/config/configuration_server.h"
#include "common/model/pending_request_registry.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/small_disk.h"
#include "testing/sqlite_tool.h"
#include "testing/test_support.h"

namespace server {
namespace {

using base::StatusCode;
using model::FieldValueList;
using model::RowRef;
using model::TableKind;
using test_support::ReadFile;
using test_support::RunUntil;
using test_support::RunUntilStored;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// How long a test waits for the database's worker.
constexpr int kWaitMs = 10000;

// Counts what a table tells its observers.
class CountingObserver : public base::Observer {
 public:
  void OnRowChanged(const base::RowChange&) override { ++changes; }
  void OnRowDeleted(const base::ObserverSubject&, int32_t) override { ++changes; }
  int changes = 0;
};

// The sqlite3 tool's output without its last line end.
std::string Sqlite(const std::string& file, const std::string& sql) {
  std::string text = test_support::RunSqliteTool(file, sql);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Every row of every table, packed.
std::map<int, std::vector<std::vector<uint8_t>>> Dump(const model::ConfigStore& store) {
  std::map<int, std::vector<std::vector<uint8_t>>> rows;
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    const model::ConfigTable& table = store.schema().GetTable(static_cast<uint8_t>(kind));
    table.ForEachRow([&](int32_t, const void* row) {
      rows[kind].push_back(model::PackRow(table.fields(), row));
    });
  }
  return rows;
}

class ConfigurationDatabaseTest : public ::testing::Test {
 protected:
  // Every stored object of every table, as another connection reads it.
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> StoredRows() {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> rows;
    platform::ObjectStore store;
    store.Open(file_);
    for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
      if (kind == model::TABLE_FILE) continue;
      platform::StoreCursor cursor = store.Select(store.DefineTable(
          {model::KindName(static_cast<uint8_t>(kind)), {{"raw", platform::FieldType::kBlob}}}));
      while (cursor.Next()) rows.emplace_back(cursor.object_id() * 100 + kind, cursor.GetBlob(0));
    }
    return rows;
  }

  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  // Opened, and what the start writes written.
  std::unique_ptr<ConfigurationDatabase> Open() {
    auto database = std::make_unique<ConfigurationDatabase>(folder_, &log_);
    database->Open();
    EXPECT_TRUE(RunUntilStored(loop_, *database));
    return database;
  }

  // The requests, waited for. Each checks that its completion came only
  // after the call had returned.
  std::pair<StatusCode, int32_t> Insert(ConfigurationDatabase* db, TableKind kind,
                                        const FieldValueList& values) {
    std::optional<std::pair<StatusCode, int32_t>> outcome;
    db->InsertRows(&waiter_, kind, values.values(),
                   [&](int32_t, StatusCode r, int32_t id) { outcome.emplace(r, id); });
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(RunUntil(loop_, [&] { return outcome.has_value(); }, kWaitMs));
    return outcome.value_or(std::pair<StatusCode, int32_t>{-1, -1});
  }
  StatusCode Update(ConfigurationDatabase* db, TableKind kind, int32_t id,
                    const FieldValueList& values) {
    std::optional<StatusCode> outcome;
    db->UpdateRow(&waiter_, kind, id, values.values(), [&](int32_t, StatusCode r) { outcome = r; });
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(RunUntil(loop_, [&] { return outcome.has_value(); }, kWaitMs));
    return outcome.value_or(-1);
  }
  std::pair<StatusCode, std::set<RowRef>> Delete(ConfigurationDatabase* db, TableKind kind,
                                                 int32_t id, bool list = true) {
    std::optional<std::pair<StatusCode, std::set<RowRef>>> outcome;
    db->DeleteRows(
        &waiter_, kind, id, list,
        [&](int32_t, StatusCode r, const std::set<RowRef>& rows) { outcome.emplace(r, rows); });
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(RunUntil(loop_, [&] { return outcome.has_value(); }, kWaitMs));
    return outcome.value_or(std::pair<StatusCode, std::set<RowRef>>{-1, {}});
  }
  StatusCode SetPassword(ConfigurationDatabase* db, const RequestCaller& caller, int32_t user,
                         std::string_view old_password, std::string_view new_password) {
    std::optional<StatusCode> outcome;
    db->SetPassword(&waiter_, caller, user, old_password, new_password,
                    [&](int32_t, StatusCode r) { outcome = r; });
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(RunUntil(loop_, [&] { return outcome.has_value(); }, kWaitMs));
    return outcome.value_or(-1);
  }

  static FieldValueList Values(TableKind kind) {
    return FieldValueList(*model::FindRecordType(kind));
  }
  static FieldValueList NameAndParent(TableKind kind, const char* name, int32_t parent) {
    FieldValueList values = Values(kind);
    values.SetText(model::FIELD_NAME, name);
    values.SetValue(model::FIELD_PARENT, parent);
    return values;
  }

  base::IoMessageLoop loop_;
  ScopedTempDir temp_dir_{"configuration_database_test"};
  const std::string folder_ = temp_dir_.path();
  const std::string file_ = folder_ + "/configuration.gb";
  const std::string passwords_ = folder_ + "/passw.dat";
  test_support::LogRecorder log_;
  model::PendingRequestRegistry waiter_;
};

TEST_F(ConfigurationDatabaseTest, ANewFolderGetsTheDefaultConfigurationAndRoot) {
  auto db = Open();
  const std::map<int, size_t> kCounts = {
      {model::TABLE_TS, 10},      {model::TABLE_TIT, 12},          {model::TABLE_GROUP, 2},
      {model::TABLE_USER, 11},    {model::TABLE_HISTORICAL_DB, 2}, {model::TABLE_SIM_ITEM, 1},
      {model::TABLE_IEC_LINK, 1}, {model::TABLE_IEC_DEV, 1},       {model::TABLE_TS_PARAMS, 1},
  };
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    SCOPED_TRACE(model::KindName(static_cast<uint8_t>(kind)));
    auto it = kCounts.find(kind);
    const size_t expected = it == kCounts.end() ? 0 : it->second;
    EXPECT_EQ(db->schema().GetTable(static_cast<uint8_t>(kind)).row_count(), expected);
    // The file holds the same, and FILE has no table in it at all.
    const std::string sql =
        std::string("SELECT count(*) FROM \"") + model::KindName(static_cast<uint8_t>(kind)) + "\"";
    EXPECT_EQ(Sqlite(file_, sql), kind == model::TABLE_FILE
                                      ? "Error: in prepare, no such table: FILE"
                                      : std::to_string(expected));
  }

  for (int n = 1; n <= 10; ++n) {
    const model::UserRecord* user = db->FindUser(n);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name.Get(), "Клиент " + std::to_string(n));
    EXPECT_EQ(user->rights, 0);
  }
  const model::UserRecord* root = db->FindUserByName("ROOT");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, 11);
  EXPECT_EQ(root->rights, 3);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                            "Warning: user \"root\" (id 11) has rights and an empty password"});

  const model::ConfigTable& tit = db->schema().GetTable(model::TABLE_TIT);
  const auto* cpu = tit.Find<model::TitRecord>(1);
  const auto* memory = tit.Find<model::TitRecord>(2);
  const auto* channel = tit.Find<model::TitRecord>(3);
  ASSERT_TRUE(cpu && memory && channel);
  EXPECT_EQ(db->GetObjectName(model::TABLE_TIT, 1),
            "Статистика сервера : Загрузка процессора сервером");
  EXPECT_EQ(cpu->tag.c1_item.Get(), "{Server!PCPU}");
  EXPECT_EQ(memory->tag.c1_item.Get(), "{Server!Mem}");
  EXPECT_EQ(cpu->tag.alias.Get(), "CPU");
  EXPECT_EQ(cpu->fmt.Get(), "0.##");
  EXPECT_EQ(cpu->units.Get(), "%");
  EXPECT_EQ(cpu->ir_hi, 1000.0);
  EXPECT_EQ(channel->tag.alias.Get(), "Канал101");
  EXPECT_EQ(channel->tag.c1_item.Get(), "{IEC_DEV.1!101}");
  EXPECT_EQ(channel->tag.parent, 2);
  EXPECT_EQ(channel->tag.historical_db, 2);
  EXPECT_EQ(channel->ir_hi, 65535.0);
  EXPECT_EQ(channel->eu_lo, -100.0);
  EXPECT_EQ(channel->conversion, 1);
  EXPECT_EQ(db->GetObjectName(model::TABLE_TIT, 12), "Устройство МЭК-104 : Канал ТИТ 110");

  const auto* ts = db->schema().GetTable(model::TABLE_TS).Find<model::TsRecord>(10);
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->tag.alias.Get(), "Канал10");
  EXPECT_EQ(ts->tag.c1_item.Get(), "{IEC_DEV.1!10}");
  EXPECT_EQ(ts->params, 1);
  EXPECT_EQ(ts->tag.historical_db, 1);
  const auto* link = db->schema().GetTable(model::TABLE_IEC_LINK).Find<model::IecLinkRecord>(1);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->disabled, 1);
  EXPECT_EQ(link->transport.Get(), "TCP;Active;Host=127.0.0.1;Port=2404");
  EXPECT_EQ(link->t0, 30);
  EXPECT_TRUE(db->loaded());

  // A second start reads the same rows and adds none.
  const auto rows = Dump(*db);
  db.reset();
  db = Open();
  EXPECT_EQ(Dump(*db), rows);
}

TEST_F(ConfigurationDatabaseTest, RootGetsBothRightsAtEveryStart) {
  auto db = Open();
  FieldValueList change = Values(model::TABLE_USER);
  change.SetText(model::FIELD_NAME, "Root");
  change.SetValue(model::FIELD_RIGHTS, int32_t{4});
  ASSERT_EQ(Update(db.get(), model::TABLE_USER, 11, change), 0);
  db.reset();
  db = Open();
  EXPECT_EQ(db->schema().GetTable(model::TABLE_USER).row_count(), 11u);
  EXPECT_EQ(db->FindUser(11)->name.Get(), "Root");
  EXPECT_EQ(db->FindUser(11)->rights, 7);

  ASSERT_EQ(Delete(db.get(), model::TABLE_USER, 11).first, 0);
  db.reset();
  db = Open();
  ASSERT_TRUE(db->FindUserByName("root"));
  EXPECT_EQ(db->FindUserByName("root")->rights, 3);
}

TEST_F(ConfigurationDatabaseTest, ChangesSurviveARestart) {
  auto db = Open();
  const auto [inserted, id] =
      Insert(db.get(), model::TABLE_TS, NameAndParent(model::TABLE_TS, "Новый", 2));
  ASSERT_EQ(inserted, 0);
  EXPECT_EQ(id, 11);
  const std::string last_oid = "SELECT oid FROM \"TS\" WHERE oid = (SELECT max(oid) FROM \"TS\")";
  const std::string stamp = Sqlite(file_, last_oid);

  FieldValueList rename = Values(model::TABLE_TS);
  rename.SetText(model::FIELD_NAME, "Переименован");
  ASSERT_EQ(Update(db.get(), model::TABLE_TS, id, rename), 0);
  // Rewritten in place: same object, no new one.
  EXPECT_EQ(Sqlite(file_, last_oid), stamp);
  EXPECT_EQ(Sqlite(file_, "SELECT count(*) FROM \"TS\""), "11");

  ASSERT_EQ(Delete(db.get(), model::TABLE_TS, 3).first, 0);
  FieldValueList file = Values(model::TABLE_FILE);
  file.SetText(model::FIELD_NAME, "scheme.sde");
  ASSERT_EQ(Insert(db.get(), model::TABLE_FILE, file).first, 0);
  EXPECT_EQ(db->schema().GetTable(model::TABLE_FILE).row_count(), 1u);
  auto rows = Dump(*db);
  rows.erase(model::TABLE_FILE);  // FILE rows live only in memory
  db.reset();

  db = Open();
  EXPECT_EQ(Dump(*db), rows);
  EXPECT_EQ(db->GetObjectName(model::TABLE_TS, id), "Устройство МЭК-104 : Переименован");
  EXPECT_FALSE(db->schema().GetTable(model::TABLE_TS).FindRow(3));
  EXPECT_EQ(db->schema().GetTable(model::TABLE_FILE).row_count(), 0u);
}

// Every change of a pass of the loop goes into one batch, and acts only once
// it is stored: until then the tables, their observers and the file are as
// before, and nothing is answered. A request that depends on a change not
// stored yet (a group below a new group) is checked as if it were. Once
// the batch is in the file, the tables take the changes in order, telling
// their observers, and then every request is answered in the order made,
// the refused one in its turn.
TEST_F(ConfigurationDatabaseTest, ChangesOfAPassGoTogetherAndActOnlyOnceStored) {
  auto db = Open();
  std::vector<std::string> answered;
  auto done = [&](std::string what) {
    return [&answered, what](int32_t, StatusCode result, auto&&...) {
      answered.push_back(what + std::to_string(result));
    };
  };
  // What each observer was told, with what the file held then.
  std::vector<std::string> told;
  class Witness : public base::Observer {
   public:
    explicit Witness(std::function<void(std::string)> told) : told_(std::move(told)) {}
    void OnRowChanged(const base::RowChange& change) override {
      told_((change.inserted ? "inserted " : "changed ") + std::to_string(change.row_id));
    }
    void OnRowDeleting(const base::ObserverSubject&, int32_t id, const void*) override {
      told_("deleted " + std::to_string(id));
    }
    std::function<void(std::string)> told_;
  } witness([&](std::string what) {
    told.push_back(what + " / " + Sqlite(file_, "SELECT count(*) FROM \"GROUP\"") + " groups, " +
                   Sqlite(file_, "SELECT count(*) FROM \"TS\"") + " TS");
  });
  witness.Observe(&db->schema().GetTable(model::TABLE_GROUP));
  witness.Observe(&db->schema().GetTable(model::TABLE_TS));

  db->InsertRows(&waiter_, model::TABLE_GROUP, NameAndParent(model::TABLE_GROUP, "Новая", 0).values(),
                 done("insert "));
  // Below the group just asked for.
  db->InsertRows(&waiter_, model::TABLE_GROUP, NameAndParent(model::TABLE_GROUP, "Вложенная", 3).values(),
                 done("nested "));
  FieldValueList rename = Values(model::TABLE_TS);
  rename.SetText(model::FIELD_NAME, "Переименован");
  db->UpdateRow(&waiter_, model::TABLE_TS, 4, rename.values(), done("update "));
  db->DeleteRows(&waiter_, model::TABLE_TS, 3, false, done("delete "));
  db->UpdateRow(&waiter_, model::TABLE_TS, 999, rename.values(), done("missing row "));
  db->WhenStored([&](bool stored) { answered.push_back(stored ? "stored" : "not stored"); });

  EXPECT_FALSE(db->schema().GetTable(model::TABLE_GROUP).FindRow(3));
  EXPECT_TRUE(db->schema().GetTable(model::TABLE_TS).FindRow(3));
  EXPECT_EQ(db->GetObjectName(model::TABLE_TS, 4), "Устройство МЭК-104 : Канал ТС 4");
  EXPECT_EQ(Sqlite(file_, "SELECT count(*) FROM \"GROUP\""), "2");
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(answered.empty());

  ASSERT_TRUE(RunUntil(loop_, [&] { return answered.size() == 6; }, kWaitMs));
  EXPECT_EQ(told, (std::vector<std::string>{"inserted 3 / 4 groups, 9 TS",
                                            "inserted 4 / 4 groups, 9 TS",
                                            "changed 4 / 4 groups, 9 TS",
                                            "deleted 3 / 4 groups, 9 TS"}));
  // What waits runs in its turn; the answers are posted to the loop.
  EXPECT_EQ(answered, (std::vector<std::string>{
                          "stored", "insert 0", "nested 0", "update 0", "delete 0",
                          "missing row " + std::to_string(base::kResultFail)}));
  EXPECT_EQ(db->GetObjectName(model::TABLE_GROUP, 4), "Новая : Вложенная");
  EXPECT_EQ(db->GetObjectName(model::TABLE_TS, 4), "Устройство МЭК-104 : Переименован");
  // Nothing waits now: answered at once.
  std::optional<bool> stored;
  db->WhenStored([&](bool in_file) { stored = in_file; });
  EXPECT_EQ(stored, true);
}

// Requests of one pass are checked against the tables as the ones before
// them leave them, though none is stored yet: a renamed, deleted or new
// alias counts at once in the cycle check there, while the live tables
// keep what is stored until it is.
TEST_F(ConfigurationDatabaseTest, AliasesNotStoredYetCountForTheRequestsAfterThem) {
  auto db = Open();
  auto tit = [](const char* alias, const char* c1) {
    FieldValueList values = NameAndParent(model::TABLE_TIT, "Тег", 0);
    values.SetText(model::FIELD_ALIAS, alias);
    values.SetText(model::FIELD_C1_ITEM, c1);
    return values;
  };
  auto text = [](uint8_t field, const char* value) {
    FieldValueList values = Values(model::TABLE_TIT);
    values.SetText(field, value);
    return values;
  };
  const auto [first_result, a] = Insert(db.get(), model::TABLE_TIT, tit("Первый", ""));
  const auto [second_result, b] = Insert(db.get(), model::TABLE_TIT, tit("Второй", "ПЕРВЫЙ"));
  ASSERT_EQ(first_result, 0);
  ASSERT_EQ(second_result, 0);

  struct Case {
    const char* what;
    std::function<void(model::ConfigStore::ResultCallback)> request;
    StatusCode result;
  };
  auto update = [&](int32_t id, uint8_t field, const char* value) {
    return [&, id, field, value](model::ConfigStore::ResultCallback done) {
      db->UpdateRow(&waiter_, model::TABLE_TIT, id, text(field, value).values(), std::move(done));
    };
  };
  auto insert = [&](const char* alias, const char* c1) {
    return [&, alias, c1](model::ConfigStore::ResultCallback done) {
      db->InsertRows(&waiter_, model::TABLE_TIT, tit(alias, c1).values(),
                     [done](int32_t request, StatusCode r, int32_t) { done(request, r); });
    };
  };
  const Case kCases[] = {
      {"a cycle by the stored aliases", update(a, model::FIELD_C1_ITEM, "второй"),
       base::kResultInvalidArg},
      {"the first row's alias renamed", update(a, model::FIELD_ALIAS, "Третий"), 0},
      {"its old alias names nothing", update(a, model::FIELD_C1_ITEM, "второй"), 0},
      {"a new row under the old alias closes a cycle", insert("первый", "третий"),
       base::kResultInvalidArg},
      {"the second row deleted",
       [&](model::ConfigStore::ResultCallback done) {
         db->DeleteRows(&waiter_, model::TABLE_TIT, b, false,
                        [done](int32_t request, StatusCode r, const std::set<RowRef>&) {
                          done(request, r);
                        });
       },
       0},
      {"the first row named none", update(a, model::FIELD_C1_ITEM, ""), 0},
      {"a new row under its alias names the first", insert("ВТОРОЙ", "третий"), 0},
      {"the first row naming it back", update(a, model::FIELD_C1_ITEM, "второй"),
       base::kResultInvalidArg},
      {"a new row under the new alias with another", insert("Третий", ""), 0},
  };
  std::vector<std::optional<StatusCode>> results(std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i)
    kCases[i].request([&results, i](int32_t, StatusCode r) { results[i] = r; });

  const model::ConfigTable& tits = db->schema().GetTable(model::TABLE_TIT);
  EXPECT_EQ(db->FindByAlias(model::TABLE_TIT, "первый"), tits.FindRow(a));
  EXPECT_EQ(db->FindByAlias(model::TABLE_TIT, "второй"), tits.FindRow(b));
  EXPECT_EQ(db->FindByAlias(model::TABLE_TIT, "третий"), nullptr);

  ASSERT_TRUE(RunUntil(loop_, [&] { return results.back().has_value(); }, kWaitMs));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    EXPECT_EQ(results[i], kCases[i].result);
  }
  EXPECT_EQ(db->FindByAlias(model::TABLE_TIT, "первый"), nullptr);
  EXPECT_EQ(db->FindByAlias(model::TABLE_TIT, "третий"), tits.FindRow(a));  // lowest id first
  EXPECT_EQ(tits.Find<model::TitRecord>(a)->tag.c1_item.Get(), "");
  EXPECT_EQ(tits.FindRow(b), nullptr);
  const auto* second = model::AsRecord<model::TitRecord>(db->FindByAlias(model::TABLE_TIT, "второй"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->tag.c1_item.Get(), "третий");
}

// A batch the file does not take is refused whole, and so is the batch
// checked on top of it while it was written, even when the file would take
// that one: every request of both completes with the file's refusal, also
// one the pending copy refused, the tables and their observers never hear
// of them, and whoever waits to tell of them hears they were not stored.
// The file refuses the first batch when the disk is full, or when another
// program holds it for writing past the busy timeout (the loop serves
// meanwhile); the room, or the file, comes back as the first answer does.
// Afterwards changes are stored again, the ids the refused changes took are
// not given again, and memory and file agree.
TEST_F(ConfigurationDatabaseTest, ABatchTheFileDoesNotTakeIsRefusedWithWhatCameOnTopOfIt) {
  test_support::ScopedSmallDisk disk(folder_ + "/small", "4m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
  const std::string file = disk.path() + "/configuration.gb";
  struct Case {
    const char* what;
    // Spoils the file for the next commit; returns what mends it.
    std::function<std::function<void()>()> spoil;
  };
  const Case kCases[] = {
      {"a full disk",
       [&] {
         EXPECT_TRUE(disk.Fill());
         return [&] { EXPECT_TRUE(disk.Free()); };
       }},
      {"another writer holding the file",
       [&] {
         auto holder = std::make_shared<platform::SqlDatabase>();
         holder->Open(file);
         holder->BeginImmediate();
         return [holder] { holder->Rollback(); };
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    auto db = std::make_unique<ConfigurationDatabase>(disk.path(), &log_);
    db->Open();
    ASSERT_TRUE(RunUntilStored(loop_, *db));  // what the start writes, first
    CountingObserver observer;
    observer.Observe(&db->schema().GetTable(model::TABLE_TS));
    observer.Observe(&db->schema().GetTable(model::TABLE_GROUP));
    const auto before = Dump(*db);
    const int32_t next_group = db->schema().GetTable(model::TABLE_GROUP).last_given() + 1;
    const int32_t next_ts = db->schema().GetTable(model::TABLE_TS).last_given() + 1;

    std::function<void()> mend = c.spoil();
    std::vector<StatusCode> results;
    auto done = [&](int32_t, StatusCode result, auto&&...) {
      results.push_back(result);
      if (mend) std::exchange(mend, nullptr)();
    };
    db->InsertRows(&waiter_, model::TABLE_GROUP,
                   NameAndParent(model::TABLE_GROUP, "Первая", 0).values(), done);
    loop_.DoWork();  // the pass ends: the batch goes to the writer
    // On top of the batch being written: a signal below its new group,
    // which the file alone would take, and the group's deletion, which the
    // pending copy refuses for that signal.
    db->InsertRows(&waiter_, model::TABLE_TS,
                   NameAndParent(model::TABLE_TS, "Второй", next_group).values(), done);
    db->DeleteRows(&waiter_, model::TABLE_GROUP, next_group, true, done);
    std::optional<bool> stored;
    db->WhenStored([&](bool in_file) { stored = in_file; });
    // The loop serves meanwhile.
    bool served = false;
    loop_.PostTask([&] { served = true; });
    ASSERT_TRUE(RunUntil(loop_, [&] { return results.size() == 3 && stored; }, 3 * kWaitMs));
    EXPECT_TRUE(served);

    EXPECT_EQ(results, std::vector<StatusCode>(3, base::kResultFail));
    EXPECT_EQ(stored, false);
    EXPECT_EQ(Dump(*db), before);
    EXPECT_EQ(observer.changes, 0);
    EXPECT_TRUE(log_.Has("Configuration changes not stored, and refused"));

    // The file takes changes again. The ids the refused inserts took are
    // not given again; nor is one that was stored and deleted, after a
    // restart either.
    EXPECT_EQ(Update(db.get(), model::TABLE_TS, 4,
                     NameAndParent(model::TABLE_TS, "Переименован", 1)),
              0);
    const auto [inserted, id] =
        Insert(db.get(), model::TABLE_TS, NameAndParent(model::TABLE_TS, "Новый", 2));
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(id, next_ts + 1);
    EXPECT_GT(observer.changes, 0);
    EXPECT_EQ(Delete(db.get(), model::TABLE_TS, id).first, 0);
    const auto after = Dump(*db);
    db.reset();
    db = std::make_unique<ConfigurationDatabase>(disk.path(), &log_);
    db->Open();
    EXPECT_EQ(Dump(*db), after);
    EXPECT_EQ(Insert(db.get(), model::TABLE_TS, NameAndParent(model::TABLE_TS, "Новый", 2)),
              (std::pair<StatusCode, int32_t>{0, id + 1}));
  }
}

// Another program reading the file (a backup, an engineer's sqlite3) holds
// up no commit: the file keeps a write-ahead log.
TEST_F(ConfigurationDatabaseTest, AProgramReadingTheFileHoldsUpNoCommit) {
  auto db = Open();
  EXPECT_EQ(Sqlite(file_, "PRAGMA journal_mode"), "wal");
  platform::ObjectStore reader;
  reader.Open(file_);
  platform::StoreCursor cursor =
      reader.Select(reader.DefineTable({"TS", {{"raw", platform::FieldType::kBlob}}}));
  ASSERT_TRUE(cursor.Next());  // a read transaction open from here on

  FieldValueList rename = Values(model::TABLE_TS);
  rename.SetText(model::FIELD_NAME, "Переименован");
  EXPECT_EQ(Update(db.get(), model::TABLE_TS, 4, rename), 0);
  const auto rows = Dump(*db);
  db.reset();
  db = Open();
  EXPECT_EQ(Dump(*db), rows);
  EXPECT_EQ(db->GetObjectName(model::TABLE_TS, 4), "Устройство МЭК-104 : Переименован");
}

// A file of the version before (no record of the highest ids given, a
// rollback journal) on a full disk: the server starts, keeps the highest
// ids and the journal it has and says so, and writes the record with the
// first commit that fits.
TEST_F(ConfigurationDatabaseTest, AnOlderFileStartsOnAFullDisk) {
  test_support::ScopedSmallDisk disk(folder_ + "/small", "4m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
  const std::string file = disk.path() + "/configuration.gb";
  {
    ConfigurationDatabase db(disk.path(), &log_);
    db.Open();
    ASSERT_EQ(Delete(&db, model::TABLE_TS, 10).first, 0);
  }
  ASSERT_EQ(Sqlite(file, "PRAGMA journal_mode=DELETE; DROP TABLE LAST_IDS"), "delete");
  ASSERT_TRUE(disk.Fill());
  log_.Clear();
  auto db = std::make_unique<ConfigurationDatabase>(disk.path(), &log_);
  ASSERT_NO_THROW(db->Open());
  EXPECT_TRUE(
      RunUntil(loop_, [&] { return log_.Has("The configuration keeps its rollback journal"); },
               kWaitMs));
  ASSERT_TRUE(RunUntil(loop_, [&] { return log_.Has("kept in memory until a commit"); }, kWaitMs));
  // The ids go on past the highest in use meanwhile.
  EXPECT_EQ(Insert(db.get(), model::TABLE_TS, NameAndParent(model::TABLE_TS, "Новый", 2)).first,
            base::kResultFail);

  ASSERT_TRUE(disk.Free());
  EXPECT_EQ(Insert(db.get(), model::TABLE_TS, NameAndParent(model::TABLE_TS, "Новый", 2)),
            (std::pair<StatusCode, int32_t>{0, 11}));
  EXPECT_NE(Sqlite(file, "SELECT type || char(58) || last_id FROM LAST_IDS").find("TS:11"),
            std::string::npos);
  db.reset();
  db = std::make_unique<ConfigurationDatabase>(disk.path(), &log_);
  db->Open();
  EXPECT_EQ(Sqlite(file, "PRAGMA journal_mode"), "wal");
}

constexpr uint8_t kC1Item = 50;
constexpr uint8_t kC2Item = 53;

std::string TitC1(const ConfigurationDatabase& db, int32_t id) {
  return db.schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(id)->tag.c1_item.Get();
}

TEST_F(ConfigurationDatabaseTest, RefusedChangesLeaveTablesAndFileAsTheyWere) {
  auto db = Open();
  const std::string fat_name(60, 'x');  // GROUP NAME holds 50

  struct Case {
    const char* what;
    std::function<StatusCode()> request;
    StatusCode result;
  };
  const Case kCases[] = {
      {"insert of a group below itself",
       [&] {
         const int32_t next = 3;  // the groups' next free id
         return Insert(db.get(), model::TABLE_GROUP,
                       NameAndParent(model::TABLE_GROUP, "Петля", next))
             .first;
       },
       base::kResultInvalidArg},
      {"insert of a value that does not fit",
       [&] {
         return Insert(db.get(), model::TABLE_GROUP,
                       NameAndParent(model::TABLE_GROUP, fat_name.c_str(), 0))
             .first;
       },
       base::kResultFail},
      {"insert into no table",
       [&] {
         return Insert(db.get(), static_cast<TableKind>(40), Values(model::TABLE_GROUP)).first;
       },
       base::kResultFail},
      {"update that makes a loop of groups",
       [&] {
         FieldValueList values = Values(model::TABLE_GROUP);
         values.SetValue(model::FIELD_PARENT, int32_t{1});
         EXPECT_EQ(Update(db.get(), model::TABLE_GROUP, 2, values), 0);
         values = Values(model::TABLE_GROUP);
         values.SetValue(model::FIELD_PARENT, int32_t{2});
         const StatusCode result = Update(db.get(), model::TABLE_GROUP, 1, values);
         values = Values(model::TABLE_GROUP);
         values.SetValue(model::FIELD_PARENT, int32_t{0});
         EXPECT_EQ(Update(db.get(), model::TABLE_GROUP, 2, values), 0);
         return result;
       },
       base::kResultInvalidArg},
      {"update of a channel text that names its own tag",
       [&] {
         FieldValueList values = Values(model::TABLE_TIT);
         values.SetText(kC1Item, "TIT.3*2");
         return Update(db.get(), model::TABLE_TIT, 3, values);
       },
       base::kResultInvalidArg},
      {"insert of a tag that a tag it names names",
       [&] {
         const int32_t next = 13;  // the TITs' next free id
         const std::string text = TitC1(*db, 4);
         FieldValueList values = Values(model::TABLE_TIT);
         values.SetText(kC1Item, "TIT.13");
         EXPECT_EQ(Update(db.get(), model::TABLE_TIT, 4, values), 0);
         FieldValueList row = NameAndParent(model::TABLE_TIT, "Петля", 1);
         row.SetText(kC2Item, "TIT.4+1");
         const StatusCode result = Insert(db.get(), model::TABLE_TIT, row).first;
         EXPECT_FALSE(db->schema().GetTable(model::TABLE_TIT).FindRow(next));
         values = Values(model::TABLE_TIT);
         values.SetText(kC1Item, text);
         EXPECT_EQ(Update(db.get(), model::TABLE_TIT, 4, values), 0);
         return result;
       },
       base::kResultInvalidArg},
      {"update of a missing row",
       [&] {
         return Update(db.get(), model::TABLE_TS, 99, NameAndParent(model::TABLE_TS, "x", 1));
       },
       base::kResultFail},
      {"update of no table",
       [&] { return Update(db.get(), static_cast<TableKind>(40), 1, Values(model::TABLE_TS)); },
       base::kResultFail},
      {"delete of a missing row", [&] { return Delete(db.get(), model::TABLE_TS, 99).first; },
       base::kResultFail},
      {"delete of no table", [&] { return Delete(db.get(), static_cast<TableKind>(40), 1).first; },
       base::kResultFail},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto rows = Dump(*db);
    const auto stored = StoredRows();
    EXPECT_EQ(c.request(), c.result);
    EXPECT_EQ(Dump(*db), rows);
    EXPECT_EQ(StoredRows(), stored);
  }
  EXPECT_TRUE(log_.Has("Channel texts of TIT.3 refused: they would close a cycle of tags TIT.3"));
  EXPECT_TRUE(log_.Has("Channel texts of TIT.13 refused: they would close a cycle of tags TIT.4, "
                       "TIT.13"));

  // Dependents refuse a delete and are listed when asked for.
  const auto listed = Delete(db.get(), model::TABLE_GROUP, 2, true);
  EXPECT_EQ(listed.first, base::STATUS_HAS_DEPENDENTS);
  EXPECT_EQ(listed.second.size(), 20u);
  EXPECT_TRUE(listed.second.count({model::TABLE_TS, 1}));
  const auto unlisted = Delete(db.get(), model::TABLE_GROUP, 2, false);
  EXPECT_EQ(unlisted.first, base::STATUS_HAS_DEPENDENTS);
  EXPECT_TRUE(unlisted.second.empty());
  EXPECT_TRUE(db->schema().GetTable(model::TABLE_GROUP).FindRow(2));

  // An ID among the values is passed over.
  FieldValueList with_id = NameAndParent(model::TABLE_GROUP, "С номером", 0);
  with_id.SetValue(model::FIELD_ID, int32_t{500});
  // (Ids 3 and 4 went to the refused inserts above.)
  EXPECT_EQ(Insert(db.get(), model::TABLE_GROUP, with_id), (std::pair<StatusCode, int32_t>{0, 5}));

  // Storage that fails: nothing changes in memory, and nobody hears of it.
  ASSERT_EQ(Sqlite(file_, "DROP TABLE \"TS\""), "");
  CountingObserver observer;
  model::ConfigTable& ts = db->schema().GetTable(model::TABLE_TS);
  observer.Observe(&ts);
  const auto before = Dump(*db);
  EXPECT_EQ(Insert(db.get(), model::TABLE_TS, NameAndParent(model::TABLE_TS, "x", 2)).first,
            base::kResultFail);
  EXPECT_EQ(Update(db.get(), model::TABLE_TS, 1, NameAndParent(model::TABLE_TS, "y", 2)),
            base::kResultFail);
  EXPECT_EQ(Dump(*db), before);
  EXPECT_EQ(observer.changes, 0);
  EXPECT_TRUE(log_.Has("Configuration changes not stored, and refused: "));
}

TEST_F(ConfigurationDatabaseTest, PasswordsAreSetByTheirUserOrAConfigurator) {
  auto db = Open();
  const RequestCaller root{11, kRightConfigure | kRightControl};
  const RequestCaller client{3, 0};
  const RequestCaller controller{4, kRightControl};
  ASSERT_EQ(SetPassword(db.get(), root, 5, "", "пять"), 0);

  struct Case {
    const char* what;
    RequestCaller caller;
    int32_t user;
    const char* old_password;
    StatusCode result;
  };
  const Case kCases[] = {
      {"another user's, without the right", client, 5, "пять", base::kResultAccessDenied},
      {"another user's, with the control right only", controller, 5, "пять",
       base::kResultAccessDenied},
      {"a user that does not exist", root, 99, "", base::kResultAccessDenied},
      {"with a wrong old password", root, 5, "пят", base::STATUS_BAD_USER_OR_PASSWORD},
      {"own, with a wrong old password", RequestCaller{5, 0}, 5, "",
       base::STATUS_BAD_USER_OR_PASSWORD},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = ReadFile(passwords_);
    EXPECT_EQ(SetPassword(db.get(), c.caller, c.user, c.old_password, "новый"), c.result);
    EXPECT_EQ(ReadFile(passwords_), file);
    EXPECT_FALSE(db->passwords().CheckPassword(c.user, "новый"));
  }
  std::optional<StatusCode> unchecked;
  db->SetPassword(&waiter_, 5, "пять", "новый", [&](int32_t, StatusCode r) { unchecked = r; });
  ASSERT_TRUE(RunUntil(loop_, [&] { return unchecked.has_value(); }, kWaitMs));
  EXPECT_EQ(*unchecked, base::kResultAccessDenied);

  EXPECT_EQ(SetPassword(db.get(), RequestCaller{5, 0}, 5, "пять", "свой"), 0);
  EXPECT_TRUE(db->passwords().CheckPassword(5, "свой"));
  EXPECT_EQ(SetPassword(db.get(), root, 5, "свой", "пять"), 0);

  // A write that fails is answered with its error; the old password stays.
  ASSERT_EQ(mkdir((passwords_ + ".tmp").c_str(), 0700), 0);
  EXPECT_NE(SetPassword(db.get(), root, 5, "пять", "другой"), 0);
  EXPECT_TRUE(db->passwords().CheckPassword(5, "пять"));
  for (const std::string& line : log_.lines()) {
    EXPECT_EQ(line.find("пять"), std::string::npos) << line;
    EXPECT_EQ(line.find("другой"), std::string::npos) << line;
  }
}

// Changes of one password sent together are checked at once, and each
// takes effect as if the ones before it had been answered already: its old
// password is the one they leave.
TEST_F(ConfigurationDatabaseTest, PasswordChangesSentTogetherActInTheirOrder) {
  auto db = Open();
  const RequestCaller root{11, kRightConfigure};
  struct Change {
    const char* old_password;
    const char* new_password;
    StatusCode result;
  };
  constexpr StatusCode kWrong = base::STATUS_BAD_USER_OR_PASSWORD;
  struct Case {
    const char* what;
    int32_t user;
    std::vector<Change> changes;
    const char* last;
  };
  const Case kCases[] = {
      {"each on the one before", 3, {{"", "a", 0}, {"a", "b", 0}, {"b", "c", 0}}, "c"},
      {"two on the same old password", 4, {{"", "a", 0}, {"", "b", kWrong}}, "a"},
      {"a wrong one, then a right one", 5, {{"x", "a", kWrong}, {"", "b", 0}}, "b"},
      {"back and forth", 6, {{"", "a", 0}, {"a", "", 0}, {"", "c", 0}, {"a", "d", kWrong}}, "c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::optional<StatusCode>> outcomes(c.changes.size());
    for (size_t i = 0; i < c.changes.size(); ++i) {
      db->SetPassword(&waiter_, root, c.user, c.changes[i].old_password,
                      c.changes[i].new_password,
                      [&outcomes, i](int32_t, StatusCode r) { outcomes[i] = r; });
    }
    ASSERT_TRUE(RunUntil(
        loop_,
        [&] {
          return std::all_of(outcomes.begin(), outcomes.end(),
                             [](const auto& outcome) { return outcome.has_value(); });
        },
        kWaitMs));
    for (size_t i = 0; i < c.changes.size(); ++i)
      EXPECT_EQ(*outcomes[i], c.changes[i].result) << i;
    EXPECT_TRUE(db->passwords().CheckPassword(c.user, c.last));
  }
}

TEST_F(ConfigurationDatabaseTest, ANewUserNeverInheritsAPassword) {
  auto db = Open();
  const RequestCaller root{11, kRightConfigure};
  FieldValueList user = Values(model::TABLE_USER);
  user.SetText(model::FIELD_NAME, "Оператор");
  ASSERT_EQ(Insert(db.get(), model::TABLE_USER, user), (std::pair<StatusCode, int32_t>{0, 12}));
  ASSERT_EQ(SetPassword(db.get(), root, 12, "", "старый"), 0);
  ASSERT_EQ(SetPassword(db.get(), root, 3, "", "третий"), 0);

  // Deleting the row erases its password.
  ASSERT_EQ(Delete(db.get(), model::TABLE_USER, 3).first, 0);
  EXPECT_FALSE(db->passwords().HasEntry(3));

  // When the password file cannot be written the entry outlives its row...
  ASSERT_EQ(mkdir((passwords_ + ".tmp").c_str(), 0700), 0);
  ASSERT_EQ(Delete(db.get(), model::TABLE_USER, 12).first, 0);
  EXPECT_TRUE(db->passwords().HasEntry(12));
  EXPECT_TRUE(log_.Has("Passwords not stored: Cannot write " + passwords_));
  // ...and no new row takes that id, nor one freed before, also after a
  // restart: new users have no password.
  db.reset();
  db = Open();
  EXPECT_EQ(Insert(db.get(), model::TABLE_USER, user), (std::pair<StatusCode, int32_t>{0, 13}));
  EXPECT_FALSE(db->FindUser(12));
  EXPECT_FALSE(db->FindUser(3));
  ASSERT_EQ(rmdir((passwords_ + ".tmp").c_str()), 0);
  db.reset();
  db = Open();
  EXPECT_EQ(Insert(db.get(), model::TABLE_USER, user), (std::pair<StatusCode, int32_t>{0, 14}));
  for (const int32_t id : {13, 14}) {
    EXPECT_FALSE(db->passwords().HasEntry(id));
    EXPECT_TRUE(db->passwords().CheckPassword(id, ""));
  }
}

TEST_F(ConfigurationDatabaseTest, TheInitialPasswordIsASetting) {
  const std::string secret_file = folder_ + "/initial";
  std::ofstream(secret_file) << "из файла\n";
  {
    ScopedEnv value(kInitialPasswordVariable, "начальный");
    auto db = Open();
    EXPECT_TRUE(db->passwords().CheckPassword(11, "начальный"));
    EXPECT_FALSE(db->passwords().CheckPassword(11, ""));
    EXPECT_FALSE(log_.Has("Warning"));
  }
  {
    ScopedEnv file(kInitialPasswordFileVariable, secret_file.c_str());
    auto db = Open();
    EXPECT_TRUE(db->passwords().CheckPassword(11, "из файла"));
  }
  {
    ScopedEnv value(kInitialPasswordVariable, "a");
    ScopedEnv file(kInitialPasswordFileVariable, secret_file.c_str());
    EXPECT_THROW(Open(), std::runtime_error);
  }
  {
    ScopedEnv file(kInitialPasswordFileVariable, (folder_ + "/missing").c_str());
    EXPECT_THROW(Open(), std::runtime_error);
  }
  EXPECT_EQ(ReadFile(passwords_), "\x02");  // the version alone: no password was ever stored
}

TEST_F(ConfigurationDatabaseTest, AStoredEmptyPasswordIsWarnedAboutWhateverTheInitialOne) {
  ScopedEnv value(kInitialPasswordVariable, "начальный");
  Open()->passwords().SetPassword(11, "");
  auto db = Open();
  EXPECT_TRUE(log_.Has("Warning: user \"root\" (id 11) has rights and an empty password"));
}

TEST_F(ConfigurationDatabaseTest, ADamagedConfigurationRefusesToOpen) {
  Open().reset();
  const std::string good = ReadFile(file_);
  struct Case {
    const char* what;
    std::string damage;  // SQL for the sqlite3 tool, or empty for junk
    const char* line;
    const char* not_line = nullptr;
  };
  const Case kCases[] = {
      {"not a database", "", "Cannot open the configuration: "},
      {"a row id twice", "INSERT INTO \"USER\" (raw) SELECT raw FROM \"USER\" WHERE oid = 1",
       "Cannot load the rows of USER"},
      {"a row cut short", "UPDATE \"TS\" SET raw = substr(raw, 1, 9) WHERE oid = 2",
       "Cannot load the rows of TS"},
      // Tables are read two at a time; the first damaged one in kind order
      // is named, whichever was read first.
      {"rows cut short in two tables",
       "UPDATE \"USER\" SET raw = substr(raw, 1, 9) WHERE oid = 1;"
       "UPDATE \"TIT\" SET raw = substr(raw, 1, 9) WHERE oid = 1",
       "Cannot load the rows of TIT", "Cannot load the rows of USER"},
      {"a table of another layout",
       "DROP TABLE \"GROUP\"; CREATE TABLE \"GROUP\" (oid INTEGER PRIMARY KEY, raw TEXT)",
       "Cannot open the configuration: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        << (c.damage.empty() ? std::string(2048, 'j') : good);
    if (!c.damage.empty()) {
      ASSERT_EQ(Sqlite(file_, c.damage), "");
    }
    log_.Clear();
    ConfigurationDatabase db(folder_, &log_);
    EXPECT_ANY_THROW(db.Open());
    EXPECT_TRUE(log_.Has(c.line));
    if (c.not_line) {
      EXPECT_FALSE(log_.Has(c.not_line));
    }
  }
}

TEST_F(ConfigurationDatabaseTest, TheServerOpensItsDatabaseAtStart) {
  ConfigurationServer server(folder_);
  EXPECT_EQ(server.short_name(), "cfg_server");
  EXPECT_EQ(server.title(), "Configuration Server");
  EXPECT_FALSE(server.database().loaded());
  server.Start();
  EXPECT_TRUE(server.database().loaded());
  EXPECT_EQ(model::GetObjectName(&server.database(), model::TABLE_USER, 11), "root");
}

}  // namespace
}  // namespace server
