// The real server for the views' end-to-end tests, and the program's link to
// it (LiveServerLink).
//
// LiveServerLink starts the server in a data folder the test owns and logs a
// user in as the program does (a connection, the configuration mirror and
// the live values); a test hands its views the connection, the
// configuration store and the MetrixData through their context. Its
// destructor drops the live values' cache, so a test declares it before
// anything that holds items (views, links, command sets): members go in the
// reverse order.
//
// A second user's mirror (Mirror) sees what the server tells other clients.
// UseEvents gives the program the event manager over its connection, as the
// program has one; Withdraw takes it back before the items go.
// AddModbusEquipment adds a collector, a port and a device.
//
// Thread contract: the test's thread and loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/link/event_source.h"
#include "client/link/metrix_data_proxy.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/metrix_data.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"

namespace app::test {

// How long the end-to-end tests wait for the server.
inline constexpr int kLiveServerWaitMs = 30000;

class LiveServerLink {
 public:
  // A user's own connection and configuration mirror.
  struct Mirror {
    std::unique_ptr<client::ClientConnection> connection;
    std::unique_ptr<client::ConfigurationProxy> configuration;
  };

  // Starts the server with `folder` as its data folder and the variables in
  // `env`; ready() tells whether it came up.
  explicit LiveServerLink(const std::string& folder, std::vector<std::string> env = {})
      : server_(SERVER_BINARY, folder, std::move(env)) {}
  ~LiveServerLink() { Withdraw(); }

  LiveServerLink(const LiveServerLink&) = delete;
  LiveServerLink& operator=(const LiveServerLink&) = delete;

  bool ready() const { return server_.ready(); }

  // Logs `user` in as the program does and waits until the configuration is
  // mirrored and the live values are connected. A later call (after LogOut
  // too) starts all of it anew; its login is forced, as the server may not
  // have ended the session before it yet.
  ::testing::AssertionResult LogIn(base::IoMessageLoop& loop, const std::string& user = "root") {
    if (!server_.ready()) return ::testing::AssertionFailure() << server_.Output();
    Withdraw();
    metrix_.reset();
    configuration_.reset();
    connection_ = std::make_unique<client::ClientConnection>();
    connection_->Connect("127.0.0.1", server_.port(), user, "", logged_in_before_);
    logged_in_before_ = true;
    configuration_ = std::make_unique<client::ConfigurationProxy>(connection_.get(), nullptr);
    metrix_ = std::make_unique<client::MetrixDataProxy>(connection_.get(), nullptr);
    metrix_->set_config_store(configuration_.get());
    if (!test_support::RunUntil(
            loop, [&] { return configuration_->loaded_once() && metrix_->IsConnected(); },
            kLiveServerWaitMs)) {
      return ::testing::AssertionFailure() << "no login of " << user << ":\n" << server_.Output();
    }
    return ::testing::AssertionSuccess();
  }

  // The program's event manager over its connection, handed to the live
  // values; made before the items that should follow their rows' events
  // are opened (an item takes the manager when it binds to its row). The
  // views get it in their context. After LogIn.
  model::EventManager& UseEvents() {
    events_ = std::make_unique<model::EventManager>(
        std::make_unique<client::EventSource>(connection_.get(), ""), nullptr);
    events_->set_user_id(connection_->user_id());
    metrix_->set_event_manager(events_.get());
    return *events_;
  }

  // Drops what LogIn made and ends the session, as the program's end does:
  // the user may log in elsewhere (in a `client` the test runs).
  void LogOut() {
    Withdraw();
    metrix_.reset();
    configuration_.reset();
    connection_.reset();
  }

  // Another user's mirror of the configuration, loaded; not published.
  ::testing::AssertionResult ConnectMirror(base::IoMessageLoop& loop, const std::string& user,
                                           Mirror* mirror) {
    mirror->connection = std::make_unique<client::ClientConnection>();
    mirror->connection->Connect("127.0.0.1", server_.port(), user, "", false);
    mirror->configuration =
        std::make_unique<client::ConfigurationProxy>(mirror->connection.get(), nullptr);
    if (!test_support::RunUntil(loop, [&] { return mirror->configuration->loaded_once(); },
                                kLiveServerWaitMs)) {
      return ::testing::AssertionFailure() << "no mirror for " << user << ":\n"
                                           << server_.Output();
    }
    return ::testing::AssertionSuccess();
  }

  // The first (lowest) id of a table in the mirror, or 0.
  int32_t FirstRow(model::TableKind kind) const {
    int32_t first = 0;
    configuration_->schema().GetTable(kind).ForEachRow([&](int32_t id, const void*) {
      if (first == 0) first = id;
    });
    return first;
  }

  server::test::ServerProcess& server() { return server_; }
  std::string Output() { return server_.Output(); }
  client::ClientConnection& connection() { return *connection_; }
  // The rights of the user logged in at the time of the call, by bit; none
  // without a login. For the test's object commands.
  std::function<bool(int32_t bit)> user_rights() {
    return [this](int32_t bit) { return connection_ != nullptr && connection_->HasRight(bit); };
  }
  client::ConfigurationProxy& configuration() { return *configuration_; }
  client::MetrixDataProxy& metrix() { return *metrix_; }

 private:
  // Takes the event manager back from the live values and drops the items.
  void Withdraw() {
    if (events_ && metrix_) metrix_->set_event_manager(nullptr);
    if (metrix_) metrix_->DestroyCache();
    events_.reset();
  }

  server::test::ServerProcess server_;
  std::unique_ptr<client::ClientConnection> connection_;
  std::unique_ptr<client::ConfigurationProxy> configuration_;
  std::unique_ptr<client::MetrixDataProxy> metrix_;
  std::unique_ptr<model::EventManager> events_;
  bool logged_in_before_ = false;
};

// Records through `history` the equipment a fresh configuration lacks: a
// collector, a MODBUS port on it and a device on the port, each named
// "Новый <kind>" and waited for in `store`, the mirror `history` sends
// through. The device's id; 0, with a failure of the test, when a row never
// came.
inline int32_t AddModbusEquipment(base::IoMessageLoop& loop, EditHistory& history,
                                  const model::ConfigStore& store) {
  int32_t parent = 0;
  for (model::TableKind kind :
       {model::TABLE_SUBS, model::TABLE_MODBUS_PORTS, model::TABLE_MODBUS_DEVICES}) {
    model::FieldValueList values(*model::FindRecordType(kind));
    const std::string name = std::string("Новый ") + model::KindName(kind);
    values.SetText(model::FIELD_NAME, name);
    if (parent != 0) values.SetValue(model::FIELD_PARENT, parent);
    history.RecordInsertRows(kind, values.values());
    if (!test_support::RunUntil(
            loop, [&] { return store.FindRowByName(kind, name) != nullptr; }, kLiveServerWaitMs)) {
      ADD_FAILURE() << "no " << name;
      return 0;
    }
    std::memcpy(&parent, store.FindRowByName(kind, name), sizeof parent);
  }
  return parent;
}

}  // namespace app::test
