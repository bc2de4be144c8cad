// The History Server as the application starts it: over a configuration with
// two history databases and items stored in them, in a fresh data folder,
// logging through the component's logger.
#include "server/history/history_server.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/history/history_test_support.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace history {
namespace {

// Ignores every notification, because the test learns of the answer from the read's callback
// alone.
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
  // The read below needs a loop on this thread: HistoryReply throws std::logic_error without one,
  // and the answer runs as a task on it.
  base::MessagePumpLoop loop;
  test_support::LogRecorder log;
  model::TestConfigStore configuration;
  for (int32_t id : {1, 2}) {
    auto database = model::MakeRecord<model::HistoricalDbRecord>(id);
    database.name.Set("База " + std::to_string(id));
    configuration.schema().GetTable(model::TABLE_HISTORICAL_DB).InsertRow(&database);
  }
  auto ts = model::MakeRecord<model::TsRecord>(1);
  // Both items have row id 1 and differ only by kind, so their keys stay apart: 1 << 32 | 1 for
  // TS, 2 << 32 | 1 for TIT.
  ts.tag.historical_db = 1;
  configuration.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
  auto tit = model::MakeRecord<model::TitRecord>(1);
  tit.tag.historical_db = 2;
  configuration.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);

  auto component = std::make_unique<HistoryServer>();
  EXPECT_EQ(component->short_name(), "history");
  EXPECT_EQ(component->title(), "History Server");
  component->logger().SetTarget(&log);
  // Without a configuration Start throws before it reaches the service, so the second call is
  // still the service's first start and not a std::logic_error.
  EXPECT_THROW(component->Start(), std::runtime_error);
  component->set_configuration(&configuration);
  component->Start();

  NoWaiting waiter;
  std::optional<std::vector<LastValueRecord>> last;
  // Start has already posted the opening of the stores to the worker, and this read queues behind
  // it, so the folders can be checked once the answer is here. The callback copies the values,
  // which are valid only during the call.
  component->service().ReadLastValues(
      &waiter, [&](int32_t, const std::vector<LastValueRecord>& values) { last = values; });
  ASSERT_TRUE(test_support::RunUntil(loop, [&] { return last.has_value(); }, kWorkerWaitMs));
  // No value was written: the items are known from the configuration tree that Start walked.
  ASSERT_EQ(last->size(), 2u);  // ascending by kind, then id
  EXPECT_EQ((*last)[0].kind, model::TABLE_TS);
  EXPECT_EQ((*last)[1].kind, model::TABLE_TIT);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/history"));
  size_t databases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/historical-db"))
    databases += std::filesystem::exists(entry.path() / "history");
  EXPECT_EQ(databases, 2u);

  // Returns only after the worker has run its queued tasks, released the stores and stopped, so
  // the log is complete when it is checked.
  component.reset();
  EXPECT_TRUE(log.Has("Closing database"));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "Destroyed");
}

}  // namespace
}  // namespace history
