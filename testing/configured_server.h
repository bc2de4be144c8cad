// The real server in a temporary data folder, logged in as root with its
// "Configuration" client, for the end-to-end tests that configure it: rows
// inserted and updated through the service, and the current values of a
// tag's "TimedData" connection awaited, each wait bounded.
//
// Thread contract: the test's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {

struct ConfiguredServer {
  // `binary` started in a new temporary data folder named after `name`,
  // with `env` ("NAME=value") added to its environment.
  ConfiguredServer(const std::string& binary, const std::string& name,
                   std::vector<std::string> env = {})
      : folder(name), server(binary, folder.path(), std::move(env)) {}

  // Waits for the tags, then logs in as root; false when either fails.
  bool Start() {
    if (!server.ready() || !server.process().WaitForOutput("[rt-server] Connecting tags..."))
      return false;
    base::NetError result = base::net::ERR_FAILED;
    root = LogInClient(server.port(), "root", "", &result);
    if (result != base::net::OK) return false;
    config.emplace(root.get());
    return config->connected();
  }

  template <typename Set>
  int32_t Insert(model::TableKind kind, Set&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config->WaitReply(config->Insert(kind, values.values()));
    EXPECT_TRUE(reply && reply->result == 0) << server.Output();
    return reply ? reply->new_id : 0;
  }

  template <typename Set>
  bool Update(uint8_t kind, int32_t id, Set&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config->WaitReply(config->Update(kind, id, values.values()));
    return reply && reply->result == 0;
  }

  // The first current value of the tag that was set, with usable quality,
  // within a bounded number of messages.
  std::optional<model::TVQ> GoodValue(const TestClient::Endpoint& item) {
    for (int i = 0; i < 60; ++i) {
      std::optional<ClientMessage> message = root->Take(item.local_id, model::kTimedDataCurrent);
      if (!message) return std::nullopt;
      std::optional<model::TVQ> value = TimedDataCurrentOf(*message);
      if (value && value->time != 0 && !model::IsNoValue(value->value) &&
          (value->qualifier & model::QUALITY_UNUSABLE_MASK) == 0)
        return value;
    }
    return std::nullopt;
  }

  // Waits for the tag's current value to be `value`, within a bounded
  // number of messages.
  bool WaitValue(const TestClient::Endpoint& item, double value) {
    for (int i = 0; i < 200; ++i) {
      std::optional<ClientMessage> message = root->Take(item.local_id, model::kTimedDataCurrent);
      if (!message) return false;
      std::optional<model::TVQ> current = TimedDataCurrentOf(*message);
      if (current && current->value == value) return true;
    }
    return false;
  }

  test_support::ScopedTempDir folder;
  ServerProcess server;
  std::unique_ptr<TestClient> root;
  std::optional<ConfigurationClient> config;
};

}  // namespace server::test
