// The status view against the real server: the link's state and counters
// as the connection has them, and the state once the server is gone.
#include <memory>
#include <string>
#include <vector>

#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/views/shell/small_views.h"
#include "client/views/shell/status_view.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr int kWaitMs = 15000;

TEST(StatusViewE2eTest, FollowsTheLinkToTheServer) {
  base::MessagePumpLoop loop;
  test_support::ScopedTempDir folder("status_view_e2e");
  server::test::ServerProcess server(SERVER_BINARY, folder.path(), {});
  ASSERT_TRUE(server.ready()) << server.Output();

  client::ClientConnection connection;
  RegisterSmallViews();
  std::unique_ptr<app::ViewWindow> made =
      app::ViewFactory(StatusView::kTypeId, app::ViewContext{.connection = &connection});
  auto* view = dynamic_cast<StatusView*>(made.get());
  ASSERT_NE(view, nullptr);
  view->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(StatusView::kTypeId)));
  auto value = [&](int32_t row) { return view->GetCellText(row, 1); };
  // std::stoull throws on an empty text, so this may be asked for rows 1 to 5, 9 and 10, but not
  // for rows 6 to 8.
  auto counter = [&](int32_t row) { return std::stoull(value(row)); };
  // Rows without a figure stay empty, and the connection has no transactions.
  auto expect_fixed_rows = [&] {
    for (int32_t row : {6, 7, 8}) EXPECT_EQ(value(row), "") << row;
    for (int32_t row : {9, 10}) EXPECT_EQ(value(row), "0") << row;
  };
  // The connection object exists but has not been connected, so this text comes from GetStatusText
  // and not from the view's branch for a missing connection.
  EXPECT_EQ(value(0), "Отключен");

  connection.Connect("127.0.0.1", server.port(), "root", "", false);
  ASSERT_TRUE(test_support::RunUntil(loop, [&] { return connection.IsConnected(); }, kWaitMs))
      << server.Output();
  EXPECT_EQ(value(0), "Подключен");
  // These figures are the baseline for the comparison after the configuration load. The checks
  // below them ask for more than zero because connecting alone has to exchange bytes and messages
  // in both directions.
  const uint64_t bytes_in = counter(1), bytes_out = counter(2);
  const uint64_t messages_in = counter(3), messages_out = counter(4);
  EXPECT_GT(bytes_in, 0u);
  EXPECT_GT(bytes_out, 0u);
  EXPECT_GT(messages_in, 0u);
  EXPECT_GT(messages_out, 0u);
  expect_fixed_rows();

  // Loading the configuration moves every counter of both directions.
  {
    // The proxy lives in its own block, so it is destroyed before the server is stopped.
    client::ConfigurationProxy proxy(&connection, nullptr);
    ASSERT_TRUE(test_support::RunUntil(loop, [&] { return proxy.loaded_once(); }, kWaitMs));
  }
  EXPECT_GT(counter(1), bytes_in);
  EXPECT_GT(counter(2), bytes_out);
  EXPECT_GT(counter(3), messages_in);
  EXPECT_GT(counter(4), messages_out);

  server.Stop();
  // The loop has to run here: the loss of the link reaches the connection, and so row 0, through
  // its events.
  ASSERT_TRUE(test_support::RunUntil(loop, [&] { return value(0) == "Отключен"; }, kWaitMs));
  expect_fixed_rows();
  // A lost link does not stop the view's timer, so the view goes on repainting.
  EXPECT_TRUE(view->refreshing());

  // The view goes while the connection and the loop it uses are still alive.
  made.reset();
}

}  // namespace
}  // namespace views
