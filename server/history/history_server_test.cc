// The History Server as the application starts it: over the configuration
// database of a fresh data folder (the default configuration, with its two
// history databases), logging through the component's logger.
#include "server/history/history_server.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "gtest/gtest.h"
#include "server/app/config/configuration_database.h"
#include "server/history/history_test_support.h"
#include "testing/test_support.h"

namespace history {
namespace {

class NoWaiting : public model::SubscriptionTarget {
  void OnSubscribed(model::SubscriptionRegistry*, int32_t) override {}
  void OnRemoved(model::SubscriptionRegistry*, int32_t) override {}
  void OnStarting(model::SubscriptionRegistry*, int32_t) override {}
  void OnCompleted(model::SubscriptionRegistry*, int32_t) override {}
};

TEST(HistoryServerTest, OpensTheConfiguredDatabasesAndClosesThemOnDestruction) {
  test_support::ScopedTempDir dir("history-server");
  ASSERT_FALSE(dir.path().empty());
  test_support::ScopedEnv data_dir("SCADA_DATA_DIR", dir.path().c_str());
  base::MessagePumpLoop loop;
  LineLog log;
  server::ConfigurationDatabase configuration(dir.path(), &log);
  configuration.Open();

  auto component = std::make_unique<HistoryServer>();
  EXPECT_EQ(component->short_name(), "history");
  EXPECT_EQ(component->title(), "History Server");
  component->logger().SetTarget(&log);
  EXPECT_THROW(component->Start(server::StartContext{}), std::runtime_error);
  server::StartContext context;
  context.config_store = &configuration;
  component->Start(context);

  NoWaiting waiter;
  std::optional<size_t> items;
  component->service().ReadLastValues(
      &waiter, [&](int32_t, const std::vector<LastValueRecord>& values) { items = values.size(); });
  ASSERT_TRUE(RunUntil(&loop, [&] { return items.has_value(); }));
  EXPECT_GT(*items, 0u);  // the default channels
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/history"));
  size_t databases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/historical-db"))
    databases += std::filesystem::exists(entry.path() / "history");
  EXPECT_EQ(databases, 2u);

  component.reset();
  EXPECT_TRUE(log.Has("Closing database"));
  EXPECT_EQ(log.lines().back(), "Destroyed");
}

}  // namespace
}  // namespace history
