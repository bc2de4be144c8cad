// The configuration of a live load, made through the "Configuration"
// service of a running server as root: users without rights, sine signals,
// a simulated group and TIT rows in it that follow the signals in turn. The
// load benchmark and the end-to-end tests of slow readers share it.
//
// Thread contract: the thread that makes it, whose loop must exist (the
// root's TestClient is served by its waits).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base/sequence_checker.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "testing/test_client.h"

namespace server::test {

// Fields the configuration sets that record_types.h names by id only.
inline constexpr uint8_t kSineSignal = 3;
// A period long against the update interval: every update moves the value.
inline constexpr int32_t kSignalPeriodMs = 60000;

// How long logins, connections and configuration may take.
inline constexpr int kLoadSetupLimitMs = 300000;

// The configuration, made through the "Configuration" service as root: N
// users without rights, K sine signals, a simulated group and M TIT rows in
// it following the signals in turn.
//
// The signals start at an interval of an hour, so that the workstations
// connect while nothing changes, and get their interval afterwards, one
// every interval / K ms: each then computes on the first tick of the
// simulator after its change and keeps that phase. (A pass of the loop that
// outlasts the 50 ms tick, as the connects of 100 x 1000 items do, merges
// the signals due meanwhile into one tick for good.)
class LoadConfiguration {
 public:
  // False with *error when root cannot log in.
  bool LogIn(uint16_t port, std::string* error) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    base::NetError login = base::net::OK;
    root_ = LogInClient(port, "root", "", &login);
    if (login == base::net::OK) config_ = std::make_unique<ConfigurationClient>(root_.get());
    if (!config_ || !config_->connected()) *error = "root could not log in and configure";
    return config_ && config_->connected();
  }

  // The rows; the users' names and the item paths of the rows out.
  bool Build(int n, int m, std::vector<std::string>* users, std::vector<std::string>* items,
             std::string* error) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    std::vector<model::FieldValueList> rows;
    const model::RecordType& user_type = *model::FindRecordType(model::TABLE_USER);
    for (int i = 0; i < n; ++i) {
      model::FieldValueList& row = rows.emplace_back(user_type);
      users->push_back("load" + std::to_string(i + 1));
      row.SetText(model::FIELD_NAME, users->back());
      row.SetValue(model::FIELD_RIGHTS, int32_t{0});
    }
    std::vector<int32_t> ids;
    if (!InsertAll(model::TABLE_USER, rows, &ids, error)) return false;

    rows.clear();
    const model::RecordType& signal_type = *model::FindRecordType(model::TABLE_SIM_ITEM);
    for (int k = 0; k < signals_; ++k) {
      model::FieldValueList& row = rows.emplace_back(signal_type);
      row.SetText(model::FIELD_NAME, "Нагрузка " + std::to_string(k + 1));
      row.SetValue(model::FIELD_TYP, kSineSignal);
      row.SetValue(model::FIELD_PERIOD, kSignalPeriodMs);
      row.SetValue(model::FIELD_UPDATE_INTERVAL, kIdleIntervalMs);
    }
    if (!InsertAll(model::TABLE_SIM_ITEM, rows, &signal_ids_, error)) return false;

    rows.clear();
    ids.clear();
    model::FieldValueList& group = rows.emplace_back(*model::FindRecordType(model::TABLE_GROUP));
    group.SetText(model::FIELD_NAME, "Нагрузка");
    group.SetValue(model::FIELD_SIMULATE, uint8_t{1});
    if (!InsertAll(model::TABLE_GROUP, rows, &ids, error)) return false;
    const int32_t group_id = ids.back();

    rows.clear();
    ids.clear();
    const model::RecordType& tit_type = *model::FindRecordType(model::TABLE_TIT);
    for (int i = 0; i < m; ++i) {
      model::FieldValueList& row = rows.emplace_back(tit_type);
      row.SetText(model::FIELD_NAME, "Нагрузка " + std::to_string(i + 1));
      row.SetValue(model::FIELD_PARENT, group_id);
      row.SetValue(model::FIELD_SIMULATE, uint8_t{1});
      row.SetValue(model::FIELD_SIMULATION_SIGNAL, signal_ids_[i % signal_ids_.size()]);
      row.SetValue(model::FIELD_EU_LO, 0.0);
      row.SetValue(model::FIELD_EU_HI, 100.0);
    }
    if (!InsertAll(model::TABLE_TIT, rows, &ids, error)) return false;
    for (int32_t id : ids) items->push_back("TIT." + std::to_string(id));
    return true;
  }

  // Gives the signals their interval, interval / K ms apart. With
  // `started`, each next signal starts when started(k) returns instead, k
  // being the one just started: a caller that waits there until signal k
  // has computed on a tick of the simulator starts the signals on ticks one
  // after another, none merged, whatever the ticks' drift.
  bool StartSignals(int interval_ms, std::string* error,
                    const std::function<void(size_t)>& started = nullptr) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    for (size_t k = 0; k < signal_ids_.size(); ++k) {
      if (k > 0 && !started)
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms / signals_));
      if (!SetInterval(signal_ids_[k], interval_ms)) {
        *error = "a signal could not be started";
        return false;
      }
      if (started) started(k);
    }
    return true;
  }

  // Stops the signals: each computes once more at once and then waits an
  // hour, so that what the workstations still get is the signals' last.
  bool StopSignals(std::string* error) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    for (int32_t id : signal_ids_)
      if (!SetInterval(id, kIdleIntervalMs)) {
        *error = "a signal could not be stopped";
        return false;
      }
    return true;
  }

  void set_signals(int signals) { signals_ = signals; }

 private:
  // An hour: no value changes while the workstations connect.
  static constexpr int32_t kIdleIntervalMs = 3600000;

  // Sets a signal's UPDATE_INTERVAL; it computes at once.
  bool SetInterval(int32_t id, int32_t interval_ms) {
    model::FieldValueList row(*model::FindRecordType(model::TABLE_SIM_ITEM));
    row.SetValue(model::FIELD_UPDATE_INTERVAL, interval_ms);
    std::optional<ConfigReply> reply = config_->WaitReply(
        config_->Update(model::TABLE_SIM_ITEM, id, row.values()), kLoadSetupLimitMs);
    return reply && reply->result == 0;
  }

  // Inserts the rows all at once, then takes the answers; the new ids out.
  bool InsertAll(uint8_t kind, const std::vector<model::FieldValueList>& rows,
                 std::vector<int32_t>* ids, std::string* error) {
    std::vector<int32_t> requests;
    for (const model::FieldValueList& row : rows)
      requests.push_back(config_->Insert(kind, row.values()));
    for (int32_t request : requests) {
      std::optional<ConfigReply> reply = config_->WaitReply(request, kLoadSetupLimitMs);
      if (!reply || reply->result != 0) {
        *error = std::string("insert into ") + model::KindName(kind) + " failed";
        return false;
      }
      ids->push_back(reply->new_id);
    }
    return true;
  }

  int signals_ = 1;
  std::unique_ptr<TestClient> root_;
  std::unique_ptr<ConfigurationClient> config_;
  std::vector<int32_t> signal_ids_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server::test
