// The live services end to end: the real server with its default
// configuration, and workstations that follow items over "TimedData", act on
// them over "MetrixData", edit the configuration and read the journal back
// over "History". Control commands in flight need a device that holds them:
// those tests run the test server, whose IEC devices do.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/event_feed.h"
#include "common/model/event_source_wire.h"
#include "common/model/history_wire.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "platform/sql_database.h"
#include "server/app/config/configuration_database.h"
#include "server/app/config/configuration_loader.h"
#include "server/app/realtime/metrix_data_session.h"
#include "server/devices/device_scanner.h"
#include "server/history/history_records.h"
#include "server/history/history_storage.h"
#include "server/history/history_store_manager.h"
#include "server/history/sqlite_history_storage.h"
#include "testing/log_recorder.h"
#include "testing/proc_cpu.h"
#include "testing/run_until.h"
#include "testing/small_disk.h"
#include "testing/sqlite_tool.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using model::TVQ;

constexpr uint8_t kTs = model::TABLE_TS;
constexpr uint8_t kTit = model::TABLE_TIT;
// Field ids of TS and TIT rows.

// The default configuration: TIT.1 is the server's CPU load, not archived;
// TIT.3 to TIT.12 and TS.1 to TS.10 are channels of the disabled IEC device
// 1, without CONTROL_ITEM, and the TITs are archived in the history database
// 2 ("ТИТ (3 дня)"). "root" (id 11) has both rights, "Клиент 1" none.
constexpr int32_t kLoadTit = 1;
constexpr int32_t kChannelTit = 3;
constexpr int32_t kTitDatabase = 2;
constexpr int32_t kRootId = 11;
const char kOperator[] = "Клиент 1";

constexpr base::FileTime kSecond = 10'000'000;
// The server measures its load once a second; the times of two samples are
// never closer than this (the timer's next period counts from its firing).
constexpr base::FileTime kSampleSpacing = 9 * kSecond / 10;

// The mark and the records of a 44.
bool HistoryOf(const ClientMessage& message, base::FileTime* mark, std::vector<TVQ>* values) {
  uint64_t read_mark = 0;
  if (message.type != model::kTimedDataHistory || !message.Read(&read_mark, values)) return false;
  *mark = read_mark;
  return true;
}

bool SameRecord(const TVQ& a, const TVQ& b) {
  return a.time == b.time && a.value == b.value && a.qualifier == b.qualifier;
}

// The message of an event as UTF-8, for failure messages.
std::string Text(const model::EventRecord& event) { return base::WideToNarrow(event.message); }

class LiveE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  // Starts the server in the test's data folder (or `folder`), with the
  // variables of `env`, and waits until its tags and devices are connected.
  void StartServer(const char* binary = SERVER_BINARY, const std::string& folder = "",
                   std::vector<std::string> env = {}) {
    server_.reset();
    server_ = std::make_unique<ServerProcess>(binary, folder.empty() ? folder_ : folder,
                                              std::move(env));
    ASSERT_TRUE(server_->ready()) << server_->Output();
    ASSERT_TRUE(server_->process().WaitForOutput("[rt-server] Connecting tags..."))
        << server_->Output();
  }
  void StopServer() { EXPECT_EQ(server_->Stop(), 0) << server_->Output(); }
  std::unique_ptr<TestClient> LogIn(const std::string& user) {
    base::NetError result = base::net::ERR_FAILED;
    auto client = LogInClient(server_->port(), user, "", &result);
    EXPECT_EQ(result, base::net::OK) << user;
    return client;
  }

  // A "TimedData" connection to the item, and its first value (sent at once).
  TestClient::Endpoint Follow(TestClient* client, const std::string& item, TVQ* first = nullptr) {
    TestClient::Endpoint endpoint = client->Connect("TimedData", item);
    EXPECT_TRUE(endpoint.ok()) << item << ": " << endpoint.error;
    if (!endpoint.ok()) return endpoint;
    std::optional<TVQ> value = NextValue(client, endpoint);
    EXPECT_TRUE(value) << item;
    if (value && first) *first = *value;
    return endpoint;
  }
  // The next 46 of the endpoint.
  std::optional<TVQ> NextValue(TestClient* client, const TestClient::Endpoint& endpoint) {
    std::optional<ClientMessage> message =
        client->Take(endpoint.local_id, model::kTimedDataCurrent);
    return message ? TimedDataCurrentOf(*message) : std::nullopt;
  }
  // The next value of the endpoint that is newer than `after`.
  std::optional<TVQ> NextValueAfter(TestClient* client, const TestClient::Endpoint& endpoint,
                                    base::FileTime after) {
    for (;;) {
      std::optional<TVQ> value = NextValue(client, endpoint);
      if (!value || value->time > after) return value;
    }
  }
  // Sends 43 with `from` and gathers the 44s until one reaches back to it:
  // the records, in the order they came.
  std::optional<std::vector<TVQ>> HistorySince(TestClient* client,
                                               const TestClient::Endpoint& endpoint,
                                               base::FileTime from) {
    if (!client->Send(endpoint.remote_id, model::kTimedDataUpdate, uint64_t{from}))
      return std::nullopt;
    std::vector<TVQ> all;
    for (base::FileTime mark = model::kNever; mark > from;) {
      std::optional<ClientMessage> message =
          client->Take(endpoint.local_id, model::kTimedDataHistory);
      std::vector<TVQ> values;
      if (!message || !HistoryOf(*message, &mark, &values)) return std::nullopt;
      all.insert(all.end(), values.begin(), values.end());
    }
    return all;
  }

  // Sends a control command or manual value (32) and waits for its 4: the
  // result.
  std::optional<int32_t> Control(TestClient* client, const TestClient::Endpoint& metrix,
                                 int32_t request, uint8_t kind, int32_t id, double value,
                                 uint32_t flags) {
    if (!client->Send(metrix.remote_id, model::kMetrixControl, request, kind, id, value, flags))
      return std::nullopt;
    std::optional<ClientMessage> done =
        client->TakeIf(metrix.local_id, [&](const ClientMessage& m) {
          int32_t answered = 0;
          return m.type == model::kMetrixDone && m.Read(&answered) && answered == request;
        });
    int32_t answered = 0;
    int32_t result = 0;
    if (!done || !done->Read(&answered, &result)) return std::nullopt;
    return result;
  }

  // The next 4 of the endpoint: request id and result.
  std::optional<std::pair<int32_t, int32_t>> NextDone(TestClient* client,
                                                      const TestClient::Endpoint& metrix) {
    std::optional<ClientMessage> done = client->Take(metrix.local_id, model::kMetrixDone);
    std::pair<int32_t, int32_t> answer;
    if (!done || !done->Read(&answer.first, &answer.second)) return std::nullopt;
    return answer;
  }
  // The value the item shows now: the first one of a new connection.
  std::optional<TVQ> Shown(TestClient* client, int32_t tit) {
    TVQ shown;
    TestClient::Endpoint item = Follow(client, "TIT." + std::to_string(tit), &shown);
    if (!item.ok()) return std::nullopt;
    EXPECT_TRUE(client->Send(item.remote_id, base::kReleaseMessageType));
    return shown;
  }

  // Changes one field of a row through "Configuration": the reply's result.
  template <class Set>
  std::optional<int32_t> Edit(ConfigurationClient* config, uint8_t kind, int32_t id, Set&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config->WaitReply(config->Update(kind, id, values.values()));
    return reply ? std::optional<int32_t>(reply->result) : std::nullopt;
  }
  template <class T>
  std::optional<int32_t> SetField(ConfigurationClient* config, uint8_t kind, int32_t id,
                                  uint8_t field_id, const T& value) {
    return Edit(config, kind, id, [&](model::FieldValueList& v) { v.SetValue(field_id, value); });
  }
  std::optional<int32_t> SetText(ConfigurationClient* config, uint8_t kind, int32_t id,
                                 uint8_t field_id, const std::string& text) {
    return Edit(config, kind, id, [&](model::FieldValueList& v) { v.SetText(field_id, text); });
  }

  // The journal over "History": every stored event, in its order.
  std::vector<model::EventRecord> Journal(TestClient* client) {
    std::vector<model::EventRecord> events;
    TestClient::Endpoint history = client->Connect("History");
    EXPECT_TRUE(history.ok());
    const int32_t request = ++journal_reads_;
    const int32_t both = history::kEventsAcknowledged | history::kEventsUnacknowledged;
    EXPECT_TRUE(client->Send(history.remote_id, model::kHistoryReadEvents, request, uint64_t{0},
                             uint64_t{0}, both));
    std::optional<ClientMessage> answer = client->Next(history.local_id);
    int32_t answered = 0;
    if (!answer || !ParseEventsRead(*answer, &answered, &events) || answered != request)
      ADD_FAILURE() << "no answer to the journal read";
    EXPECT_TRUE(client->Send(history.remote_id, base::kReleaseMessageType));
    return events;
  }
  // The events of the journal about the row.
  std::vector<model::EventRecord> JournalOf(TestClient* client, uint8_t kind, int32_t id) {
    std::vector<model::EventRecord> events;
    for (model::EventRecord& event : Journal(client))
      if (event.item == model::RowRef{static_cast<model::TableKind>(kind), id})
        events.push_back(std::move(event));
    return events;
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"live_e2e"};
  const std::string folder_ = temp_dir_.path();
  std::unique_ptr<ServerProcess> server_;
  int32_t journal_reads_ = 0;
};

