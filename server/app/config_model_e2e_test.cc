// Configuration changes and manual values against a sequential model: seeded
// random sequences of requests from two workstations ("root" and a user whose
// right to configure comes and goes), watched by a third, on the real server.
// The rows of the test are groups (GROUP), simulation signals (SIM_ITEM) and
// signals (TIT) that something in the server acts on: each takes its value
// from a signal of the test's own (or from a simulation signal), is archived
// in the TIT history database, and lies above its upper limit, which is
// minus the number of its insert, so that the limit event its tag raises
// names the insert it comes from. A signal's alias is its name, and a
// signal may take its value from another test signal by that alias instead:
// signals are linked anew, often so as to close a cycle through an alias
// given by a rename not stored yet, which the server must refuse. Both
// workstations rename, link and delete the same rows, racing. A request may
// also subscribe to a table again: its snapshot is its answer, and replaces
// what the workstation was told.
//
// Many requests are sent together, so that batches are in flight when a
// sequence meets a full disk (the data folder is a small file system of the
// test's own, filled and given back a little room, before the requests or
// while they are under way), another program that holds the file for
// writing until the first refusal it causes (so that the file takes the
// batches checked on top of the refused one, were they sent), or a kill -9
// (at a random answer, at a random notice heard, or at once). A sequence
// with the file held starts, half the time, with the operator taking its
// own right to configure away. Checked as they come:
//   - every channel is answered in the order it asked;
//   - every row change or deletion heard names a change asked for and not
//     refused, and a change heard is never answered as refused: nobody hears
//     of a change that is not stored, or that is taken back;
//   - every limit event of a new signal names an insert that is not
//     refused, and one that a kill left unanswered is in the file: no tag
//     acts on a row before it is stored;
//   - an id is never given to two rows, over the whole run, kills included;
//   - a refusal for the values is only ever of a request that links a
//     signal, and the signals stored never follow one another round.
// After each sequence, against what the server then holds (its snapshots,
// or after a kill its file):
//   - a change answered as done is there, one refused is not, one heard is
//     there unless a later change of the row, which that workstation had not
//     heard of, explains what is; of those unanswered at a kill either
//     outcome;
//   - without a kill, what each workstation was told equals it;
//   - each signal the sequence made, renamed or deleted has its value item
//     while it is stored, and none once it is gone;
//   - each manual value's signal shows the last value answered as done, and
//     is locked in the file; after a kill it is locked and shows no value
//     that was never sent or was refused (an archived value may not have
//     reached the file before the kill).
// SCADA_CONFIG_MODEL_SEED and SCADA_CONFIG_MODEL_SEQUENCES choose the seed
// (default 1) and the number of sequences (default 100) for runs by hand.
#include <signal.h>

#include <algorithm>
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
#include "common/model/event_source_wire.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/record_types.h"
#include "common/model/row_ref.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "platform/sql_database.h"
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
// The signal the new signals take their value from (root's manual values),
// and the history database they are archived in.
constexpr int32_t kSourceTit = 3;
constexpr int32_t kTitHistory = 2;
// The most rows of the test's own at a time.
constexpr size_t kMostRows = 30;
// The tables whose rows the test makes.
constexpr model::TableKind kKinds[] = {model::TABLE_GROUP, model::TABLE_SIM_ITEM,
                                       model::TABLE_TIT};

int EnvironmentNumber(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : otherwise;
}

std::string RefText(const model::RowRef& ref) {
  return std::string(model::FindRecordType(ref.kind)->name()) + "." + std::to_string(ref.id);
}

// The name of a row as its record has it.
std::string RowName(model::TableKind kind, const std::vector<uint8_t>& record) {
  const model::RecordType& type = *model::FindRecordType(kind);
  return std::string(model::GetFieldBytes(*type.FindField(model::FIELD_NAME), record.data()));
}

// The rows of the test's tables: id and kind, name.
using Rows = std::map<model::RowRef, std::string>;

// A request of a sequence, as the model needs it back.
struct Request {
  enum class Kind { kInsert, kRename, kLink, kDelete, kDemote, kValue, kSubscribe } kind;
  int32_t id = 0;  // the request id; 0 for a subscription
  model::TableKind table = model::TABLE_NONE;  // of a row request or subscription
  int32_t row = 0;  // of a rename or delete; of an insert once known
  std::string name;  // of an insert or rename
  double value = 0;  // of a manual value
  std::string link;  // the C1_ITEM a signal's insert or link asks for
  size_t station = 0;
  // What became of it: answered (with the result), heard of by a
  // workstation, acted on by a tag.
  std::optional<int32_t> result;
  bool heard = false;
  bool acted = false;
  model::RowRef ref() const { return {table, row}; }
};

// One logged-in workstation: a Configuration channel subscribed to the
// test's tables, a MetrixData channel for the manual values of its own
// signal, and (the watcher) an EventSource channel.
struct Workstation {
  std::string user;
  int32_t tit = 0;  // its signal; 0: none
  std::unique_ptr<TestClient> client;
  std::unique_ptr<ConfigurationClient> config;
  TestClient::Endpoint metrix, events;
  // The rows as the workstation was told, and the changes it heard of.
  Rows view;
  std::set<size_t> heard;
  std::set<model::RowRef> deletions_heard;
  // The requests sent (indexes into the sequence's) and the next answer
  // expected of each channel.
  std::vector<size_t> config_sent, values_sent;
  size_t config_next = 0, values_next = 0;
  bool demoted = false;  // its answer to a demotion came
};

