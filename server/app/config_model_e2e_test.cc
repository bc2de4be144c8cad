// Configuration changes and manual values against a sequential model: seeded
// random sequences of requests from two workstations ("root" and a user whose
// right to configure comes and goes), watched by a third, on the real server.
// A request may also subscribe to GROUP again: its snapshot is its answer,
// and replaces what the workstation was told.
// Some sequences meet a full disk (the data folder is a small file system of
// the test's own, filled and given back a little room), some end in kill -9
// at a random reply. After each sequence:
//   - every channel was answered in the order it asked;
//   - what each workstation was told of the GROUP table equals what the
//     model holds, and the model is what the answers said was done;
//   - each signal shows the last manual value answered as done, and is
//     locked in the file;
//   - after a kill, the file holds every change answered as done, none
//     answered as refused or failed, and of those unanswered either outcome.
// SCADA_CONFIG_MODEL_SEED and SCADA_CONFIG_MODEL_SEQUENCES choose the seed
// (default 1) and the number of sequences (default 200) for runs by hand.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "testing/small_disk.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

constexpr int32_t kOperatorId = 2;  // "Клиент 2"
constexpr int32_t kRightsBoth = 3;
constexpr int32_t kRightsControl = 2;
constexpr uint32_t kLocking = model::kControlManual | model::kControlLockFirst;

int EnvironmentNumber(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : otherwise;
}

// A request of a sequence, as the model needs it back when it is answered.
struct Request {
  enum class Kind { kInsert, kRename, kDelete, kDemote, kValue, kSubscribe } kind;
  int32_t id = 0;  // the request id; 0 for a subscription
  int32_t row = 0;  // GROUP row of a rename or delete
  std::string name;  // of an insert or rename
  double value = 0;  // of a manual value
};

// One logged-in workstation: a Configuration channel subscribed to GROUP,
// and a MetrixData channel for the manual values of its own signal.
struct Workstation {
  std::string user;
  int32_t tit = 0;  // its signal; 0: none
  std::unique_ptr<TestClient> client;
  std::unique_ptr<ConfigurationClient> config;
  TestClient::Endpoint metrix;
  // GROUP as the workstation was told: id, name.
  std::map<int32_t, std::string> view;
  // Sent and not yet answered, in order; answers in the order they came.
  std::vector<Request> config_sent, values_sent;
  std::vector<std::pair<Request, ConfigReply>> config_answered;
  std::vector<std::pair<Request, int32_t>> values_answered;
  size_t config_next = 0, values_next = 0;  // the next answer expected
  bool out_of_order = false;
};