TEST_F(LiveE2eTest, TimedDataDeliversTheServerLoadEverySecondAndFormulasOverIt) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto client = LogIn(kOperator);
  TVQ first;
  TestClient::Endpoint load = Follow(client.get(), "TIT.1", &first);
  ASSERT_TRUE(load.ok());

  // Four samples after the first, each a second or more after the one
  // before: the process's CPU usage in percent, of good quality.
  base::FileTime last = first.time;
  std::vector<TVQ> samples;
  while (samples.size() < 4) {
    std::optional<TVQ> sample = NextValueAfter(client.get(), load, last);
    ASSERT_TRUE(sample) << server_->Output();
    if (!samples.empty()) {
      EXPECT_GE(sample->time - last, kSampleSpacing);
    }
    SCOPED_TRACE(sample->value);
    EXPECT_FALSE(model::IsNoValue(sample->value));
    EXPECT_TRUE(std::isfinite(sample->value) && sample->value >= 0);
    EXPECT_EQ(sample->qualifier, 0u);
    last = sample->time;
    samples.push_back(*sample);
  }

  // A formula over the item follows it: same time, the value plus one.
  TestClient::Endpoint formula = Follow(client.get(), "TIT.1+1");
  ASSERT_TRUE(formula.ok());
  std::optional<TVQ> computed = NextValueAfter(client.get(), formula, last);
  ASSERT_TRUE(computed);
  std::optional<TVQ> source;
  while ((source = NextValueAfter(client.get(), load, last)) && source->time < computed->time)
    last = source->time;
  ASSERT_TRUE(source);
  EXPECT_EQ(source->time, computed->time);
  EXPECT_DOUBLE_EQ(computed->value, source->value + 1);
  EXPECT_EQ(computed->qualifier, 0u);

  // A text that is neither an item nor a formula is refused.
  EXPECT_FALSE(client->Connect("TimedData", "TIT.1+").ok());
}

TEST_F(LiveE2eTest, AManualValueIsAppliedJournalledInTheUsersNameAndArchived) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const base::FileTime before = base::FileTimeNow();
  constexpr double kValue = 42.5;
  {
    auto root = LogIn("root");
    ConfigurationClient config(root.get());
    ASSERT_TRUE(config.Subscribe(kTit));
    TVQ first;
    TestClient::Endpoint item = Follow(root.get(), "TIT.3", &first);
    ASSERT_TRUE(item.ok());
    EXPECT_FALSE(first.qualifier & model::QUALITY_MANUAL);
    TestClient::Endpoint metrix = root->Connect("MetrixData");
    ASSERT_TRUE(metrix.ok());

    // Locked first, then set: the row is locked and the value is manual.
    EXPECT_EQ(Control(root.get(), metrix, 1, kTit, kChannelTit, kValue,
                      model::kControlManual | model::kControlLockFirst),
              0);
    std::optional<TVQ> value = NextValue(root.get(), item);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->value, kValue);
    EXPECT_EQ(value->qualifier, model::QUALITY_MANUAL | model::QUALITY_SPORADIC);
    EXPECT_GE(value->time, before);
    std::optional<RowChangeMessage> locked = config.NextChange();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->row_id, kChannelTit);
    ASSERT_EQ(locked->fields.size(), 1u);
    EXPECT_EQ(locked->fields[0].second, std::string(1, '\1'));

    // Journalled in the name of the user who entered it.
    std::vector<model::EventRecord> events = JournalOf(root.get(), kTit, kChannelTit);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Text(events[0]), "Ручной ввод; Блокировка");
    EXPECT_EQ(events[0].user_id, kRootId);
    EXPECT_EQ(events[0].value, kValue);
    EXPECT_EQ(events[0].time, value->time);
    StopServer();
  }

  // Archived: after a restart the tag has the value back, and its history
  // holds it.
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto client = LogIn(kOperator);
  TVQ restored;
  TestClient::Endpoint item = Follow(client.get(), "TIT.3", &restored);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(restored.value, kValue);
  EXPECT_EQ(restored.qualifier, model::QUALITY_MANUAL | model::QUALITY_SPORADIC);
  std::optional<std::vector<TVQ>> history = HistorySince(client.get(), item, before);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_TRUE(SameRecord((*history)[0], restored));
}

// Two manual values for a signal nobody has locked, on one channel: the
// first with the lock, the second with or without it, in one write or 1 ms
// apart. The second waits until the first has been applied behind its
// stored lock: both are answered in their order and the signal shows the
// second, locked.
TEST_F(LiveE2eTest, ManualValuesOfOneChannelActInTheOrderSent) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto root = LogIn("root");
  TestClient::Endpoint metrix = root->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  constexpr uint32_t kManual = model::kControlManual;
  constexpr uint32_t kLocking = model::kControlManual | model::kControlLockFirst;
  struct Case {
    const char* what;
    int32_t tit;
    bool apart;
    uint32_t second_flags;
  };
  const Case kCases[] = {
      {"one write", 3, false, kManual},
      {"one write, both with the lock", 4, false, kLocking},
      {"1 ms apart", 5, true, kManual},
      {"1 ms apart, both with the lock", 6, true, kLocking},
  };
  int32_t request = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const int32_t first = ++request;
    const int32_t second = ++request;
    ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, first, kTit, c.tit, 1.0,
                           kLocking));
    if (c.apart) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
      ASSERT_TRUE(root->WaitUntil([&] { return std::chrono::steady_clock::now() >= until; }));
    }
    ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, second, kTit, c.tit, 0.0,
                           c.second_flags));
    std::vector<std::pair<int32_t, int32_t>> answers;
    for (int i = 0; i < 2; ++i) {
      std::optional<std::pair<int32_t, int32_t>> done = NextDone(root.get(), metrix);
      ASSERT_TRUE(done);
      answers.push_back(*done);
    }
    EXPECT_EQ(answers, (std::vector<std::pair<int32_t, int32_t>>{{first, 0}, {second, 0}}));
    std::optional<TVQ> shown = Shown(root.get(), c.tit);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value, 0.0);
    EXPECT_TRUE(shown->qualifier & model::QUALITY_MANUAL);
  }
  ConfigurationClient config(root.get());
  std::optional<ConfigurationClient::Rows> rows = config.Subscribe(kTit);
  ASSERT_TRUE(rows);
  for (const Case& c : kCases)
    EXPECT_EQ(RecordOf<model::TitRecord>(*rows, c.tit).tag.locked, 1) << c.what;
}