class ConfigModelE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    disk_ = std::make_unique<test_support::ScopedSmallDisk>(folder_ + "/data", "16m");
    data_ = disk_->mounted() ? disk_->path() : folder_;
  }

  void Start() {
    stations_.clear();
    server_.reset();
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, data_);
    ASSERT_TRUE(server_->ready()) << server_->Output();
    ASSERT_TRUE(server_->process().WaitForOutput("[rt-server] Connecting tags..."));
    for (const auto& [user, tit] : {std::pair<const char*, int32_t>{"root", kSourceTit},
                                    {"Клиент 2", 4},
                                    {"Клиент 3", 0}}) {
      Workstation& station = stations_.emplace_back();
      station.user = user;
      station.tit = tit;
      base::NetError result = base::net::ERR_FAILED;
      station.client = LogInClient(server_->port(), user, "", &result);
      ASSERT_EQ(result, base::net::OK) << user;
      station.config = std::make_unique<ConfigurationClient>(station.client.get());
      for (model::TableKind kind : kKinds) {
        std::optional<ConfigurationClient::Rows> rows = station.config->Subscribe(kind);
        ASSERT_TRUE(rows);
        for (const auto& [id, row] : *rows) station.view[{kind, id}] = RowName(kind, row);
      }
      if (tit != 0) {
        station.metrix = station.client->Connect("MetrixData");
        ASSERT_TRUE(station.metrix.ok());
      } else {
        station.events = station.client->Connect("EventSource");
        ASSERT_TRUE(station.events.ok());
      }
    }
  }

  // The new signals take their values from the source signal: it has one
  // from each start.
  void GiveSourceValue() {
    Workstation& root = stations_[0];
    ASSERT_TRUE(root.client->Send(root.metrix.remote_id, model::kMetrixControl, int32_t{0},
                                  uint8_t{model::TABLE_TIT}, kSourceTit, double{1}, kLocking));
    std::optional<ClientMessage> done = root.client->Take(root.metrix.local_id, model::kMetrixDone);
    int32_t request = -1, result = -1;
    ASSERT_TRUE(done && done->Read(&request, &result));
    ASSERT_EQ(result, 0);
    shown_[kSourceTit] = 1;
    locked_.insert(kSourceTit);
  }

  // The row named by a change heard, or a snapshot row: the request it
  // comes from, if any.
  std::optional<size_t> RequestNamed(const std::string& name) const {
    auto it = named_.find(name);
    return it == named_.end() ? std::nullopt : std::optional<size_t>(it->second);
  }

  // An id given to a row of this name: never to another row, over the run.
  void Give(const model::RowRef& ref, const std::string& name) {
    auto [it, added] = given_.emplace(ref, name);
    EXPECT_TRUE(added || it->second == name)
        << RefText(ref) << " given twice: to " << it->second << " and to " << name;
  }

  // A change of the sequence heard of by the station (by a notice or a
  // snapshot): asked for, not refused, and of the row it names.
  void Heard(Workstation& station, size_t index, const model::RowRef& ref) {
    Request& request = requests_[index];
    SCOPED_TRACE(station.user + " heard of request " + std::to_string(request.id) + " of " +
                 stations_[request.station].user);
    EXPECT_TRUE(!request.result || *request.result == 0)
        << "told of " << RefText(ref) << " " << request.name << ", which was refused";
    if (request.kind == Request::Kind::kInsert) {
      EXPECT_TRUE(request.row == 0 || request.row == ref.id)
          << request.name << " told as " << RefText(ref) << ", answered as " << request.row;
      request.row = ref.id;
      Give(ref, request.name);
    } else {
      EXPECT_EQ(request.ref(), ref) << request.name;
    }
    request.heard = true;
    heard_ += station.heard.insert(index).second;
  }

  // A row change (1) or deletion (12) as the station hears it.
  void OnChange(Workstation& station, const RowChangeMessage& change) {
    const auto kind = static_cast<model::TableKind>(change.kind);
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return;
    const model::RowRef ref{kind, change.row_id};
    if (change.type == model::kConfigRowDeleted) {
      station.view.erase(ref);
      // A row is deleted once: some deletion of it was asked for and is not
      // refused.
      bool asked = false;
      for (size_t index : deletions_[ref])
        asked |= !requests_[index].result || *requests_[index].result == 0;
      EXPECT_TRUE(asked) << station.user << " told of the deletion of " << RefText(ref)
                         << ", which nobody asked for or which was refused";
      station.deletions_heard.insert(ref);
      return;
    }
    const int name_index = model::FindRecordType(kind)->FieldIndex(model::FIELD_NAME);
    std::optional<std::string> name;
    for (const auto& [index, bytes] : change.fields)
      if (static_cast<int>(index) == name_index) name = bytes;
    // Other fields of other rows change too (the signals' locks).
    if (!name) return;
    const bool test_row = given_.count(ref) != 0;
    std::optional<size_t> index = RequestNamed(*name);
    station.view[ref] = *name;
    if (!index) {
      EXPECT_FALSE(test_row || change.fields.front().first == 0)
          << station.user << " told of " << RefText(ref) << " as " << *name
          << ", which nobody asked for";
      return;
    }
    Heard(station, *index, ref);
  }

  // A limit event of a new signal: its tag acts on a row not refused.
  void OnEvent(const model::EventRecord& event) {
    if (event.item.kind != model::TABLE_TIT) return;
    static const std::u16string kAbove = u"> -";
    const size_t at = event.message.find(kAbove);
    if (at == std::u16string::npos) return;
    int serial = 0;
    for (size_t i = at + kAbove.size(); i < event.message.size() && event.message[i] >= u'0' &&
                                        event.message[i] <= u'9';
         ++i)
      serial = serial * 10 + (event.message[i] - u'0');
    auto it = signals_.find(serial);
    ASSERT_TRUE(it != signals_.end()) << "an event of a signal never asked for: " << serial;
    EXPECT_TRUE(it->second.row == 0 || it->second.row == event.item.id)
        << "the event of t" << serial << " names TIT." << event.item.id << ", not TIT."
        << it->second.row;
    EXPECT_NE(it->second.refused, true) << "t" << serial << " acted on, and refused";
    it->second.row = event.item.id;
    it->second.acted = true;
    ++events_;
  }

  // An answer on a Configuration channel: the next request of the station.
  void OnAnswer(Workstation& station, const ConfigReply& reply, bool snapshot) {
    if (station.config_next >= station.config_sent.size()) {
      ADD_FAILURE() << station.user << " answered more than it asked";
      return;
    }
    Request& request = requests_[station.config_sent[station.config_next++]];
    SCOPED_TRACE(station.user + " request " + std::to_string(request.id));
    EXPECT_EQ(snapshot, request.kind == Request::Kind::kSubscribe) << "answers out of order";
    EXPECT_EQ(reply.request_id, request.id) << "answers out of order";
    request.result = reply.result;
    if (request.kind == Request::Kind::kInsert && reply.result == 0) {
      EXPECT_TRUE(request.row == 0 || request.row == reply.new_id)
          << request.name << " told as " << request.row << ", answered as " << reply.new_id;
      request.row = reply.new_id;
      Give(request.ref(), request.name);
      if (request.table == model::TABLE_TIT) {
        aliases_.emplace(request.ref(), request.name);
        links_.emplace(request.ref(), request.link);
      }
    }
    if (request.kind == Request::Kind::kInsert && request.table == model::TABLE_TIT) {
      Signal& signal = signals_[static_cast<int>(request.value)];
      signal.refused = reply.result != 0;
      if (reply.result == 0) signal.row = reply.new_id;
      EXPECT_FALSE(*signal.refused && signal.acted) << request.name << " acted on, and refused";
    }
    if (reply.result == 0) {
      if (request.kind == Request::Kind::kDemote) station.demoted = true;
      return;
    }
    EXPECT_FALSE(request.heard) << "told of " << RefText(request.ref()) << " " << request.name
                                << ", which was then refused";
    // A link, or a new alias, that would close a cycle of signals.
    if (reply.result == base::kResultInvalidArg &&
        (!request.link.empty() ||
         (request.kind == Request::Kind::kRename && request.table == model::TABLE_TIT))) {
      ++cycles_refused_;
      return;
    }
    // Without the right to configure, even to give it back, once the
    // demotion is stored: a request checked on top of one the file refused
    // is refused by the file.
    if (station.demoted && reply.result == base::kResultAccessDenied) return;
    EXPECT_EQ(reply.result, base::kResultFail)
        << (station.demoted ? "" : "refused the right it has");
    // A fault of the file, or a row the other workstation deletes.
    bool raced = false;
    if (request.kind == Request::Kind::kRename || request.kind == Request::Kind::kLink ||
        request.kind == Request::Kind::kDelete)
      for (size_t index : deletions_[request.ref()])
        raced |= requests_[index].station != request.station;
    EXPECT_TRUE(fill_ || held_ || raced) << "refused without a fault: " << reply.result;
    races_ += raced;
  }

  // Takes every message that has come for the workstations' channels.
  void Drain() {
    for (Workstation& station : stations_) {
      const int32_t config = station.config->endpoint().local_id;
      while (station.client->Waiting(config) > 0) {
        std::optional<ClientMessage> message = station.config->Next(0);
        if (!message) break;
        if (std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*message)) {
          OnAnswer(station, *reply, false);
        } else if (message->type == model::kConfigSnapshot) {
          uint8_t kind = 0;
          std::optional<ConfigurationClient::Rows> rows =
              ConfigurationClient::ParseSnapshot(*message);
          EXPECT_TRUE(rows && message->Read(&kind));
          if (!rows) continue;
          // The answer of a subscription of the sequence, or of the one
          // after it that the sequence ends with.
          if (station.config_next < station.config_sent.size())
            OnAnswer(station, ConfigReply{}, true);
          const auto table = static_cast<model::TableKind>(kind);
          if (std::find(std::begin(kKinds), std::end(kKinds), table) == std::end(kKinds)) continue;
          std::erase_if(station.view, [&](const auto& row) { return row.first.kind == table; });
          for (const auto& [id, row] : *rows) {
            const model::RowRef ref{table, id};
            station.view[ref] = RowName(table, row);
            if (std::optional<size_t> index = RequestNamed(station.view[ref]))
              Heard(station, *index, ref);
          }
        } else if (std::optional<RowChangeMessage> change =
                       ConfigurationClient::ParseChange(*message)) {
          OnChange(station, *change);
        }
      }
      while (station.tit != 0 && station.client->Waiting(station.metrix.local_id) > 0) {
        std::optional<ClientMessage> done = station.client->Next(station.metrix.local_id, 0);
        int32_t request = 0, result = 0;
        if (!done || done->type != model::kMetrixDone || !done->Read(&request, &result)) continue;
        if (station.values_next >= station.values_sent.size()) continue;
        Request& expected = requests_[station.values_sent[station.values_next++]];
        EXPECT_EQ(expected.id, request) << station.user << ": answers out of order";
        expected.result = result;
        if (result != 0) {
          EXPECT_TRUE(fill_ || held_) << "manual value refused without a fault: " << result;
          continue;
        }
        shown_[station.tit] = expected.value;
        locked_.insert(station.tit);
      }
      while (station.tit == 0 && station.client->Waiting(station.events.local_id) > 0) {
        std::optional<ClientMessage> message = station.client->Next(station.events.local_id, 0);
        model::EventRecord event;
        if (message && message->type == model::kEventRecordMessage && message->Read(&event))
          OnEvent(event);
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
  size_t Heard() const {
    size_t heard = 0;
    for (const Workstation& station : stations_)
      heard += station.heard.size() + station.deletions_heard.size();
    return heard;
  }
  [[nodiscard]] bool Pump(const std::function<bool()>& done) {
    return stations_[0].client->WaitUntil([&] {
      Drain();
      // The first refusal of a held file comes once its batch waited out
      // the busy timeout: the batches checked on top of it are in flight,
      // and the file takes what comes now.
      if (holder_ && std::any_of(requests_.begin(), requests_.end(), [](const Request& request) {
            return request.result && *request.result != 0;
          }))
        LetGo();
      return done();
    });
  }

  // Another program holds the file for writing, or lets it go.
  void Hold() {
    holder_ = std::make_unique<platform::SqlDatabase>();
    // A commit of the server's still under way is waited for.
    holder_->set_busy_timeout_ms(kClientWaitMs);
    holder_->Open(data_ + "/configuration.gb");
    holder_->BeginImmediate();
  }
  void LetGo() {
    if (!holder_) return;
    holder_->Rollback();
    holder_.reset();
  }

  // Sends one random request of the workstation, if it may make one.
  void SendRandom(size_t which, std::set<std::pair<size_t, model::RowRef>>* touched) {
    Workstation& station = stations_[which];
    // The newest rows of the test, so that both workstations edit the same.
    // Past kMostRows no new ones: every signal follows the source signal.
    std::vector<model::RowRef> rows;
    for (const auto& [ref, name] : model_)
      if (given_.count(ref)) rows.push_back(ref);
    const bool full = rows.size() >= kMostRows;
    std::sort(rows.begin(), rows.end(),
              [](const model::RowRef& a, const model::RowRef& b) { return a.id > b.id; });
    rows.resize(std::min<size_t>(rows.size(), 5));
    std::erase_if(rows, [&](const model::RowRef& ref) { return touched->count({which, ref}); });
    Request request;
    request.station = which;
    const int pick = std::uniform_int_distribution<int>(0, 19)(random_);
    if (pick < 5 && station.tit != 0) {
      request.kind = Request::Kind::kValue;
      request.value = std::uniform_int_distribution<int>(1, 1000)(random_);
      request.id = ++value_requests_;
      ASSERT_TRUE(station.client->Send(station.metrix.remote_id, model::kMetrixControl,
                                       request.id, uint8_t{model::TABLE_TIT}, station.tit,
                                       request.value, kLocking));
      station.values_sent.push_back(requests_.size());
      requests_.push_back(request);
      return;
    }
    if (pick == 5) {
      request.kind = Request::Kind::kSubscribe;
      request.table = kKinds[std::uniform_int_distribution<size_t>(0, 2)(random_)];
      ASSERT_TRUE(station.config->SendSubscribe(request.table));
      station.config_sent.push_back(requests_.size());
      requests_.push_back(request);
      return;
    }
    if (pick == 6 && station.user == "Клиент 2") {
      SendDemotion();
      return;
    }
    if ((pick < 12 && !full) || rows.empty()) {
      request.kind = Request::Kind::kInsert;
      // Signals half the time: their tags act on them.
      request.table = kKinds[std::min(std::uniform_int_distribution<size_t>(0, 3)(random_),
                                      size_t{2})];
      const int serial = ++names_;
      request.name = "gst"[request.table == model::TABLE_GROUP      ? 0
                           : request.table == model::TABLE_SIM_ITEM ? 1
                                                                    : 2] +
                     std::to_string(serial);
      request.id = station.config->Insert(request.table,
                                          NewRow(request.table, serial, &request.link).values());
      if (request.table == model::TABLE_TIT) {
        request.value = serial;
        signals_[serial] = Signal{};
      }
    } else {
      const model::RowRef ref =
          rows[std::uniform_int_distribution<size_t>(0, rows.size() - 1)(random_)];
      touched->insert({which, ref});
      request.table = ref.kind;
      request.row = ref.id;
      if (pick < 16 && !(full && pick < 12)) {
        request.kind = Request::Kind::kRename;
        request.name = model_[ref].substr(0, 1) + std::to_string(++names_);
        model::FieldValueList values(*model::FindRecordType(ref.kind));
        values.SetText(model::FIELD_NAME, request.name);
        if (ref.kind == model::TABLE_TIT) {
          values.SetText(model::FIELD_ALIAS, request.name);
          aliases_[ref] = request.name;
        }
        request.id = station.config->Update(ref.kind, ref.id, values.values());
      } else if (pick < 18 && ref.kind == model::TABLE_TIT) {
        request.kind = Request::Kind::kLink;
        request.link = LinkFor(ref);
        links_[ref] = request.link;
        model::FieldValueList values(*model::FindRecordType(ref.kind));
        values.SetText(model::FIELD_C1_ITEM, request.link);
        request.id = station.config->Update(ref.kind, ref.id, values.values());
      } else {
        request.kind = Request::Kind::kDelete;
        request.id = station.config->Delete(ref.kind, ref.id, false);
        deletions_[ref].push_back(requests_.size());
      }
    }
    if (!request.name.empty()) named_[request.name] = requests_.size();
    station.config_sent.push_back(requests_.size());
    requests_.push_back(request);
  }

  // The operator takes its own right to configure away.
  void SendDemotion() {
    Workstation& station = stations_[1];
    Request request;
    request.station = 1;
    request.kind = Request::Kind::kDemote;
    model::FieldValueList rights(*model::FindRecordType(model::TABLE_USER));
    rights.SetValue(model::FIELD_RIGHTS, kRightsControl);
    request.id = station.config->Update(model::TABLE_USER, kOperatorId, rights.values());
    station.config_sent.push_back(requests_.size());
    requests_.push_back(request);
  }

  // The values of a new row: a group; a simulation signal; a signal that
  // takes its value from the source signal or from a simulation signal of
  // the test, is archived and lies above its limit, -serial.
  model::FieldValueList NewRow(model::TableKind kind, int serial, std::string* link) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(model::FIELD_NAME, "gst"[kind == model::TABLE_GROUP      ? 0
                                            : kind == model::TABLE_SIM_ITEM ? 1
                                                                            : 2] +
                                          std::to_string(serial));
    if (kind == model::TABLE_SIM_ITEM) {
      // A square wave of a minute: its signals change twice a minute, and
      // their history stays small.
      values.SetValue(model::FIELD_TYP, uint8_t{2});
      values.SetValue(model::FIELD_PERIOD, int32_t{60000});
      values.SetValue(model::FIELD_UPDATE_INTERVAL, int32_t{1000});
    }
    if (kind != model::TABLE_TIT) return values;
    std::vector<int32_t> simulations;
    for (const auto& [ref, name] : model_)
      if (ref.kind == model::TABLE_SIM_ITEM && given_.count(ref)) simulations.push_back(ref.id);
    if (!simulations.empty() && serial % 3 == 0) {
      values.SetValue(model::FIELD_SIMULATE, uint8_t{1});
      values.SetValue(model::FIELD_SIMULATION_SIGNAL,
                      simulations[static_cast<size_t>(serial) % simulations.size()]);
    } else {
      // The source signal, or half the time another signal of the test.
      *link = serial % 2 && !aliases_.empty() ? LinkFor({}) : "TIT." + std::to_string(kSourceTit);
      values.SetText(model::FIELD_C1_ITEM, *link);
    }
    values.SetText(model::FIELD_ALIAS, "t" + std::to_string(serial));
    values.SetValue(model::FIELD_HISTORICAL_DB, kTitHistory);
    values.SetText(39, "0");  // FMT: the limit in the event's text as a whole number
    values.SetValue(model::FIELD_LIM_HI, static_cast<double>(-serial));
    return values;
  }

  // A C1_ITEM for the signal (none: a new one): half the time, when there
  // is one, the alias last asked for of a signal that the alias last asked
  // for of this one is the link of, so as to close a cycle; else the alias
  // of a signal of the test, or the source signal.
  std::string LinkFor(const model::RowRef& ref) {
    std::vector<std::string> closing, any;
    for (const auto& [other, alias] : aliases_) {
      any.push_back(alias);
      auto link = links_.find(other);
      auto own = aliases_.find(ref);
      if (own != aliases_.end() && link != links_.end() && link->second == own->second)
        closing.push_back(alias);
    }
    std::uniform_int_distribution<int> coin(0, 1);
    if (!closing.empty() && coin(random_))
      return closing[std::uniform_int_distribution<size_t>(0, closing.size() - 1)(random_)];
    if (any.empty() || !coin(random_)) return "TIT." + std::to_string(kSourceTit);
    // The newest aliases: those renames may not have stored yet.
    const size_t from = any.size() - std::min<size_t>(any.size(), 6);
    return any[std::uniform_int_distribution<size_t>(from, any.size() - 1)(random_)];
  }

  // No signals stored follow one another round, by their aliases or by
  // their paths.
  void CheckNoStoredCycle() {
    ConfigurationClient reader(stations_[2].client.get());
    std::optional<ConfigurationClient::Rows> rows = reader.Subscribe(model::TABLE_TIT);
    reader.Release();
    ASSERT_TRUE(rows);
    std::map<std::string, int32_t> by_alias;  // lowest id first
    for (const auto& [id, row] : *rows) {
      const std::string alias = RecordOf<model::TitRecord>(*rows, id).tag.alias.Get();
      if (!alias.empty()) by_alias.emplace(alias, id);
    }
    auto next = [&](int32_t id) -> int32_t {
      const std::string link = RecordOf<model::TitRecord>(*rows, id).tag.c1_item.Get();
      if (link.starts_with("TIT.")) {
        const int32_t to = std::atoi(link.c_str() + 4);
        return rows->count(to) ? to : 0;
      }
      auto it = by_alias.find(link);
      return it == by_alias.end() ? 0 : it->second;
    };
    for (const auto& [first, row] : *rows) {
      std::vector<int32_t> path{first};
      for (int32_t at = next(first); at != 0 && path.size() <= rows->size(); at = next(at)) {
        if (std::find(path.begin(), path.end(), at) != path.end()) {
          std::string names;
          for (int32_t id : path)
            names += " TIT." + std::to_string(id) + " (" +
                     RecordOf<model::TitRecord>(*rows, id).tag.alias.Get() + " -> " +
                     RecordOf<model::TitRecord>(*rows, id).tag.c1_item.Get() + ")";
          ADD_FAILURE() << "a cycle of signals is stored:" << names;
          return;
        }
        path.push_back(at);
      }
    }
  }

  // What the server holds of the test's tables: the snapshots of a channel
  // of its own, shown only what is stored.
  Rows Stored() {
    Rows stored;
    ConfigurationClient reader(stations_[2].client.get());
    EXPECT_TRUE(reader.connected());
    for (model::TableKind kind : kKinds) {
      std::optional<ConfigurationClient::Rows> rows = reader.Subscribe(kind);
      EXPECT_TRUE(rows);
      if (!rows) continue;
      for (const auto& [id, row] : *rows) stored[{kind, id}] = RowName(kind, row);
    }
    reader.Release();
    return stored;
  }

  // Checks what the server holds against the model and the sequence's
  // requests, and against what each workstation heard (before a kill, or
  // the very same without one); the model then takes it. Unanswered
  // requests (a kill) may have been stored or not.
  void Settle(const Rows& stored, const std::vector<Workstation>& stations, bool killed) {
    // The rows the sequence's requests name, and those given to unanswered
    // inserts.
    std::map<model::RowRef, std::vector<size_t>> changes;
    for (size_t index = 0; index < requests_.size(); ++index) {
      Request& request = requests_[index];
      if (request.kind == Request::Kind::kInsert && request.row == 0 && !request.result) {
        for (const auto& [ref, name] : stored)
          if (name == request.name && ref.kind == request.table) request.row = ref.id;
        if (request.row != 0) Give(request.ref(), request.name);
      }
      if (request.table != model::TABLE_NONE && request.row != 0 &&
          request.kind != Request::Kind::kSubscribe)
        changes[request.ref()].push_back(index);
    }
    std::set<model::RowRef> all;
    for (const Rows* rows : std::initializer_list<const Rows*>{&model_, &stored})
      for (const auto& [ref, name] : *rows) all.insert(ref);
    for (const auto& [ref, list] : changes) all.insert(ref);
    for (const model::RowRef& ref : all) {
      SCOPED_TRACE(RefText(ref));
      auto at = stored.find(ref);
      const std::optional<std::string> now =
          at == stored.end() ? std::nullopt : std::optional<std::string>(at->second);
      auto before = model_.find(ref);
      // Of each request on the row: stored for sure, or perhaps.
      bool renamed = false, deleted = false, deletable = false;
      for (const Workstation& station : stations) deleted |= station.deletions_heard.count(ref) != 0;
      std::set<std::optional<std::string>> may;
      if (before != model_.end()) may.insert(before->second);
      for (size_t index : changes[ref]) {
        const Request& request = requests_[index];
        const bool refused = request.result && *request.result != 0;
        const bool certain = (request.result && *request.result == 0) || request.heard;
        EXPECT_FALSE(refused && request.heard) << request.name << " told, and refused";
        if (refused) continue;
        switch (request.kind) {
          case Request::Kind::kDelete:
            deleted |= certain;
            deletable = true;
            may.insert(std::nullopt);
            break;
          case Request::Kind::kInsert:
          case Request::Kind::kRename:
            renamed |= certain;
            may.insert(request.name);
            break;
          default:
            break;
        }
      }
      if (renamed && before != model_.end()) may.erase(before->second);
      if (before == model_.end() && !renamed) may.insert(std::nullopt);
      EXPECT_TRUE(!deleted || deletable) << "its deletion told, and every one asked for refused";
      if (deleted) may = {std::nullopt};
      if (!may.count(now)) {
        std::string allowed;
        for (const std::optional<std::string>& name : may)
          allowed += " " + name.value_or("(nothing)");
        ADD_FAILURE() << "the server holds " << now.value_or("nothing")
                      << "; what was answered, told and unanswered allows only" << allowed;
      }
      // Each workstation heard a part of what was stored, in order: what
      // differs came of a change it had not heard of.
      for (const Workstation& station : stations) {
        auto seen = station.view.find(ref);
        const std::optional<std::string> told =
            seen == station.view.end() ? std::nullopt : std::optional<std::string>(seen->second);
        if (told == now) continue;
        bool explained = false;
        for (size_t index : changes[ref]) {
          const Request& request = requests_[index];
          if (station.heard.count(index) || station.deletions_heard.count(ref) ||
              (request.result && *request.result != 0))
            continue;
          explained |= request.kind == Request::Kind::kDelete ? !now.has_value()
                                                              : now == request.name;
        }
        EXPECT_TRUE(killed && explained)
            << station.user << " was told " << told.value_or("nothing") << ", the server holds "
            << now.value_or("nothing");
      }
    }
    // The tags of the sequence's new signals that acted belong to rows
    // stored.
    for (const Request& request : requests_) {
      if (request.kind != Request::Kind::kInsert || request.table != model::TABLE_TIT) continue;
      const Signal& signal = signals_[static_cast<int>(request.value)];
      if (signal.acted) {
        EXPECT_TRUE(stored.count({model::TABLE_TIT, signal.row}))
            << request.name << " acted on as TIT." << signal.row << ", which is not stored";
      }
    }
    // Each signal the sequence made or changed has its value item while it
    // is stored, and none once it is gone.
    for (const auto& [ref, list] : changes) {
      if (ref.kind != model::TABLE_TIT) continue;
      TestClient& client = *stations_[2].client;
      TestClient::Endpoint item = client.Connect("TimedData", "TIT." + std::to_string(ref.id));
      EXPECT_EQ(item.ok(), stored.count(ref) != 0) << "the value item of " << RefText(ref);
      if (item.ok()) {
        EXPECT_TRUE(client.Send(item.remote_id, base::kReleaseMessageType));
      }
    }
    model_ = stored;
    // The aliases and links of signals gone ask for nothing any more.
    std::erase_if(aliases_, [&](const auto& entry) { return !model_.count(entry.first); });
    std::erase_if(links_, [&](const auto& entry) { return !model_.count(entry.first); });
  }

  // The value the signal shows (a record without a time when it has none).
  void Shown(int32_t tit, model::TVQ* shown) {
    TestClient& client = *stations_[0].client;
    TestClient::Endpoint item = client.Connect("TimedData", "TIT." + std::to_string(tit));
    ASSERT_TRUE(item.ok()) << "TIT." << tit << ": " << item.error << "\n" << OutputTail();
    std::optional<ClientMessage> first = client.Take(item.local_id, model::kTimedDataCurrent);
    uint8_t state = 0;
    uint32_t size = 0;
    ASSERT_TRUE(first && first->Read(&state, &size));
    *shown = model::TVQ{};
    if (size != 0) {
      ASSERT_TRUE(first->Read(&state, &size, shown));
    }
    EXPECT_TRUE(client.Send(item.remote_id, base::kReleaseMessageType));
  }

  // The values each signal shows: the last answered as done.
  void CheckValues() {
    for (const auto& [tit, value] : shown_) {
      model::TVQ shown;
      ASSERT_NO_FATAL_FAILURE(Shown(tit, &shown));
      EXPECT_EQ(shown.value, value) << "TIT." << tit;
    }
  }

  // After a kill: each signal locked in the file, showing the last manual
  // value answered as done, or one sent after it and not answered; a
  // signal without such a value shows one that was sent and not refused,
  // if any.
  void CheckValuesAfterKill() {
    std::optional<ConfigurationClient::Rows> tit = stations_[0].config->Subscribe(model::TABLE_TIT);
    ASSERT_TRUE(tit);
    for (int32_t id : locked_)
      EXPECT_EQ(RecordOf<model::TitRecord>(*tit, id).tag.locked, 1) << "TIT." << id;
    for (const auto& [id, values] : values_given_) {
      model::TVQ shown;
      ASSERT_NO_FATAL_FAILURE(Shown(id, &shown));
      auto done = shown_.find(id);
      if (done == shown_.end()) {
        if (shown.time != 0) {
          EXPECT_TRUE(values.count(shown.value)) << "TIT." << id << " shows " << shown.value;
        }
        continue;
      }
      std::set<double> allowed = {done->second};
      for (const Request& request : requests_)
        if (request.kind == Request::Kind::kValue && !request.result &&
            stations_[request.station].tit == id)
          allowed.insert(request.value);
      EXPECT_NE(shown.time, 0) << "TIT." << id << " lost its manual value " << done->second;
      EXPECT_TRUE(allowed.count(shown.value))
          << "TIT." << id << " shows " << shown.value << ", answered as done: " << done->second;
    }
  }

  // The manual values sent and not refused: a signal may show any of them
  // after a kill.
  void KeepValues() {
    for (const Request& request : requests_) {
      if (request.kind == Request::Kind::kValue && (!request.result || *request.result == 0))
        values_given_[stations_[request.station].tit].insert(request.value);
    }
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
  }

  // The end of what the server wrote, for a failure's message.
  std::string OutputTail() {
    const std::string& output = server_->Output();
    return output.substr(output.size() - std::min<size_t>(output.size(), 4000));
  }

  // Kills the server and looks for sanitizer reports in what it wrote.
  void Kill() {
    kill(server_->process().pid(), SIGKILL);
    server_->process().WaitForExit();
    EXPECT_EQ(server_->Output().find("Sanitizer"), std::string::npos) << server_->Output();
    EXPECT_EQ(server_->Output().find("runtime error"), std::string::npos) << server_->Output();
  }

  // A new signal of the test, by the serial of its insert.
  struct Signal {
    int32_t row = 0;  // once known
    std::optional<bool> refused;
    bool acted = false;
  };

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"config_model_e2e"};
  const std::string folder_ = temp_dir_.path();
  std::unique_ptr<test_support::ScopedSmallDisk> disk_;
  std::string data_;
  std::unique_ptr<ServerProcess> server_;
  std::vector<Workstation> stations_;
  std::mt19937 random_;
  int32_t value_requests_ = 0;
  int names_ = 0;
  bool fill_ = false;  // the sequence meets a full disk
  bool held_ = false;  // the sequence meets a file held by another program
  std::unique_ptr<platform::SqlDatabase> holder_;
  // For the summary: changes heard, events of new signals, requests that
  // lost a race.
  int heard_ = 0, events_ = 0, races_ = 0, cycles_refused_ = 0;
  // The model: the rows the server holds, the ids given over the run with
  // their rows' first names, the new signals, the value each manual
  // value's signal shows, the signals locked and every value answered or
  // sent.
  Rows model_;
  std::map<model::RowRef, std::string> given_;
  std::map<int, Signal> signals_;
  std::map<int32_t, double> shown_;
  std::set<int32_t> locked_;
  std::map<int32_t, std::set<double>> values_given_;
  // Of the signals of the test with known rows: the alias and the C1_ITEM
  // last asked for, stored or not.
  std::map<model::RowRef, std::string> aliases_, links_;
  // The sequence's requests, those that name each new name, and the
  // deletions of each row.
  std::vector<Request> requests_;
  std::map<std::string, size_t> named_;
  std::map<model::RowRef, std::vector<size_t>> deletions_;
};