class ConfigModelE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    disk_ = std::make_unique<test_support::ScopedSmallDisk>(folder_ + "/data", "16m");
    data_ = disk_->mounted() ? disk_->path() : folder_;
    name_index_ = model::FindRecordType(model::TABLE_GROUP)->FieldIndex(model::FIELD_NAME);
  }

  void Start() {
    stations_.clear();
    server_.reset();
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, data_);
    ASSERT_TRUE(server_->ready()) << server_->Output();
    ASSERT_TRUE(server_->process().WaitForOutput("[rt-server] Connecting tags..."));
    for (const auto& [user, tit] : {std::pair<const char*, int32_t>{"root", 3},
                                    {"Клиент 2", 4},
                                    {"Клиент 3", 0}}) {
      Workstation& station = stations_.emplace_back();
      station.user = user;
      station.tit = tit;
      base::NetError result = base::net::ERR_FAILED;
      station.client = LogInClient(server_->port(), user, "", &result);
      ASSERT_EQ(result, base::net::OK) << user;
      station.config = std::make_unique<ConfigurationClient>(station.client.get());
      std::optional<ConfigurationClient::Rows> rows = station.config->Subscribe(model::TABLE_GROUP);
      ASSERT_TRUE(rows);
      for (const auto& [id, row] : *rows)
        station.view[id] = model::AsRecord<model::GroupRecord>(row.data())->name.Get();
      if (tit != 0) {
        station.metrix = station.client->Connect("MetrixData");
        ASSERT_TRUE(station.metrix.ok());
      }
    }
  }

  // Takes every message that has come for the workstations' channels.
  void Drain() {
    for (Workstation& station : stations_) {
      const int32_t config = station.config->endpoint().local_id;
      while (station.client->Waiting(config) > 0) {
        std::optional<ClientMessage> message = station.config->Next(0);
        if (!message) break;
        if (std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*message)) {
          if (station.config_next >= station.config_sent.size()) continue;
          const Request& expected = station.config_sent[station.config_next++];
          station.out_of_order |= expected.id != reply->request_id;
          station.config_answered.emplace_back(expected, *reply);
        } else if (message->type == model::kConfigSnapshot) {
          if (station.config_next >= station.config_sent.size()) continue;
          const Request& expected = station.config_sent[station.config_next++];
          station.out_of_order |= expected.kind != Request::Kind::kSubscribe;
          station.config_answered.emplace_back(expected, ConfigReply{});
          std::optional<ConfigurationClient::Rows> rows =
              ConfigurationClient::ParseSnapshot(*message);
          EXPECT_TRUE(rows);
          if (!rows) continue;
          station.view.clear();
          for (const auto& [id, row] : *rows)
            station.view[id] = model::AsRecord<model::GroupRecord>(row.data())->name.Get();
        } else if (std::optional<RowChangeMessage> change =
                       ConfigurationClient::ParseChange(*message)) {
          if (change->kind != model::TABLE_GROUP) continue;
          if (change->type == model::kConfigRowDeleted) {
            station.view.erase(change->row_id);
            continue;
          }
          for (const auto& [index, bytes] : change->fields)
            if (static_cast<int>(index) == name_index_) station.view[change->row_id] = bytes;
        }
      }
      while (station.tit != 0 && station.client->Waiting(station.metrix.local_id) > 0) {
        std::optional<ClientMessage> done = station.client->Next(station.metrix.local_id, 0);
        int32_t request = 0, result = 0;
        if (!done || done->type != model::kMetrixDone || !done->Read(&request, &result)) continue;
        if (station.values_next >= station.values_sent.size()) continue;
        const Request& expected = station.values_sent[station.values_next++];
        station.out_of_order |= expected.id != request;
        station.values_answered.emplace_back(expected, result);
      }
    }
  }
  size_t Answered() const {
    size_t answered = 0;
    for (const Workstation& station : stations_)
      answered += station.config_next + station.values_next;
    return answered;
  }
  size_t Sent() const {
    size_t sent = 0;
    for (const Workstation& station : stations_)
      sent += station.config_sent.size() + station.values_sent.size();
    return sent;
  }
  [[nodiscard]] bool Pump(const std::function<bool()>& done) {
    return stations_[0].client->WaitUntil([&] {
      Drain();
      return done();
    });
  }

  // Sends one random request of the workstation, if it may make one.
  void SendRandom(Workstation& station, std::set<int32_t>* touched) {
    std::vector<int32_t> own;
    for (const auto& [row, owner] : owners_)
      if (owner == station.user && !touched->count(row)) own.push_back(row);
    Request request;
    const int pick = std::uniform_int_distribution<int>(0, 9)(random_);
    if (pick < 3 && station.tit != 0) {
      request.kind = Request::Kind::kValue;
      request.value = std::uniform_int_distribution<int>(1, 1000)(random_);
      request.id = ++value_requests_;
      ASSERT_TRUE(station.client->Send(station.metrix.remote_id, model::kMetrixControl,
                                       request.id, uint8_t{model::TABLE_TIT}, station.tit,
                                       request.value, kLocking));
      station.values_sent.push_back(request);
      return;
    }
    if (pick == 5) {
      request.kind = Request::Kind::kSubscribe;
      ASSERT_TRUE(station.config->SendSubscribe(model::TABLE_GROUP));
      station.config_sent.push_back(request);
      return;
    }
    model::FieldValueList values(*model::FindRecordType(model::TABLE_GROUP));
    if (pick == 3 && station.user == "Клиент 2") {
      request.kind = Request::Kind::kDemote;
      model::FieldValueList rights(*model::FindRecordType(model::TABLE_USER));
      rights.SetValue(model::FIELD_RIGHTS, kRightsControl);
      request.id = station.config->Update(model::TABLE_USER, kOperatorId, rights.values());
    } else if (pick < 6 || own.empty()) {
      request.kind = Request::Kind::kInsert;
      request.name = "g" + std::to_string(++names_);
      values.SetText(model::FIELD_NAME, request.name);
      request.id = station.config->Insert(model::TABLE_GROUP, values.values());
    } else {
      request.row = own[std::uniform_int_distribution<size_t>(0, own.size() - 1)(random_)];
      touched->insert(request.row);
      if (pick < 8) {
        request.kind = Request::Kind::kRename;
        request.name = "g" + std::to_string(++names_);
        values.SetText(model::FIELD_NAME, request.name);
        request.id = station.config->Update(model::TABLE_GROUP, request.row, values.values());
      } else {
        request.kind = Request::Kind::kDelete;
        request.id = station.config->Delete(model::TABLE_GROUP, request.row, false);
      }
    }
    station.config_sent.push_back(request);
  }

  // The model takes the answers: what was done is in it, what was not is
  // not; a refusal or failure must be one the circumstances allow. Renames
  // and deletions name rows that were there before the sequence, inserts
  // make rows: an insert given the id of a row deleted meanwhile came after
  // that deletion, so those go first.
  void Apply(bool faults) {
    std::vector<std::pair<const Workstation*, std::pair<Request, ConfigReply>>> inserts;
    for (Workstation& station : stations_) {
      SCOPED_TRACE(station.user);
      EXPECT_FALSE(station.out_of_order) << "answers out of order";
      bool demoted = false;
      for (const auto& [request, reply] : station.config_answered) {
        if (request.kind == Request::Kind::kSubscribe) continue;
        SCOPED_TRACE("request " + std::to_string(request.id));
        // Without the right to configure, even to give it back.
        if (demoted) {
          EXPECT_EQ(reply.result, base::kResultAccessDenied);
          continue;
        }
        if (reply.result != 0) {
          EXPECT_TRUE(faults) << "refused without a fault: " << reply.result;
          EXPECT_EQ(reply.result, base::kResultFail);
          continue;
        }
        switch (request.kind) {
          case Request::Kind::kInsert:
            inserts.push_back({&station, {request, reply}});
            break;
          case Request::Kind::kRename:
            model_[request.row] = request.name;
            break;
          case Request::Kind::kDelete:
            model_.erase(request.row);
            owners_.erase(request.row);
            break;
          case Request::Kind::kDemote:
            demoted = true;
            demoted_ = true;
            break;
          case Request::Kind::kValue:
          case Request::Kind::kSubscribe:
            break;
        }
      }
      for (const auto& [request, result] : station.values_answered) {
        if (result != 0) {
          EXPECT_TRUE(faults) << "manual value refused without a fault: " << result;
          continue;
        }
        shown_[station.tit] = request.value;
        locked_.insert(station.tit);
      }
      station.config_answered.clear();
      station.values_answered.clear();
    }
    for (const auto& [station, answered] : inserts) {
      EXPECT_EQ(model_.count(answered.second.new_id), 0u) << "id given twice";
      model_[answered.second.new_id] = answered.first.name;
      owners_[answered.second.new_id] = station->user;
    }
  }

  // What each workstation was told, and the values shown, against the model.
  void Check() {
    for (Workstation& station : stations_) {
      // A reply on the channel comes after every change sent before it.
      ASSERT_TRUE(station.config->Subscribe(model::TABLE_USER)) << server_->Output();
      Drain();
      EXPECT_EQ(station.view, model_) << station.user;
    }
    for (const auto& [tit, value] : shown_) {
      model::TVQ shown;
      TestClient::Endpoint item =
          stations_[0].client->Connect("TimedData", "TIT." + std::to_string(tit));
      ASSERT_TRUE(item.ok());
      std::optional<ClientMessage> first =
          stations_[0].client->Take(item.local_id, model::kTimedDataCurrent);
      uint8_t tag = 0;
      uint32_t size = 0;
      ASSERT_TRUE(first && first->Read(&tag, &size, &shown));
      EXPECT_EQ(shown.value, value) << "TIT." << tit;
      EXPECT_TRUE(stations_[0].client->Send(item.remote_id, base::kReleaseMessageType));
    }
  }

  // After a kill: the file against the model, unanswered requests either
  // way; the model then takes what the file holds.
  void Reconcile() {
    std::map<int32_t, std::string> renamed;  // row: new name
    std::set<int32_t> deleted;
    std::map<std::string, std::string> inserted;  // name: who asked
    for (const Workstation& station : stations_) {
      for (size_t i = station.config_next; i < station.config_sent.size(); ++i) {
        const Request& request = station.config_sent[i];
        if (request.kind == Request::Kind::kInsert) inserted[request.name] = station.user;
        if (request.kind == Request::Kind::kRename) renamed[request.row] = request.name;
        if (request.kind == Request::Kind::kDelete) deleted.insert(request.row);
      }
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::map<int32_t, std::string>& stored = stations_[0].view;
    for (const auto& [id, name] : model_) {
      auto it = stored.find(id);
      // A row deleted unanswered may have given its id to an insert.
      const bool gone = deleted.count(id) != 0;
      if (it == stored.end()) {
        EXPECT_TRUE(gone) << "row " << id << " " << name << " lost";
      } else if (it->second != name) {
        const bool may = (renamed.count(id) && renamed[id] == it->second) ||
                         (gone && inserted.count(it->second));
        EXPECT_TRUE(may) << "row " << id << " is " << it->second << ", not " << name;
      }
    }
    for (const auto& [id, name] : stored) {
      if (auto it = inserted.find(name); it != inserted.end()) {
        owners_[id] = it->second;
        continue;
      }
      EXPECT_TRUE(model_.count(id)) << "row " << id << " " << name << " never answered as done";
    }
    for (auto it = owners_.begin(); it != owners_.end();)
      it = stored.count(it->first) ? std::next(it) : owners_.erase(it);
    model_ = stored;
    std::optional<ConfigurationClient::Rows> tit = stations_[0].config->Subscribe(model::TABLE_TIT);
    ASSERT_TRUE(tit);
    for (int32_t id : locked_)
      EXPECT_EQ(RecordOf<model::TitRecord>(*tit, id).tag.locked, 1) << "TIT." << id;
    // The values archived may not have reached the file before the kill.
    shown_.clear();
  }

  // The operator may configure again.
  void Promote() {
    model::FieldValueList rights(*model::FindRecordType(model::TABLE_USER));
    rights.SetValue(model::FIELD_RIGHTS, kRightsBoth);
    ConfigurationClient& root = *stations_[0].config;
    std::optional<ConfigReply> reply =
        root.WaitReply(root.Update(model::TABLE_USER, kOperatorId, rights.values()));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->result, 0);
    demoted_ = false;
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"config_model_e2e"};
  const std::string folder_ = temp_dir_.path();
  std::unique_ptr<test_support::ScopedSmallDisk> disk_;
  std::string data_;
  int name_index_ = -1;
  std::unique_ptr<ServerProcess> server_;
  std::vector<Workstation> stations_;
  std::mt19937 random_;
  int32_t value_requests_ = 0;
  int names_ = 0;
  // The model: GROUP rows by id, who made the rows of the test, the value
  // each signal shows and the signals locked.
  std::map<int32_t, std::string> model_;
  std::map<int32_t, std::string> owners_;
  std::map<int32_t, double> shown_;
  std::set<int32_t> locked_;
  bool demoted_ = false;
};