// The data folder on a small file system, filled and then given back a
// little more room before each round, so that a round's changes meet a full
// disk at one point or another: in a statement, at the commit, or not at
// all. A round is one write of 40 inserts, two manual values with the lock
// for one signal and the deletion of a locked signal holding a manual value
// that another workstation watches. Whatever the disk took: the values are
// answered in their order, the value shown is the last one answered as
// done and is locked in the file, a deletion not stored is told to nobody
// and leaves the signal with its value and lock, and after a restart the
// files hold exactly what was answered as done: the rows, and the values
// shown.
TEST_F(LiveE2eTest, OnAFullDiskNothingActsOnAChangeNotStored) {
  test_support::ScopedSmallDisk disk(folder_ + "/data", "16m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
  ASSERT_NO_FATAL_FAILURE(StartServer(SERVER_BINARY, disk.path()));
  auto root = LogIn("root");
  auto watcher = LogIn(kOperator);
  TestClient::Endpoint metrix = root->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  ConfigurationClient config(root.get());
  constexpr uint32_t kLocking = model::kControlManual | model::kControlLockFirst;
  constexpr int kRounds = 5;
  constexpr int kInserts = 40;
  constexpr double kKept = 5;
  // The doomed signals TIT.8 to TIT.12, locked with a value, watched.
  std::vector<TestClient::Endpoint> watched;
  int32_t request = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(Control(root.get(), metrix, ++request, kTit, 8 + round, kKept, kLocking), 0);
    watched.push_back(Follow(watcher.get(), "TIT." + std::to_string(8 + round)));
    ASSERT_TRUE(watched.back().ok());
  }
  ASSERT_TRUE(disk.Fill());

  std::map<std::string, int32_t> inserted;  // name: result
  std::map<int32_t, bool> locked_by_value;  // TIT id: a value with the lock was done
  std::map<int32_t, double> done_values;    // TIT id: the last value answered as done
  std::map<int32_t, int32_t> deletions;     // TIT id: result
  bool refused = false;
  // The room given back before each round, in KiB.
  constexpr int kReleased[kRounds] = {0, 4, 4, 8, 16};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(disk.Release(off_t{kReleased[round]} * 1024));
    const int32_t tit = 3 + round;
    const int32_t doomed = 8 + round;
    std::map<int32_t, std::string> names;  // request: name
    for (int i = 0; i < kInserts; ++i) {
      model::FieldValueList values(*model::FindRecordType(kTs));
      const std::string name = "Р" + std::to_string(round) + "-" + std::to_string(i);
      values.SetText(model::FIELD_NAME, name);
      names[config.Insert(kTs, values.values())] = name;
    }
    const int32_t first = ++request;
    const int32_t second = ++request;
    ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, first, kTit, tit, 1.0,
                           kLocking));
    ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, second, kTit, tit, 0.0,
                           kLocking));
    const int32_t deletion = config.Delete(kTit, doomed, false);

    for (const auto& [insert, name] : names) {
      std::optional<ConfigReply> reply = config.WaitReply(insert);
      ASSERT_TRUE(reply);
      inserted[name] = reply->result;
      refused |= reply->result != 0;
    }
    std::optional<ConfigReply> deleted = config.WaitReply(deletion);
    ASSERT_TRUE(deleted);
    deletions[doomed] = deleted->result;
    std::optional<std::pair<int32_t, int32_t>> done_first = NextDone(root.get(), metrix);
    std::optional<std::pair<int32_t, int32_t>> done_second = NextDone(root.get(), metrix);
    ASSERT_TRUE(done_first && done_second);
    ASSERT_EQ(done_first->first, first);
    ASSERT_EQ(done_second->first, second);
    locked_by_value[tit] = done_first->second == 0 || done_second->second == 0;
    if (locked_by_value[tit]) {
      done_values[tit] = done_second->second == 0 ? 0.0 : 1.0;
      std::optional<TVQ> shown = Shown(root.get(), tit);
      ASSERT_TRUE(shown);
      EXPECT_EQ(shown->value, done_values[tit]);
    }

    const TestClient::Endpoint& watch = watched[static_cast<size_t>(round)];
    if (deleted->result == 0) {
      EXPECT_TRUE(watcher->Take(watch.local_id, model::kTimedDataClosed));
      continue;
    }
    // Whatever the server sent the watcher before is there once a later
    // answer is.
    std::optional<TVQ> shown = Shown(watcher.get(), doomed);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(watcher->Take(watch.local_id, model::kTimedDataClosed, 0));
    EXPECT_EQ(shown->value, kKept);
    EXPECT_TRUE(shown->qualifier & model::QUALITY_MANUAL);
  }
  EXPECT_TRUE(refused) << "the disk refused nothing: " << server_->Output();

  ASSERT_TRUE(disk.Free());
  StopServer();
  ASSERT_NO_FATAL_FAILURE(StartServer(SERVER_BINARY, disk.path()));
  auto again = LogIn("root");
  ConfigurationClient stored(again.get());
  std::optional<ConfigurationClient::Rows> ts = stored.Subscribe(kTs);
  std::optional<ConfigurationClient::Rows> tit = stored.Subscribe(kTit);
  ASSERT_TRUE(ts && tit);
  std::set<std::string> names;
  for (const auto& [id, row] : *ts)
    names.insert(model::AsRecord<model::TsRecord>(row.data())->tag.name.Get());
  for (const auto& [name, result] : inserted)
    EXPECT_EQ(names.count(name), result == 0 ? 1u : 0u) << name;
  for (const auto& [id, locked] : locked_by_value) {
    if (locked) {
      EXPECT_EQ(RecordOf<model::TitRecord>(*tit, id).tag.locked, 1) << "TIT." << id;
    }
  }
  for (const auto& [id, value] : done_values) {
    std::optional<TVQ> shown = Shown(again.get(), id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value, value) << "TIT." << id;
    EXPECT_TRUE(shown->qualifier & model::QUALITY_MANUAL) << "TIT." << id;
  }
  for (const auto& [id, result] : deletions) {
    EXPECT_EQ(tit->count(id), result == 0 ? 0u : 1u) << "TIT." << id;
    if (result != 0) {
      EXPECT_EQ(RecordOf<model::TitRecord>(*tit, id).tag.locked, 1) << id;
    }
  }
}