TEST_F(ConfigModelE2eTest, RandomSequencesKeepTheOrderAndTellWhatIsStored) {
  const int seed = EnvironmentNumber("SCADA_CONFIG_MODEL_SEED", 1);
  const int sequences = EnvironmentNumber("SCADA_CONFIG_MODEL_SEQUENCES", 100);
  SCOPED_TRACE("seed " + std::to_string(seed));
  if (!disk_->mounted())
    std::printf("No small disk (%s): sequences without full disks\n", disk_->error().c_str());
  random_.seed(static_cast<unsigned>(seed));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(GiveSourceValue());
  ASSERT_NO_FATAL_FAILURE(Promote());
  model_ = stations_[0].view;
  values_given_[kSourceTit] = {1};
  int kills = 0, full = 0, held = 0, sequence = 0;
  for (; sequence < sequences && !HasFailure(); ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    // Read what the server wrote, lest its output pipe fill and stop it.
    server_->Output();
    std::uniform_int_distribution<int> percent(0, 99);
    fill_ = disk_->mounted() && percent(random_) < 35;
    // Each such sequence waits out the busy timeout once.
    held_ = !fill_ && percent(random_) < 5;
    auto fill = [&] {
      ASSERT_TRUE(disk_->Fill());
      ASSERT_TRUE(disk_->Release(off_t{4096} * std::uniform_int_distribution<int>(0, 8)(random_)));
      ++full;
    };
    requests_.clear();
    named_.clear();
    deletions_.clear();
    for (Workstation& station : stations_) {
      station.config_sent.clear();
      station.values_sent.clear();
      station.config_next = station.values_next = 0;
      station.heard.clear();
      station.deletions_heard.clear();
      station.demoted = false;
    }
    std::set<std::pair<size_t, model::RowRef>> touched;
    if (held_) {
      Hold();
      ++held;
      if (percent(random_) < 50) {
        ASSERT_NO_FATAL_FAILURE(SendDemotion());
      }
    }
    const int count = std::uniform_int_distribution<int>(2, 16)(random_);
    // The disk fills before the requests, or once some have gone.
    const int fill_at = fill_ ? std::uniform_int_distribution<int>(0, count - 1)(random_) : -1;
    for (int i = 0; i < count; ++i) {
      if (i == fill_at) {
        ASSERT_NO_FATAL_FAILURE(fill());
      }
      ASSERT_NO_FATAL_FAILURE(SendRandom(std::uniform_int_distribution<size_t>(0, 1)(random_),
                                         &touched));
      // Now and then a pause, so that not everything comes in one write.
      if (percent(random_) < 20) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(percent(random_) * 20);
        ASSERT_TRUE(Pump([&] { return std::chrono::steady_clock::now() >= until; }));
      }
    }
    if (percent(random_) < 10) {
      // kill -9 at once, once some answers have come, or once some
      // changes were heard of (between a change told and its answer).
      const int when = percent(random_) % 3;
      const size_t after = std::uniform_int_distribution<size_t>(0, Sent())(random_);
      if (when == 1) {
        ASSERT_TRUE(Pump([&] { return Answered() >= after; }));
      } else if (when == 2) {
        // Heard only of what is stored: a refused sequence may tell nothing.
        ASSERT_TRUE(Pump([&] { return Heard() >= after || Answered() == Sent(); }));
      }
      Kill();
      ++kills;
      LetGo();
      // Everything the server sent before it died.
      ASSERT_TRUE(Pump([&] {
        return std::all_of(stations_.begin(), stations_.end(), [](const Workstation& station) {
          return station.client->breaks() > 0 || station.client->closed();
        });
      }));
      Drain();
      KeepValues();
      std::vector<Workstation> before = std::move(stations_);
      if (fill_) {
        ASSERT_TRUE(disk_->Free());
      }
      ASSERT_NO_FATAL_FAILURE(Start());
      ASSERT_NO_FATAL_FAILURE(CheckValuesAfterKill());
      // The values archived may not have reached the file before the kill;
      // the source signal's is given again.
      shown_.clear();
      ASSERT_NO_FATAL_FAILURE(GiveSourceValue());
      Settle(Stored(), before, /*killed=*/true);
      ASSERT_NO_FATAL_FAILURE(CheckNoStoredCycle());
      // The operator's rights as the file has them: either way.
      ASSERT_NO_FATAL_FAILURE(Promote());
      continue;
    }
    ASSERT_TRUE(Pump([&] { return Answered() == Sent(); })) << server_->Output();
    LetGo();
    if (fill_) {
      ASSERT_TRUE(disk_->Free());
    }
    // A reply on a channel comes after every change sent before it.
    for (Workstation& station : stations_)
      ASSERT_TRUE(station.config->Subscribe(model::TABLE_USER)) << server_->Output();
    Drain();
    KeepValues();
    Settle(Stored(), stations_, /*killed=*/false);
    ASSERT_NO_FATAL_FAILURE(CheckNoStoredCycle());
    ASSERT_NO_FATAL_FAILURE(CheckValues());
    if (stations_[1].demoted) {
      ASSERT_NO_FATAL_FAILURE(Promote());
    }
  }
  std::printf("%d sequences, %d on a full disk, %d with the file held, %d ended by kill -9; %d "
              "changes heard, %d events of new signals, %d requests lost a race, %d links "
              "refused for a cycle\n",
              sequence, full, held, kills, heard_, events_, races_, cycles_refused_);
  stations_.clear();
  server_->ExpectCleanStop();
}

}  // namespace
}  // namespace server::test