TEST_F(ConfigModelE2eTest, RandomSequencesKeepTheOrderAndTellWhatIsStored) {
  const int seed = EnvironmentNumber("SCADA_CONFIG_MODEL_SEED", 1);
  const int sequences = EnvironmentNumber("SCADA_CONFIG_MODEL_SEQUENCES", 200);
  SCOPED_TRACE("seed " + std::to_string(seed));
  if (!disk_->mounted())
    std::printf("No small disk (%s): sequences without full disks\n", disk_->error().c_str());
  random_.seed(static_cast<unsigned>(seed));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Promote());
  model_ = stations_[0].view;
  int kills = 0, full = 0;
  for (int sequence = 0; sequence < sequences && !HasFailure(); ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    // Read what the server wrote, lest its output pipe fill and stop it.
    server_->Output();
    std::uniform_int_distribution<int> percent(0, 99);
    const bool fill = disk_->mounted() && percent(random_) < 25;
    if (fill) {
      ASSERT_TRUE(disk_->Fill());
      ASSERT_TRUE(disk_->Release(off_t{4096} * std::uniform_int_distribution<int>(0, 8)(random_)));
      ++full;
    }
    for (Workstation& station : stations_) {
      station.config_sent.clear();
      station.values_sent.clear();
      station.config_next = station.values_next = 0;
    }
    std::set<int32_t> touched;
    const int count = std::uniform_int_distribution<int>(2, 8)(random_);
    for (int i = 0; i < count; ++i) {
      Workstation& station = stations_[std::uniform_int_distribution<size_t>(0, 1)(random_)];
      ASSERT_NO_FATAL_FAILURE(SendRandom(station, &touched));
      // Now and then a pause, so that not everything comes in one write.
      if (percent(random_) < 20) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(percent(random_) * 20);
        ASSERT_TRUE(Pump([&] { return std::chrono::steady_clock::now() >= until; }));
      }
    }
    if (percent(random_) < 8) {
      // kill -9 once some of the answers have come.
      const size_t after = std::uniform_int_distribution<size_t>(0, Sent())(random_);
      ASSERT_TRUE(Pump([&] { return Answered() >= after; }));
      kill(server_->process().pid(), SIGKILL);
      server_->process().WaitForExit();
      EXPECT_EQ(server_->Output().find("Sanitizer"), std::string::npos) << server_->Output();
      EXPECT_EQ(server_->Output().find("runtime error"), std::string::npos) << server_->Output();
      ++kills;
      Drain();
      if (fill) {
        ASSERT_TRUE(disk_->Free());
      }
      Apply(fill);
      ASSERT_NO_FATAL_FAILURE(Reconcile());
      // The operator's rights as the file has them: either way.
      ASSERT_NO_FATAL_FAILURE(Promote());
      continue;
    }
    ASSERT_TRUE(Pump([&] { return Answered() == Sent(); })) << server_->Output();
    if (fill) {
      ASSERT_TRUE(disk_->Free());
    }
    Apply(fill);
    Check();
    if (demoted_) {
      ASSERT_NO_FATAL_FAILURE(Promote());
    }
  }
  std::printf("%d sequences, %d on a full disk, %d ended by kill -9\n", sequences, full, kills);
  stations_.clear();
  server_->ExpectCleanStop();
}

}  // namespace
}  // namespace server::test