// A manual value the operator is told was refused changes nothing: the
// lock it asked for goes with it. Signals without a lock each get, in one
// write, two manual values with the lock: on a disk filled and given back a
// little room, a level per signal, or while another program holds the
// configuration's file for writing (the history takes the values, the file
// refuses their locks). A signal whose values were both refused is not
// locked, in the tables or the files, and goes on following its field (a
// simulated square wave); the history's list of manual values holds none of
// its values, which would show after a start on a signal whose field is
// silent (a channel of the disabled device) for as long as it stays so. A
// signal whose value was taken is locked and shows the last value answered
// as done. The files hold all that after a kill -9 at once.
TEST_F(LiveE2eTest, ARefusedManualValueLeavesItsSignalUnlocked) {
  test_support::ScopedSmallDisk disk(folder_ + "/data", "16m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
  ASSERT_NO_FATAL_FAILURE(StartServer(SERVER_BINARY, disk.path()));
  auto root = LogIn("root");
  ConfigurationClient config(root.get());
  TestClient::Endpoint metrix = root->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  // The field: a square wave that changes every second.
  model::FieldValueList wave(*model::FindRecordType(model::TABLE_SIM_ITEM));
  wave.SetText(model::FIELD_NAME, "Меандр");
  wave.SetValue(model::FIELD_TYP, uint8_t{2});
  wave.SetValue(model::FIELD_PERIOD, int32_t{2000});
  wave.SetValue(model::FIELD_UPDATE_INTERVAL, int32_t{500});
  std::optional<ConfigReply> inserted =
      config.WaitReply(config.Insert(model::TABLE_SIM_ITEM, wave.values()));
  ASSERT_TRUE(inserted && inserted->result == 0);

  struct Case {
    int32_t ts;
    int free_kib;  // the room given back; -1: the disk has room, and the file is held
    bool simulated;
  };
  const Case kCases[] = {{1, 0, true},  {2, 4, true},  {3, 8, true}, {4, 12, true},
                         {5, 16, true}, {6, 32, true}, {7, -1, false}};
  constexpr uint32_t kLocking = model::kControlManual | model::kControlLockFirst;
  for (const Case& c : kCases) {
    if (!c.simulated) continue;
    ASSERT_EQ(Edit(&config, kTs, c.ts,
                   [&](model::FieldValueList& v) {
                     v.SetValue(model::FIELD_SIMULATE, uint8_t{1});
                     v.SetValue(model::FIELD_SIMULATION_SIGNAL, inserted->new_id);
                   }),
              0);
  }

  std::map<int32_t, std::optional<double>> done;  // TS id: the last value answered as done
  std::set<int32_t> silent;
  int refused = 0;
  int32_t request = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE("TS." + std::to_string(c.ts) + ", " +
                 (c.free_kib < 0 ? "the file held" : std::to_string(c.free_kib) + " KiB free"));
    if (!c.simulated) silent.insert(c.ts);
    std::optional<platform::SqlDatabase> holder;
    if (c.free_kib < 0) {
      holder.emplace();
      holder->Open(disk.path() + "/configuration.gb");
      holder->BeginImmediate();
    } else {
      ASSERT_TRUE(disk.Fill());
      ASSERT_TRUE(disk.Release(off_t{c.free_kib} * 1024));
    }
    const int32_t first = ++request;
    const int32_t second = ++request;
    ASSERT_TRUE(
        root->Send(metrix.remote_id, model::kMetrixControl, first, kTs, c.ts, 1.0, kLocking));
    ASSERT_TRUE(
        root->Send(metrix.remote_id, model::kMetrixControl, second, kTs, c.ts, 0.0, kLocking));
    std::optional<std::pair<int32_t, int32_t>> done_first = NextDone(root.get(), metrix);
    std::optional<std::pair<int32_t, int32_t>> done_second = NextDone(root.get(), metrix);
    ASSERT_TRUE(done_first && done_second);
    ASSERT_EQ(done_first->first, first);
    ASSERT_EQ(done_second->first, second);
    if (done_second->second == 0) {
      done[c.ts] = 0.0;
    } else if (done_first->second == 0) {
      done[c.ts] = 1.0;
    } else {
      done[c.ts] = std::nullopt;
    }
    if (holder) {
      holder->Rollback();
    } else {
      ASSERT_TRUE(disk.Free());
    }

    std::optional<ConfigurationClient::Rows> rows = config.Subscribe(kTs);
    ASSERT_TRUE(rows);
    TVQ shown;
    TestClient::Endpoint item = Follow(root.get(), "TS." + std::to_string(c.ts), &shown);
    ASSERT_TRUE(item.ok());
    if (done[c.ts]) {
      EXPECT_EQ(RecordOf<model::TsRecord>(*rows, c.ts).tag.locked, 1);
      EXPECT_EQ(shown.value, *done[c.ts]);
      EXPECT_TRUE(shown.qualifier & model::QUALITY_MANUAL);
    } else {
      ++refused;
      EXPECT_EQ(done_first->second, static_cast<int32_t>(base::kResultFail));
      EXPECT_EQ(done_second->second, static_cast<int32_t>(base::kResultFail));
      EXPECT_NE(RecordOf<model::TsRecord>(*rows, c.ts).tag.locked, 1);
      EXPECT_FALSE(shown.qualifier & model::QUALITY_MANUAL);
      if (c.simulated) {
        // The field's next values come through.
        std::optional<TVQ> next = NextValueAfter(root.get(), item, shown.time);
        ASSERT_TRUE(next) << "TS." << c.ts << " follows the field no longer";
        EXPECT_TRUE(next->qualifier & model::QUALITY_SIMULATED);
        EXPECT_FALSE(next->qualifier & model::QUALITY_MANUAL);
      }
    }
    EXPECT_TRUE(root->Send(item.remote_id, base::kReleaseMessageType));
  }
  EXPECT_GT(refused, 1) << "the disk refused no signal's values: " << server_->Output();
  std::printf("%d of %zu signals had both values refused\n", refused, std::size(kCases));

  ASSERT_EQ(kill(server_->process().pid(), SIGKILL), 0);
  server_->process().WaitForExit();
  const std::string history = disk.path() + "/" + history::kSqliteHistoryFile;
  ASSERT_TRUE(std::filesystem::exists(history));
  for (const auto& [ts, value] : done) {
    EXPECT_EQ(test_support::RunSqliteTool(
                  history, "SELECT count(*) FROM items_info WHERE item_id=" +
                               std::to_string(history::ItemKey(kTs, static_cast<uint32_t>(ts)))),
              value ? "1\n" : "0\n")
        << "TS." << ts;
  }
  ASSERT_NO_FATAL_FAILURE(StartServer(SERVER_BINARY, disk.path()));
  auto again = LogIn("root");
  ConfigurationClient stored(again.get());
  std::optional<ConfigurationClient::Rows> rows = stored.Subscribe(kTs);
  ASSERT_TRUE(rows);
  for (const auto& [ts, value] : done) {
    SCOPED_TRACE("TS." + std::to_string(ts));
    EXPECT_EQ(RecordOf<model::TsRecord>(*rows, ts).tag.locked == 1, value.has_value());
    TVQ shown;
    ASSERT_TRUE(Follow(again.get(), "TS." + std::to_string(ts), &shown).ok());
    if (value) {
      EXPECT_EQ(shown.value, *value);
      EXPECT_TRUE(shown.qualifier & model::QUALITY_MANUAL);
      continue;
    }
    EXPECT_FALSE(shown.qualifier & model::QUALITY_MANUAL);
    // Nothing ever came from a silent field.
    if (silent.count(ts)) {
      EXPECT_TRUE(model::IsNoValue(shown.value)) << shown.value;
    }
  }
}

// A manual value with the lock on signals whose field changes every 50 ms
// (the simulator's fastest): a field value that comes while the manual
// value is being stored and locked is newer than it. Answered as done, the
// manual value is what the signal shows, with its quality, and it is
// locked. Unlocked again after each try, so that the field runs on.
TEST_F(LiveE2eTest, AManualValueAnsweredAsDoneIsShownAgainstAFastField) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto root = LogIn("root");
  ConfigurationClient config(root.get());
  TestClient::Endpoint metrix = root->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  // Random for the TITs, a square wave of 100 ms for the TSs.
  std::map<uint8_t, int32_t> signals;
  for (const auto& [kind, type, period] : {std::tuple{kTit, uint8_t{0}, int32_t{1000}},
                                           std::tuple{kTs, uint8_t{2}, int32_t{100}}}) {
    model::FieldValueList wave(*model::FindRecordType(model::TABLE_SIM_ITEM));
    wave.SetText(model::FIELD_NAME, kind == kTit ? "Шум" : "Меандр");
    wave.SetValue(model::FIELD_TYP, type);
    wave.SetValue(model::FIELD_PERIOD, period);
    wave.SetValue(model::FIELD_UPDATE_INTERVAL, int32_t{50});
    std::optional<ConfigReply> inserted =
        config.WaitReply(config.Insert(model::TABLE_SIM_ITEM, wave.values()));
    ASSERT_TRUE(inserted && inserted->result == 0);
    signals[kind] = inserted->new_id;
  }
  constexpr int32_t kSignals = 10;  // TS.1 to TS.10, TIT.3 to TIT.12
  auto id_of = [](uint8_t kind, int32_t i) { return (kind == kTit ? 3 : 1) + i; };
  for (uint8_t kind : {kTit, kTs}) {
    for (int32_t i = 0; i < kSignals; ++i) {
      ASSERT_EQ(Edit(&config, kind, id_of(kind, i),
                     [&](model::FieldValueList& v) {
                       v.SetValue(model::FIELD_SIMULATE, uint8_t{1});
                       v.SetValue(model::FIELD_SIMULATION_SIGNAL, signals[kind]);
                     }),
                0);
    }
  }

  constexpr int kTries = 120;
  constexpr uint32_t kLocking = model::kControlManual | model::kControlLockFirst;
  int wrong = 0;
  for (int t = 0; t < kTries; ++t) {
    const uint8_t kind = t % 2 ? kTs : kTit;
    const int32_t id = id_of(kind, (t / 2) % kSignals);
    const std::string item = (kind == kTit ? "TIT." : "TS.") + std::to_string(id);
    SCOPED_TRACE(item + ", try " + std::to_string(t));
    const double value = kind == kTit ? 1000.0 + t : (t / 2) % 2;
    ASSERT_EQ(Control(root.get(), metrix, t + 1, kind, id, value, kLocking), 0);
    TVQ shown;
    TestClient::Endpoint followed = Follow(root.get(), item, &shown);
    ASSERT_TRUE(followed.ok());
    EXPECT_TRUE(root->Send(followed.remote_id, base::kReleaseMessageType));
    if (shown.value != value ||
        shown.qualifier != (model::QUALITY_MANUAL | model::QUALITY_SPORADIC)) {
      ++wrong;
      ADD_FAILURE() << "shows " << shown.value << " 0x" << std::hex << shown.qualifier
                    << " instead of the manual value " << value;
    }
    ASSERT_EQ(SetField(&config, kind, id, model::FIELD_LOCKED, uint8_t{0}), 0);
  }
  EXPECT_EQ(wrong, 0) << "of " << kTries;
}

// A manual value entered with the lock is the operator's decision: it
// stands after a restart as the lock does, also for a signal without an
// archive that would bring it back.
TEST_F(LiveE2eTest, ALockedManualValueWithoutArchiveIsKeptAcrossARestart) {
  struct Case {
    const char* item;
    uint8_t kind;
    int32_t id;
    double value;
  };
  const Case kCases[] = {{"TIT.3", kTit, kChannelTit, 42.5}, {"TS.1", kTs, 1, 1}};
  ASSERT_NO_FATAL_FAILURE(StartServer());
  {
    auto root = LogIn("root");
    ConfigurationClient config(root.get());
    TestClient::Endpoint metrix = root->Connect("MetrixData");
    ASSERT_TRUE(metrix.ok());
    int32_t request = 0;
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.item);
      EXPECT_EQ(SetField(&config, c.kind, c.id, model::FIELD_HISTORICAL_DB, int32_t{0}), 0);
      EXPECT_EQ(Control(root.get(), metrix, ++request, c.kind, c.id, c.value,
                        model::kControlManual | model::kControlLockFirst),
                0);
    }
    StopServer();
  }
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto client = LogIn(kOperator);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    TVQ restored;
    ASSERT_TRUE(Follow(client.get(), c.item, &restored).ok());
    EXPECT_EQ(restored.value, c.value);
    EXPECT_EQ(restored.qualifier, model::QUALITY_MANUAL | model::QUALITY_SPORADIC);
  }
}

// The operator was told that a value is in force: it stands after a kill -9
// at once, as its lock does, on signals with an archive and without one.
// Ten signals are locked with a value each (which a clean stop and start
// keep), then given a new one in one write with the lock asked again; the
// server is killed as soon as the answers are in.
TEST_F(LiveE2eTest, ALockedManualValueAnsweredAsDoneSurvivesAKillAtOnce) {
  struct Case {
    const char* what;
    bool archived;  // in the TIT database, as the default configuration has them
  };
  const Case kCases[] = {{"without an archive", false}, {"with an archive", true}};
  constexpr int32_t kFirst = 3;  // TIT.3 to TIT.12
  constexpr int32_t kSignals = 10;
  constexpr uint32_t kLocking = model::kControlManual | model::kControlLockFirst;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folder_ + "/" + (c.archived ? "archived" : "unarchived");
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ASSERT_NO_FATAL_FAILURE(StartServer(SERVER_BINARY, folder));
    {
      auto root = LogIn("root");
      ConfigurationClient config(root.get());
      TestClient::Endpoint metrix = root->Connect("MetrixData");
      ASSERT_TRUE(metrix.ok());
      int32_t request = 0;
      for (int32_t i = 0; i < kSignals; ++i) {
        if (!c.archived) {
          ASSERT_EQ(SetField(&config, kTit, kFirst + i, model::FIELD_HISTORICAL_DB, int32_t{0}),
                    0);
        }
        ASSERT_EQ(Control(root.get(), metrix, ++request, kTit, kFirst + i, 100 + i, kLocking), 0);
      }
    }
    StopServer();
    ASSERT_NO_FATAL_FAILURE(StartServer(SERVER_BINARY, folder));
    {
      auto root = LogIn("root");
      TestClient::Endpoint metrix = root->Connect("MetrixData");
      ASSERT_TRUE(metrix.ok());
      for (int32_t i = 0; i < kSignals; ++i) {
        ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, 1 + i, kTit, kFirst + i,
                               200.0 + i, kLocking));
      }
      for (int32_t i = 0; i < kSignals; ++i)
        ASSERT_EQ(NextDone(root.get(), metrix), std::make_pair(1 + i, 0));
      ASSERT_EQ(kill(server_->process().pid(), SIGKILL), 0);
      server_->process().WaitForExit();
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(SERVER_BINARY, folder));
    auto client = LogIn(kOperator);
    ConfigurationClient config(client.get());
    std::optional<ConfigurationClient::Rows> rows = config.Subscribe(kTit);
    ASSERT_TRUE(rows);
    for (int32_t i = 0; i < kSignals; ++i) {
      SCOPED_TRACE("TIT." + std::to_string(kFirst + i));
      EXPECT_EQ(RecordOf<model::TitRecord>(*rows, kFirst + i).tag.locked, 1);
      std::optional<TVQ> shown = Shown(client.get(), kFirst + i);
      ASSERT_TRUE(shown);
      EXPECT_EQ(shown->value, 200.0 + i);
      EXPECT_EQ(shown->qualifier, model::QUALITY_MANUAL | model::QUALITY_SPORADIC);
    }
    StopServer();
  }
}

// The test server's history gate (SCADA_TEST_HISTORY_GATE): a FIFO at whose
// opening the history's first commit made at once, that of a manual value,
// waits, and with it the manual value's channel.
class HistoryGate {
 public:
  explicit HistoryGate(std::string path) : path_(std::move(path)) {
    made_ = mkfifo(path_.c_str(), 0600) == 0;
  }
  ~HistoryGate() {
    // A history that still waits goes on, so that the server can stop.
    if (const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) close(fd);
    unlink(path_.c_str());
  }
  HistoryGate(const HistoryGate&) = delete;
  HistoryGate& operator=(const HistoryGate&) = delete;

  bool made() const { return made_; }
  std::string setting() const { return "SCADA_TEST_HISTORY_GATE=" + path_; }
  // Waits until the history waits at the gate, then lets it pass.
  bool Open(base::IoMessageLoop& loop) {
    int fd = -1;
    if (!test_support::RunUntil(
            loop,
            [&] {
              fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              return fd >= 0;
            },
            kClientWaitMs))
      return false;
    close(fd);
    return true;
  }

 private:
  std::string path_;
  bool made_ = false;
};

// While a manual value waits for its store (held at the history's gate),
// the requests after it on its channel wait in a bounded line. Past the
// requests that wait whole (kMaxWaiting, of at most kMaxWaitingBytes), a
// request waits as its refusal: every answer keeps its request's place and
// the server holds no more than the bound. A channel past even the
// refusals' bound is closed, and the session goes on.
TEST_F(LiveE2eTest, RequestsPastTheBoundsOfAWaitingChannelAreAnsweredInTheirPlace) {
  struct Case {
    const char* what;
    size_t requests;
    uint32_t data_bytes;  // 0: parameter texts, else device requests of that data
    size_t kept;          // answered with `result`, the rest refused
    int32_t result;
    bool closed;
  };
  // A device request with its header stays under 1 MB.
  constexpr uint32_t kNearlyOneMb = (1u << 20) - 1024;
  const Case kCases[] = {
      {"5,200 small requests", 5200, 0, MetrixDataSession::kMaxWaiting, 0, false},
      {"300 device requests of 1 MB", 300, kNearlyOneMb,
       MetrixDataSession::kMaxWaitingBytes >> 20, static_cast<int32_t>(base::STATUS_DEVICE_ERROR),
       false},
      {"more refusals than their bound",
       MetrixDataSession::kMaxWaiting + MetrixDataSession::kMaxRefused + 1, 0,
       MetrixDataSession::kMaxWaiting, 0, true},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folder_ + "/" + std::to_string(++round);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    HistoryGate gate(folder + "/gate");
    ASSERT_TRUE(gate.made()) << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(StartServer(TEST_SERVER_BINARY, folder, {gate.setting()}));
    auto root = LogIn("root");
    TestClient::Endpoint metrix = root->Connect("MetrixData");
    TestClient::Endpoint probe = root->Connect("MetrixData");
    ASSERT_TRUE(metrix.ok() && probe.ok());
    const pid_t pid = server_->process().pid();
    const long before_kb = test_support::ResidentKb(pid);

    int32_t request = 0;
    const int32_t manual = ++request;
    ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, manual, kTit, kChannelTit, 1.0,
                           model::kControlManual));
    base::Pickle data;
    if (c.data_bytes != 0) {
      uint8_t* bytes = data.Extend(c.data_bytes);
      ASSERT_NE(bytes, nullptr);
      std::memset(bytes, 0x5A, c.data_bytes);
    }
    for (size_t i = 0; i < c.requests; ++i) {
      const bool sent =
          c.data_bytes == 0
              ? root->Send(metrix.remote_id, model::kMetrixParams, ++request, std::string("set"))
              : root->Send(metrix.remote_id, model::kMetrixDeviceRequest, ++request,
                           std::string("x"), static_cast<int32_t>(devices::kRequestInterrogation),
                           data);
      ASSERT_TRUE(sent);
      // The client's own session holds at most 256 MB: it sends as the
      // server takes.
      if (root->session().queued_bytes() > (64u << 20)) {
        ASSERT_TRUE(root->WaitUntil([&] { return root->session().queued_bytes() < (16u << 20); }));
      }
    }
    // The messages of a session are taken in their order: once another
    // channel is answered, the server has taken every request above. (The
    // server's console is read meanwhile, so that it never waits for it.)
    ASSERT_TRUE(root->Send(probe.remote_id, model::kMetrixParams, 1, std::string("set")));
    ASSERT_TRUE(root->WaitUntil([&] {
      server_->Output();
      return root->Waiting(probe.local_id) > 0;
    })) << server_->Output();
    ASSERT_EQ(NextDone(root.get(), probe), std::make_pair(1, 0));
    const long waiting_kb = test_support::ResidentKb(pid);
    RecordProperty("rss_growth_kb_" + std::to_string(round),
                   static_cast<int>(waiting_kb - before_kb));
    // Unbounded, the server held every request whole (300 MB of device
    // requests).
    if (test_support::kWithoutSanitizers) {
      EXPECT_LT(waiting_kb - before_kb, 64 * 1024) << "kB grown by the waiting requests";
    }
    ASSERT_TRUE(gate.Open(loop_)) << server_->Output();

    if (c.closed) {
      EXPECT_TRUE(root->Take(metrix.local_id, base::kReleaseMessageType)) << server_->Output();
      EXPECT_TRUE(server_->process().WaitForOutput("Channel closed - more than"));
      // The session serves on.
      ASSERT_TRUE(root->Send(probe.remote_id, model::kMetrixParams, 2, std::string("set")));
      EXPECT_EQ(NextDone(root.get(), probe), std::make_pair(2, 0));
    } else {
      EXPECT_EQ(NextDone(root.get(), metrix), std::make_pair(manual, 0));
      for (size_t i = 0; i < c.requests; ++i) {
        const int32_t expected = i < c.kept ? c.result : static_cast<int32_t>(base::kResultFail);
        ASSERT_EQ(NextDone(root.get(), metrix),
                  std::make_pair(manual + 1 + static_cast<int32_t>(i), expected))
            << "request " << i << " after the manual value";
      }
    }
    root.reset();
    server_->ExpectCleanStop();
  }
}

TEST_F(LiveE2eTest, RefusedCommandsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto root = LogIn("root");
  auto operator_client = LogIn(kOperator);
  struct Case {
    const char* what;
    TestClient* client;
    uint8_t kind;
    int32_t id;
    uint32_t flags;
    int32_t result;
  };
  const Case kCases[] = {
      {"a command to a TS without CONTROL_ITEM", root.get(), kTs, 1, 0, base::kResultAccessDenied},
      {"a manual value without the control right", operator_client.get(), kTit, kChannelTit,
       model::kControlManual | model::kControlLockFirst, base::kResultAccessDenied},
      {"a command without the control right", operator_client.get(), kTs, 1, 0,
       base::kResultAccessDenied},
      {"a manual value to a kind without tags", root.get(), model::TABLE_GROUP, 1,
       model::kControlManual, base::kResultFail},
  };
  int32_t request = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestClient::Endpoint metrix = c.client->Connect("MetrixData");
    ASSERT_TRUE(metrix.ok());
    EXPECT_EQ(Control(c.client, metrix, request++, c.kind, c.id, 1.0, c.flags), c.result);
  }

  // Nothing was set, locked or journalled.
  TVQ value;
  ASSERT_TRUE(Follow(root.get(), "TIT.3", &value).ok());
  EXPECT_FALSE(value.qualifier & model::QUALITY_MANUAL);
  ConfigurationClient config(root.get());
  std::optional<ConfigurationClient::Rows> rows = config.Subscribe(kTit);
  ASSERT_TRUE(rows);
  EXPECT_EQ(RecordOf<model::TitRecord>(*rows, kChannelTit).tag.locked, 0);
  for (const model::EventRecord& event : Journal(root.get()))
    EXPECT_EQ(event.user_id, 0) << Text(event);
}

// A command goes to the device, which holds it; the workstation goes away
// before it ends, by releasing its "MetrixData" connection or by losing its
// session to a take-over. (A connection that merely breaks keeps its session
// for a restore, and the command with it.)
TEST_F(LiveE2eTest, ACommandInFlightIsJournalledAndAbortedWhenItsClientCloses) {
  ASSERT_NO_FATAL_FAILURE(StartServer(TEST_SERVER_BINARY));
  constexpr double kCommand = 1;
  // Workstations that lost their session, kept to see what reached them.
  std::vector<std::unique_ptr<TestClient>> taken_over;
  struct Case {
    const char* what;
    int32_t ts;  // commanded through the point of its number
    std::function<void(std::unique_ptr<TestClient>& root, const TestClient::Endpoint& metrix)>
        close;
  };
  const Case kCases[] = {
      {"the connection is released", 2,
       [](std::unique_ptr<TestClient>& root, const TestClient::Endpoint& metrix) {
         EXPECT_TRUE(root->Send(metrix.remote_id, base::kReleaseMessageType));
       }},
      {"the session is taken over", 3,
       [&](std::unique_ptr<TestClient>& root, const TestClient::Endpoint&) {
         base::NetError result = base::net::ERR_FAILED;
         auto other = LogInClient(server_->port(), "root", "", &result, /*force=*/true);
         EXPECT_EQ(result, base::net::OK);
         EXPECT_TRUE(root->WaitForClose());
         taken_over.push_back(std::move(root));
         root = std::move(other);
       }},
  };

  auto root = LogIn("root");
  {
    // The device runs, and the cases' TS rows are commanded through it.
    ConfigurationClient config(root.get());
    ASSERT_TRUE(config.connected());
    for (model::TableKind kind : {model::TABLE_IEC_LINK, model::TABLE_IEC_DEV})
      ASSERT_EQ(SetField(&config, kind, 1, model::FIELD_DISABLED, uint8_t{0}), 0);
    for (const Case& c : kCases) {
      const std::string point = "{IEC_DEV.1!" + std::to_string(c.ts) + "}";
      ASSERT_EQ(SetText(&config, kTs, c.ts, model::FIELD_CONTROL_ITEM, point), 0);
    }
  }
  auto watcher = LogIn(kOperator);
  TestClient::Endpoint events = watcher->Connect("EventSource");
  ASSERT_TRUE(events.ok());

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The next event of the server about the commanded row.
    auto next_command_event = [&]() -> std::optional<model::EventRecord> {
      model::EventRecord event;
      std::optional<ClientMessage> message =
          watcher->TakeIf(events.local_id, [&](const ClientMessage& m) {
            return m.type == model::kEventRecordMessage && m.Read(&event) &&
                   event.item == model::RowRef{model::TABLE_TS, c.ts};
          });
      return message ? std::optional<model::EventRecord>(event) : std::nullopt;
    };

    TestClient::Endpoint metrix = root->Connect("MetrixData");
    ASSERT_TRUE(metrix.ok());
    ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, int32_t{1}, kTs, c.ts, kCommand,
                           uint32_t{0}));
    std::optional<model::EventRecord> issued = next_command_event();
    ASSERT_TRUE(issued) << server_->Output();

    TestClient* commander = root.get();
    c.close(root, metrix);
    std::optional<model::EventRecord> ended = next_command_event();
    ASSERT_TRUE(ended) << server_->Output();
    // Nothing was answered: not while the command was in flight, nor when it
    // was withdrawn (a round trip on a session that lives brings in what was
    // sent before).
    if (!commander->closed()) {
      EXPECT_TRUE(commander->Connect("Configuration").ok());
    }
    EXPECT_FALSE(commander->Take(metrix.local_id, model::kMetrixDone, 0));

    struct Expected {
      const model::EventRecord* event;
      const char* message;
    };
    for (const Expected& e :
         {Expected{&*issued, "Управление - "}, Expected{&*ended, "Управление - Прервано"}}) {
      SCOPED_TRACE(e.message);
      EXPECT_EQ(Text(*e.event), e.message);
      EXPECT_EQ(e.event->change_mask, 0x80);
      EXPECT_EQ(e.event->user_id, kRootId);
      EXPECT_EQ(e.event->value, kCommand);
      EXPECT_NE(e.event->time, 0u);
    }
    EXPECT_LE(issued->time, ended->time);

    // Both are in the journal.
    std::vector<std::string> journal;
    for (const model::EventRecord& event : JournalOf(watcher.get(), kTs, c.ts))
      journal.push_back(Text(event));
    EXPECT_EQ(journal, (std::vector<std::string>{"Управление - ", "Управление - Прервано"}));
  }
}

TEST_F(LiveE2eTest, ADeletedItemIsReportedToItsFollowers) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  constexpr int32_t kDoomed = 4;
  auto root = LogIn("root");
  auto watcher = LogIn(kOperator);
  TestClient::Endpoint item = Follow(watcher.get(), "TIT.4");
  ASSERT_TRUE(item.ok());

  ConfigurationClient config(root.get());
  std::optional<ConfigReply> deleted = config.WaitReply(config.Delete(kTit, kDoomed, false));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->result, 0);
  EXPECT_TRUE(watcher->Take(item.local_id, model::kTimedDataClosed)) << server_->Output();
  // The connection stays; the item is gone for new ones.
  EXPECT_FALSE(watcher->Connect("TimedData", "TIT.4").ok());
}

// The default configuration gives the server's load no history database;
// once an operator gives it one, its changes are archived, and a workstation
// reads them back from a time on.
TEST_F(LiveE2eTest, TheServerLoadIsArchivedAndReadBackNewerThanATime) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Every sample the workstation saw, in order, and a time by which the
  // database was surely assigned (its reply was in).
  std::vector<TVQ> seen;
  base::FileTime assigned = 0;
  auto taken_after_assignment = [&] {
    std::vector<TVQ> samples;
    for (const TVQ& sample : seen)
      if (sample.time > assigned) samples.push_back(sample);
    return samples;
  };
  {
    auto root = LogIn("root");
    TVQ first;
    TestClient::Endpoint load = Follow(root.get(), "TIT.1", &first);
    ASSERT_TRUE(load.ok());
    seen.push_back(first);
    ConfigurationClient config(root.get());
    ASSERT_EQ(SetField(&config, kTit, kLoadTit, model::FIELD_HISTORICAL_DB, int32_t{kTitDatabase}),
              0);
    assigned = base::FileTimeNow();
    for (base::FileTime last = first.time; taken_after_assignment().size() < 4;) {
      std::optional<TVQ> sample = NextValueAfter(root.get(), load, last);
      ASSERT_TRUE(sample);
      last = sample->time;
      seen.push_back(*sample);
    }
    StopServer();
  }

  // What history must hold from `from` on: every sample taken after the
  // assignment that differs from the one before it (history keeps changes).
  auto changes_since = [&](base::FileTime from) {
    std::vector<TVQ> expected;
    for (size_t i = 1; i < seen.size(); ++i) {
      const bool changed =
          seen[i].value != seen[i - 1].value || seen[i].qualifier != seen[i - 1].qualifier;
      if (seen[i].time > assigned && seen[i].time >= from && changed) expected.push_back(seen[i]);
    }
    return expected;
  };
  // The records of an answer from the stretch in which the workstation saw
  // every sample.
  auto among_seen = [&](const std::vector<TVQ>& values) {
    std::vector<TVQ> found;
    for (const TVQ& value : values)
      if (value.time > assigned && value.time <= seen.back().time) found.push_back(value);
    return found;
  };
  auto expect_same = [](const std::vector<TVQ>& found, const std::vector<TVQ>& expected) {
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(SameRecord(found[i], expected[i]))
          << found[i].time << " " << found[i].value << " " << found[i].qualifier;
    }
  };
  // The load is measured to many digits: it changes from second to second.
  const base::FileTime from = taken_after_assignment()[1].time;
  ASSERT_FALSE(changes_since(from).empty());

  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto client = LogIn(kOperator);
  TestClient::Endpoint load = Follow(client.get(), "TIT.1");
  ASSERT_TRUE(load.ok());
  // From the second sample after the assignment on: only what is newer
  // comes, in time order.
  std::optional<std::vector<TVQ>> newer = HistorySince(client.get(), load, from);
  ASSERT_TRUE(newer);
  for (size_t i = 1; i < newer->size(); ++i) EXPECT_LT((*newer)[i - 1].time, (*newer)[i].time);
  for (const TVQ& value : *newer) EXPECT_GE(value.time, from);
  ASSERT_NO_FATAL_FAILURE(expect_same(among_seen(*newer), changes_since(from)));

  // Further back: only what the first answer did not have.
  std::optional<std::vector<TVQ>> older = HistorySince(client.get(), load, assigned);
  ASSERT_TRUE(older);
  for (const TVQ& value : *older) EXPECT_LT(value.time, from);
  std::vector<TVQ> expected_older;
  for (const TVQ& value : changes_since(assigned))
    if (value.time < from) expected_older.push_back(value);
  ASSERT_NO_FATAL_FAILURE(expect_same(among_seen(*older), expected_older));
}


TEST_F(LiveE2eTest, ChannelTextsThatWouldCloseACycleAreRefusedAndAStoredCycleIsMarked) {
  constexpr uint8_t kC1Item = 50;
  constexpr int32_t kFirst = 3, kSecond = 4;
  ASSERT_NO_FATAL_FAILURE(StartServer());
  {
    auto root = LogIn("root");
    ConfigurationClient config(root.get());
    ASSERT_TRUE(config.connected());
    // TIT.3 follows the load, TIT.4 follows TIT.3.
    EXPECT_EQ(SetText(&config, kTit, kFirst, kC1Item, "TIT.1"), 0);
    EXPECT_EQ(SetText(&config, kTit, kSecond, kC1Item, "TIT.3+1"), 0);
    for (const char* text : {"TIT.4+TIT.1", "TIT.3+1"}) {
      SCOPED_TRACE(text);
      EXPECT_EQ(SetText(&config, kTit, kFirst, kC1Item, text), base::kResultInvalidArg);
    }
    // Nothing changed: values go on through both.
    TVQ first;
    TestClient::Endpoint second = Follow(root.get(), "TIT.4", &first);
    ASSERT_TRUE(second.ok());
    std::optional<TVQ> next = NextValueAfter(root.get(), second, first.time);
    ASSERT_TRUE(next) << server_->Output();
    EXPECT_FALSE(next->qualifier & model::QUALITY_MISCONFIGURED);
    EXPECT_EQ(server_->CountInOutput("would close a cycle of tags TIT.3"), 2u);
    StopServer();
  }

  // A configuration written before such edits were refused holds a cycle:
  // written here straight into the file.
  {
    test_support::LogRecorder log;
    model::ConfigSchema schema;
    ConfigurationLoader file(&schema);
    file.OpenFile(folder_, &log);
    file.LoadTables([](const model::ConfigTable&) {});
    model::ConfigTable& tits = schema.GetTable(kTit);
    model::FieldValueList values(*model::FindRecordType(kTit));
    values.SetText(kC1Item, "TIT.4+TIT.1");
    tits.UpdateRow(kFirst, values.values());
    const auto* row = static_cast<const uint8_t*>(tits.FindRow(kFirst));
    const ConfigurationLoader::Change cycle{ConfigurationLoader::Change::Action::kUpdate,
                                            static_cast<model::TableKind>(kTit), kFirst,
                                            std::vector<uint8_t>(row, row + tits.record_size())};
    file.Store({&cycle, 1});
  }
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string marked =
      "Channel texts of tags TIT.3, TIT.4 lead back to them: these tags are MISCONFIGURED";
  ASSERT_TRUE(server_->process().WaitForOutput(marked)) << server_->Output();
  auto root = LogIn("root");
  TVQ load;
  TestClient::Endpoint load_item = Follow(root.get(), "TIT.1", &load);
  for (int32_t id : {kFirst, kSecond}) {
    TVQ value;
    ASSERT_TRUE(Follow(root.get(), "TIT." + std::to_string(id), &value).ok());
    EXPECT_TRUE(value.qualifier & model::QUALITY_MISCONFIGURED) << id;
  }
  // The load goes on changing, and nothing goes round.
  for (int i = 0; i < 2; ++i) {
    std::optional<TVQ> next = NextValueAfter(root.get(), load_item, load.time);
    ASSERT_TRUE(next) << server_->Output();
    load = *next;
  }
  EXPECT_EQ(server_->CountInOutput(marked), 1u);

  // Broken: both tags take values again.
  ConfigurationClient config(root.get());
  EXPECT_EQ(SetText(&config, kTit, kFirst, kC1Item, "TIT.1"), 0);
  TestClient::Endpoint second = Follow(root.get(), "TIT.4");
  std::optional<TVQ> value;
  for (value = NextValue(root.get(), second);
       value && (value->qualifier & model::QUALITY_MISCONFIGURED);
       value = NextValue(root.get(), second)) {
  }
  ASSERT_TRUE(value) << server_->Output();
  EXPECT_EQ(value->qualifier & model::QUALITY_UNUSABLE_MASK, 0u);
  StopServer();
}

TEST_F(LiveE2eTest, FormulaResultsThatAreNoFiniteNumberAreBad) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto client = LogIn(kOperator);
  // The load divided by zero: an infinity, or 0/0.
  for (const char* text : {"TIT.1/0", "(TIT.1-TIT.1)/0"}) {
    SCOPED_TRACE(text);
    TVQ first;
    TestClient::Endpoint formula = Follow(client.get(), text, &first);
    ASSERT_TRUE(formula.ok());
    std::optional<TVQ> value = first;
    while (value && model::IsNoValue(value->value)) value = NextValue(client.get(), formula);
    ASSERT_TRUE(value);
    EXPECT_FALSE(std::isfinite(value->value)) << value->value;
    EXPECT_TRUE(value->qualifier & model::QUALITY_BAD);
  }
}

// The TIT database's folder on a small file system of its own, which a
// filler file fills up and which is freed again.
class FullDiskE2eTest : public LiveE2eTest {
 protected:
  void SetUp() override {
    LiveE2eTest::SetUp();
    directory_ = history::DatabaseDirectory(folder_, kTitDatabase);
    ASSERT_TRUE(base::CreateDirectoryRecursive(directory_));
    if (mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "): needs root";
    mounted_ = true;
  }
  void TearDown() override {
    server_.reset();
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  // Fills the file system up; false when nothing could be written.
  bool Fill() {
    const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> chunk(4096, 'x');
    size_t written = 0;
    for (size_t size = chunk.size(); size > 0; size /= 2)
      for (ssize_t n; (n = write(fd, chunk.data(), size)) > 0;) written += static_cast<size_t>(n);
    close(fd);
    return written > 0;
  }
  std::string Filler() const { return directory_ + "/filler"; }

  std::string directory_;
  bool mounted_ = false;
};

TEST_F(FullDiskE2eTest, ValuesWrittenWhileTheDiskIsFullAreArchivedOnceItIsFreed) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto root = LogIn("root");
  TestClient::Endpoint metrix = root->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  TestClient::Endpoint item = Follow(root.get(), "TIT.3");
  ASSERT_TRUE(item.ok());
  std::vector<double> written;
  int32_t request = 0;
  // A manual value, which the follower sees at once: live values go on.
  auto write_value = [&] {
    const double value = 1000 + static_cast<double>(written.size());
    const uint32_t flags = model::kControlManual | (written.empty() ? model::kControlLockFirst : 0);
    ASSERT_EQ(Control(root.get(), metrix, ++request, kTit, kChannelTit, value, flags), 0);
    std::optional<TVQ> seen = NextValue(root.get(), item);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->value, value);
    written.push_back(value);
  };
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(write_value());

  ASSERT_TRUE(Fill());
  // On until the history has failed to commit, and 300 values more (pages
  // the file has no room for).
  const std::string failed = "kept to be written again at the next tick: database or disk is full";
  for (size_t after = 0; after < 300;) {
    ASSERT_NO_FATAL_FAILURE(write_value());
    if (after > 0 || server_->CountInOutput(failed) > 0) ++after;
    ASSERT_LT(written.size(), 100'000u) << "no commit failed: " << server_->Output();
  }
  // Freed: the next tick writes everything kept.
  ASSERT_EQ(unlink(Filler().c_str()), 0);
  ASSERT_TRUE(server_->process().WaitForOutput("Archiving resumed")) << server_->Output();
  EXPECT_EQ(server_->CountInOutput(" dropped"), server_->CountInOutput(" 0 dropped"));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(write_value());
  StopServer();
  EXPECT_EQ(server_->CountInOutput("writes lost"), 0u) << server_->Output();

  std::string expected;
  for (double value : written) expected += std::to_string(static_cast<int>(value)) + "\n";
  const std::string key = std::to_string(history::ItemKey(kTit, kChannelTit));
  EXPECT_EQ(test_support::RunSqliteTool(directory_ + "/history",
                                        "SELECT CAST(value AS INTEGER) FROM timed_data WHERE "
                                        "item_id=" + key + " ORDER BY time"),
            expected);
}

}  // namespace
}  // namespace server::test
